#include "utils/text_append.h"

#include <cerrno>
#include <cstdio>

// Truncation is the one file operation the C library lacks.
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace toblix {
namespace {

bool CutBack(std::FILE* file, long length) noexcept {
#if defined(_WIN32)
  return _chsize_s(_fileno(file), length) == 0;
#else
  return ftruncate(fileno(file), length) == 0;
#endif
}

// Opens an existing file for reading and writing, or creates it empty first.
std::FILE* OpenOrCreate(const char* file_name, bool& created) noexcept {
  created = false;
  std::FILE* file = std::fopen(file_name, "r+b");
  if (file != nullptr || errno != ENOENT) return file;
  // "a" creates the file without truncating one that appeared meanwhile.
  std::FILE* creating = std::fopen(file_name, "ab");
  if (creating == nullptr) return nullptr;
  created = true;
  std::fclose(creating);
  file = std::fopen(file_name, "r+b");
  if (file == nullptr) std::remove(file_name);
  return file;
}

// Before anything was written: the file only has to go again if this call made it.
ResultCode Abandon(std::FILE* file, const char* file_name, bool created) noexcept {
  std::fclose(file);
  if (created) std::remove(file_name);
  return kAppendFailed;
}

// After a write that failed part-way.
ResultCode Undo(std::FILE* file, const char* file_name, bool created, long former_length) noexcept {
  if (!created) CutBack(file, former_length);
  return Abandon(file, file_name, created);
}

}  // namespace

ResultCode AppendText(const char* file_name, std::string_view text) noexcept {
  bool created = false;
  std::FILE* file = OpenOrCreate(file_name, created);
  if (file == nullptr) return kAppendFailed;
  // Unbuffered, so that a failed write leaves no bytes behind in the stream
  // to be flushed after the file was cut back.
  std::setvbuf(file, nullptr, _IONBF, 0);
  if (std::fseek(file, 0, SEEK_END) != 0) return Abandon(file, file_name, created);
  const long former_length = std::ftell(file);
  if (former_length < 0) return Abandon(file, file_name, created);
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    return Undo(file, file_name, created, former_length);
  }
  // Nothing is buffered, so a late failure here is rare (a network file
  // system); the file is closed by then and can no longer be cut back.
  if (std::fclose(file) != 0) {
    if (created) std::remove(file_name);
    return kAppendFailed;
  }
  return kOk;
}

}  // namespace toblix
