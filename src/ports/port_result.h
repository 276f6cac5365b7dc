// What a port operation returns: the library's result codes, of which a
// port produces these three.
#pragma once

#include <cstdint>

#include "toblix.h"

namespace toblix {

using ResultCode = std::int32_t;

inline constexpr ResultCode kOk = TOBLIX_OK;
inline constexpr ResultCode kPortOpenFailed = TOBLIX_PORT_OPEN_FAILED;
inline constexpr ResultCode kPortSettingsFailed = TOBLIX_PORT_SETTINGS_FAILED;

}  // namespace toblix
