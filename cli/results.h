// Result codes in words.
#pragma once

#include <cstdint>
#include <string>

namespace toblix::cli {

// Where a code came from decides what else it can be besides a library code.
enum class ResultSource {
  kLibrary,        // only the library's own codes
  kEncoderStatus,  // block reads and writes, the readers, the installation card: a raw status byte too
  kDeviceStatus,   // the encoder's version read: a device status mapped to a code
};

// The one-line meaning of a library code; empty for a code the library does not produce.
std::string LibraryMeaning(std::int32_t code);

// "212: writing a block of the card failed"; "4: encoder status 4 (...)".
std::string DescribeResult(std::int32_t code, ResultSource source = ResultSource::kLibrary);

// The meaning alone, as DescribeResult words it.
std::string ResultMeaning(std::int32_t code, ResultSource source = ResultSource::kLibrary);

}  // namespace toblix::cli
