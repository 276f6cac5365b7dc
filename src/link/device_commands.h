// The encoder's device commands (end of operation, version), the port scan,
// and the version texts.
#pragma once

#include <cstdint>
#include <span>

#include "link/result_codes.h"

namespace toblix {

inline constexpr std::uint8_t kCommandEndOperation = 0x8C;
inline constexpr std::uint8_t kCommandVersion = 0x8D;

// The library's own version text.
inline constexpr char kDllVersionText[] = "MF1 20.00-090908";

// Longest version text: "57UD163.83" and its terminator.
inline constexpr std::size_t kVersionTextBytes = 11;

// Sent after every successful card write; every caller ignores the result:
// -1 when the port does not open, 4 for a failed or refused exchange, 239 for
// a reply carrying a payload, else 0.
ResultCode EndOperation(std::uint8_t value) noexcept;

// The encoder's version word (payload low byte first): 0, the open or
// receive failure, a mapped device status, or 239 for a length other than 2.
ResultCode ReadVersionWord(std::uint16_t& word) noexcept;

// Probes the port of the link state, then 1 .. bound-1; the port found
// (which the link state then holds), or -1 with the link state at port 1.
std::int32_t ScanPorts(std::int32_t bound) noexcept;

// The version text of a word at a baud rate, such as "57EN1.01"; always fits
// kVersionTextBytes. Returns the text's length.
std::size_t FormatEquipmentVersion(std::uint16_t word, std::int32_t baud_rate,
                                   std::span<char, kVersionTextBytes> text) noexcept;

// GetEquipmentVersion: reads the word and writes its text; on failure the
// text is not written. A null text is skipped.
ResultCode GetEquipmentVersionText(char* text) noexcept;

// LinkEncoder: the port found, or -1; the version text written when read.
std::int32_t LinkToEncoder(std::int32_t bound, std::int32_t first_port, char* version_text) noexcept;

}  // namespace toblix
