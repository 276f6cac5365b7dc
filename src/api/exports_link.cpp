// Exports of the link family: argument marshalling only.
#include <cstring>

#include "api/args.h"
#include "link/device_commands.h"
#include "link/link_state.h"
#include "link/result_codes.h"
#include "toblix.h"

using namespace toblix;

extern "C" {

TOBLIX_API int32_t TOBLIX_CALL LinkEncoder(int32_t bound, int32_t, int32_t, int32_t first_port, int32_t,
                                           int32_t, int32_t, char* version, int32_t, int32_t) noexcept {
  const CallScope scope;
  return LinkToEncoder(bound, first_port, version);
}

TOBLIX_API int32_t TOBLIX_CALL LinkDataRegister(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                int32_t, int32_t, int32_t, int32_t) noexcept {
  const CallScope scope;
  return kNotSupported;
}

TOBLIX_API int32_t TOBLIX_CALL GetEquipmentVersion(int32_t, char* version) noexcept {
  const CallScope scope;
  return GetEquipmentVersionText(version);
}

TOBLIX_API int32_t TOBLIX_CALL GetDllVersion(char* version) noexcept {
  const CallScope scope;
  if (version != nullptr) std::memcpy(version, kDllVersionText, sizeof kDllVersionText);
  return kOk;
}

}  // extern "C"
