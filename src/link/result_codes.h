// Result codes of every operation, and the map from the encoder's device
// status bytes to codes.
#pragma once

#include <cstdint>

#include "ports/port_result.h"
#include "toblix.h"

namespace toblix {

// The codes the library produces itself (the public enum, by short names);
// kOk and the two a port open gives come with the ports.
inline constexpr ResultCode kNoEncoder = TOBLIX_NO_ENCODER;
inline constexpr ResultCode kArgumentsRefused = TOBLIX_ARGUMENTS_REFUSED;
inline constexpr ResultCode kCardKeyLength = TOBLIX_CARD_KEY_LENGTH;
inline constexpr ResultCode kAlreadyFormatted = TOBLIX_ALREADY_FORMATTED;
inline constexpr ResultCode kCardKeyRefused = TOBLIX_CARD_KEY_REFUSED;
inline constexpr ResultCode kTrailerWriteFailed = TOBLIX_TRAILER_WRITE_FAILED;
inline constexpr ResultCode kSectorOutOfRange = TOBLIX_SECTOR_OUT_OF_RANGE;
inline constexpr ResultCode kNotSupported = TOBLIX_NOT_SUPPORTED;
inline constexpr ResultCode kBlockWriteFailed = TOBLIX_BLOCK_WRITE_FAILED;
inline constexpr ResultCode kSerialReadFailed = TOBLIX_SERIAL_READ_FAILED;
inline constexpr ResultCode kBadHeader = TOBLIX_BAD_HEADER;
inline constexpr ResultCode kBadLength = TOBLIX_BAD_LENGTH;
inline constexpr ResultCode kBadCheck = TOBLIX_BAD_CHECK;
inline constexpr ResultCode kTimeout = TOBLIX_TIMEOUT;
inline constexpr ResultCode kAppendFailed = TOBLIX_APPEND_FAILED;
inline constexpr ResultCode kTextTooLong = TOBLIX_TEXT_TOO_LONG;

// Internal only, absorbed by their callers: EndOperation and ExchangeProbe.
inline constexpr ResultCode kEndOperationNoPort = -1;
inline constexpr ResultCode kExchangeFailed = 4;

// Device status byte -> code; every status not in the table gives 6.
ResultCode MapDeviceStatus(std::uint8_t status) noexcept;

}  // namespace toblix
