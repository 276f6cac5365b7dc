#include "link/result_codes.h"

#include <array>
#include <utility>

namespace toblix {
namespace {

constexpr ResultCode kUnlistedStatus = 6;

constexpr std::array<std::pair<std::uint8_t, ResultCode>, 41> kDeviceStatusTable{{
    {0, 0},     {10, 211},  {128, 235}, {129, 236}, {130, 230}, {131, 233}, {132, 240},
    {133, 215}, {134, 216}, {138, 242}, {144, 2},   {145, 254}, {146, 253}, {147, 252},
    {148, 251}, {149, 250}, {150, 249}, {151, 248}, {152, 247}, {153, 246}, {154, 244},
    {155, 242}, {156, 242}, {157, 240}, {158, 238}, {159, 237}, {160, 236}, {161, 235},
    {162, 234}, {163, 246}, {164, 222}, {165, 212}, {166, 219}, {167, 208}, {168, 207},
    {249, 239}, {250, 243}, {251, 209}, {252, 210}, {253, 230}, {254, 232},
}};

}  // namespace

ResultCode MapDeviceStatus(std::uint8_t status) noexcept {
  for (const auto& [listed, code] : kDeviceStatusTable) {
    if (listed == status) return code;
  }
  return kUnlistedStatus;
}

}  // namespace toblix
