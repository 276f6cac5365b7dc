// A file replaced whole or not at all: written to a temporary file beside
// it, flushed to disk, then renamed over it. Used for the simulator's card
// dumps and toblix's.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace toblix::sim {

// 0 when path holds exactly bytes; else the errno of the step that failed,
// and the old file stays as it was.
int WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

// Whether path could be written that way now: its folder takes new files and
// the file, if there is one, is writable. 0, or an errno.
int CheckWritable(const std::string& path);

}  // namespace toblix::sim
