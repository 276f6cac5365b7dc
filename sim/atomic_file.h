// A file replaced whole or not at all: written to a temporary file beside
// it, flushed to disk, then renamed over it. Used for the simulator's card
// dumps and toblix's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace toblix::sim {

// 0 when path holds exactly bytes; else the errno of the step that failed,
// and the old file stays as it was. The file gets mode 0600, or the old
// file's where that is stricter; a symbolic link is written through: its
// target is replaced and the link stays. A directory gives EISDIR.
int WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

// Whether path could be written that way now: its folder takes new files and
// the file, if there is one, is writable. 0, or an errno.
int CheckWritable(const std::string& path);

// The whole of a file of at most limit bytes, read without following it
// past the limit: 0, or an errno (EISDIR for a directory, EFBIG for a file
// larger than limit). A dump file is read this way.
// The largest card dump: 4096 bytes; a file past it is no dump.
inline constexpr std::size_t kLargestDump = 4096;
int ReadFileBounded(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out);

}  // namespace toblix::sim
