#include "utils/text_append.h"

#include <cerrno>

#include "utils/file_calls.h"

namespace toblix {
namespace {

// Opens the file for reading and writing, or creates it: exclusively, so
// that created says truly whether this call made it. A file that another
// process creates meanwhile is theirs and is appended to as found.
int OpenOrCreate(const FileCalls& calls, const char* file_name, bool& created) noexcept {
  created = false;
  const int fd = calls.open_existing(file_name);
  if (fd >= 0 || errno != ENOENT) return fd;
  const int made = calls.create_new(file_name);
  if (made >= 0) {
    created = true;
    return made;
  }
  // Taken meanwhile, or a link that leads nowhere: opening it again finds the
  // other process's file, or fails once more and leaves the link as it is.
  if (errno != EEXIST) return -1;
  return calls.open_existing(file_name);
}

bool WriteAll(const FileCalls& calls, int fd, std::string_view text) noexcept {
  std::size_t done = 0;
  while (done < text.size()) {
    const std::int64_t written = calls.write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Takes back what this call put there: the file it created, or the bytes it
// appended. False when that failed, so the bytes are still in the file.
bool TakeBack(const FileCalls& calls, int fd, const char* file_name, bool created,
              std::int64_t former_length) noexcept {
  if (created) {
    calls.close(fd);
    return calls.remove(file_name) == 0;
  }
  const bool cut = calls.truncate(fd, former_length) == 0;
  calls.close(fd);
  return cut;
}

}  // namespace

ResultCode AppendText(const char* file_name, std::string_view text) noexcept {
  const FileCalls& calls = ActiveFileCalls();
  bool created = false;
  const int fd = OpenOrCreate(calls, file_name, created);
  if (fd < 0) return kAppendFailed;
  const std::int64_t former_length = calls.seek_end(fd);
  if (former_length < 0) {
    // Nothing appended yet: only a file made here has to go again.
    calls.close(fd);
    if (created) calls.remove(file_name);
    return kAppendFailed;
  }
  // Synced before the close, so that a failure to store the text shows here,
  // while the bytes can still be taken back, and not in a close that cannot
  // undo them.
  const bool whole = WriteAll(calls, fd, text);
  if (!whole || calls.sync(fd) != 0) {
    const bool taken_back = TakeBack(calls, fd, file_name, created, former_length);
    // 301 means the text is not in the file. Written whole and not taken
    // back, it is there, however its sync went.
    return whole && !taken_back ? kOk : kAppendFailed;
  }
  calls.close(fd);  // the text is stored by now
  return kOk;
}

}  // namespace toblix
