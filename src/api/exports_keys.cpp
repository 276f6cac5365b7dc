// Exports of raw block access and card preparation: argument marshalling only.
#include <algorithm>

#include "api/args.h"
#include "keys/raw_access.h"
#include "keys/rekey.h"
#include "link/link_state.h"
#include "toblix.h"

using namespace toblix;
using toblix::api::LowByte;
using toblix::api::Text;

extern "C" {

TOBLIX_API int32_t TOBLIX_CALL ReadMIFS(int32_t block, const char* key, uint8_t* data) noexcept {
  const CallScope scope;
  BlockReply reply{};
  const ResultCode read = ReadRawBlock(LowByte(block), Text(key), reply);
  if (read == kOk && data != nullptr) std::copy(reply.begin(), reply.end(), data);
  return read;
}

TOBLIX_API int32_t TOBLIX_CALL WriteMIFS(int32_t block, const char* key, const char* data) noexcept {
  const CallScope scope;
  return WriteRawBlock(LowByte(block), Text(key), Text(data));
}

TOBLIX_API int32_t TOBLIX_CALL FormatNewCard(int32_t, int32_t, int32_t diversify, int32_t,
                                             const char* system_key, const char* card_key, int32_t,
                                             int32_t sector, int32_t, int32_t port) noexcept {
  const CallScope scope;
  return FormatSector(LowByte(diversify), Text(system_key), Text(card_key), sector, port);
}

}  // extern "C"
