#include "link/result_codes.h"

#include <array>
#include <utility>

namespace toblix {
namespace {

constexpr ResultCode kUnlistedStatus = 6;

// Generated from share/device_statuses.tsv, the table the hosts word statuses by.
constexpr std::array kDeviceStatusTable{
#define TOBLIX_DEVICE_STATUS(status, result) std::pair<std::uint8_t, ResultCode>{status, result},
#include "device_statuses.inc"
#undef TOBLIX_DEVICE_STATUS
};

}  // namespace

ResultCode MapDeviceStatus(std::uint8_t status) noexcept {
  for (const auto& [listed, code] : kDeviceStatusTable) {
    if (listed == status) return code;
  }
  return kUnlistedStatus;
}

}  // namespace toblix
