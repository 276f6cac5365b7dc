#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <sstream>
#include <string>

#include "utils/file_calls.h"
#include "utils/text_append.h"

namespace toblix {
namespace {

class AppendText : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "toblix-append-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // stat follows links, so a link that leads nowhere counts as not existing.
  static bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }
  // A missing file reads as an empty text, so a test that cares about the difference must ask
  // Exists as well.
  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }

  std::string directory_;
};

TEST_F(AppendText, TwoCallsOnANewFileLeaveBothTextsAndNothingElse) {
  const std::string path = Path("log.txt");
  EXPECT_EQ(toblix::AppendText(path.c_str(), "ab"), kOk);
  EXPECT_EQ(toblix::AppendText(path.c_str(), "cd"), kOk);
  EXPECT_EQ(Read(path), "abcd");
}

TEST_F(AppendText, AnEmptyTextCreatesTheFileOrLeavesItAsItWas) {
  const std::string path = Path("new.txt");
  EXPECT_EQ(toblix::AppendText(path.c_str(), ""), kOk);
  ASSERT_TRUE(Exists(path));
  EXPECT_EQ(Read(path), "");
  Write(path, "kept");
  EXPECT_EQ(toblix::AppendText(path.c_str(), ""), kOk);
  EXPECT_EQ(Read(path), "kept");
}

// The host must be able to read its own log: a new file gets the mode any
// file the host creates gets.
TEST_F(AppendText, ANewFileTakesReadAndWriteLessTheUmask) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {077, 0600}, {0, 0666}};
  // The umask can only be read by setting it, hence the 0 here; the old value is put back after
  // the loop.
  const mode_t saved = ::umask(0);
  for (const auto& c : cases) {
    // A name for each umask, so that every append creates its file; the mode of an existing file
    // would prove nothing.
    const std::string path = Path("mode-" + std::to_string(c.umask));
    ::umask(c.umask);
    EXPECT_EQ(toblix::AppendText(path.c_str(), "x"), kOk);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. For
    // example, 0666 less 022 is 0644.
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << c.umask;
  }
  ::umask(saved);
}

TEST_F(AppendText, AnExistingFileIsNeverTruncated) {
  const std::string path = Path("old.txt");
  // The length is given because the text ends in a zero byte, at which a string built from the
  // bare literal would stop. This shows that the end is taken from the file's size and not from
  // its content.
  Write(path, std::string("line one\r\nline two\0", 19));
  EXPECT_EQ(toblix::AppendText(path.c_str(), "!"), kOk);
  EXPECT_EQ(Read(path), std::string("line one\r\nline two\0!", 20));
}

TEST_F(AppendText, NamesAndTextsLongerThan63CharactersAreTakenWhole) {
  const std::string path = Path(std::string(100, 'n') + ".txt");
  const std::string text(1000, 't');
  EXPECT_EQ(toblix::AppendText(path.c_str(), text), kOk);
  EXPECT_EQ(Read(path), text);
}

TEST_F(AppendText, AnUnusableNameGives301AndLeavesNothingBehind) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  // A directory, a file in a directory that does not exist, an empty name, and a directory with a
  // trailing slash.
  const std::string names[] = {Path("folder"), Path("missing/file.txt"), "", Path("folder") + "/"};
  for (const auto& name : names) {
    EXPECT_EQ(toblix::AppendText(name.c_str(), "text"), kAppendFailed) << name;
  }
  // The shell test wants three things at once: folder is still a directory, it is empty, and it is
  // the only entry beside it. ls -A also lists names that start with a dot.
  EXPECT_EQ(std::system(("test -d '" + Path("folder") + "' && test -z \"$(ls -A '" + directory_ +
                         "/folder')\" && test \"$(ls -A '" + directory_ + "')\" = folder")
                            .c_str()),
            0)
      << "something was created or changed";
}

TEST_F(AppendText, ADeviceThatRefusesTheWriteGives301) {
  // /dev/full is a Linux device that opens normally and fails each write with ENOSPC, so the
  // failure comes after a successful open.
  if (!Exists("/dev/full")) GTEST_SKIP() << "/dev/full is missing";
  EXPECT_EQ(toblix::AppendText("/dev/full", "text"), kAppendFailed);
}

// Runs the append in a child process whose files may not grow beyond limit
// bytes: the write stops part-way, as on a full disk.
ResultCode AppendWithSizeLimit(const std::string& path, std::string_view text, rlim_t limit) {
  // The limit is set in a child because it holds for the whole process, and an unprivileged
  // process cannot raise its hard limit again.
  const pid_t child = ::fork();
  if (child == 0) {
    // By default SIGXFSZ would kill the child at the limit; ignored, it lets the write fail with
    // EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(3);
    const ResultCode result = toblix::AppendText(path.c_str(), text);
    ::_exit(result == kOk ? 0 : result == kAppendFailed ? 1 : 2);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  // Exit codes 2 (an unexpected result) and 3 (the limit could not be set) come back as -2 and -3,
  // so they match neither result that the tests expect.
  return code == 0 ? kOk : code == 1 ? kAppendFailed : -code;
}

TEST_F(AppendText, AWriteThatStopsPartWayIsCutBackToTheFormerLength) {
  const std::string path = Path("partial.txt");
  Write(path, "12345678");
  // With 8 bytes in the file and a limit of 10, only "ab" of the six bytes fits. Those two must be
  // removed again when the rest is refused.
  EXPECT_EQ(AppendWithSizeLimit(path, "abcdef", 10), kAppendFailed);
  EXPECT_EQ(Read(path), "12345678");
  EXPECT_EQ(AppendWithSizeLimit(path, "ab", 10), kOk);  // the limit itself lets a fitting text through
  EXPECT_EQ(Read(path), "12345678ab");
}

// A host without standard input (a service, a GUI program) hands out
// descriptor 0 for the file: it is a descriptor like any other.
TEST_F(AppendText, DescriptorZeroIsAFileLikeAnyOther) {
  const std::string path = Path("zero.txt");
  for (const char* text : {"new", "+more"}) {  // created, then existing
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(0);
      errno = ENOENT;  // as a host may have left it
      // Appended, and descriptor 0 closed again: none left open.
      ::_exit(toblix::AppendText(path.c_str(), text) == kOk && ::fcntl(0, F_GETFD) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  }
  EXPECT_EQ(Read(path), "new+more");
}

TEST_F(AppendText, AFileThisCallCreatedIsRemovedWhenTheWriteFails) {
  const std::string path = Path("created.txt");
  EXPECT_EQ(AppendWithSizeLimit(path, "abcdefgh", 4), kAppendFailed);
  EXPECT_FALSE(Exists(path));
}

TEST_F(AppendText, ALinkThatLeadsNowhereGives301AndStaysAsItWas) {
  const std::string link = Path("log.txt");
  const std::string target = Path("elsewhere.txt");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The name exists as a link, but its target does not. An exclusive creation fails on such a link
  // instead of following it, so neither the link nor the target may change.
  EXPECT_EQ(toblix::AppendText(link.c_str(), "text"), kAppendFailed);
  // readlink writes no terminator. The zeroed array and the one byte held back from its size
  // provide it.
  std::array<char, 256> led_to{};
  ASSERT_GT(::readlink(link.c_str(), led_to.data(), led_to.size() - 1), 0) << "the link is gone";
  EXPECT_EQ(std::string(led_to.data()), target);
  EXPECT_FALSE(Exists(target)) << "created through the link";
}

TEST_F(AppendText, ALinkToAFileAppendsToThatFile) {
  const std::string target = Path("real.txt");
  Write(target, "ab");
  ASSERT_EQ(::symlink(target.c_str(), Path("log.txt").c_str()), 0);
  EXPECT_EQ(toblix::AppendText(Path("log.txt").c_str(), "cd"), kOk);
  EXPECT_EQ(Read(target), "abcd");
}

// Every file logs over 2 GiB: the end is found and the text lands there.
TEST_F(AppendText, AFileOfMoreThanFourGiBIsAppendedTo) {
  const std::string path = Path("big.txt");
  // Five bytes past 4 GiB: an offset cut to 32 bits would become 5, and the text would land near
  // the start.
  constexpr off_t kSize = (off_t{1} << 32) + 5;
  Write(path, "");
  // truncate extends the file with a hole, so it takes almost no disk space.
  if (::truncate(path.c_str(), kSize) != 0) GTEST_SKIP() << "no sparse file of 4 GiB here";
  EXPECT_EQ(toblix::AppendText(path.c_str(), "ab"), kOk);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kSize + 2);
  std::ifstream file(path, std::ios::binary);
  // Starts on the last byte of the hole, which reads as zero, so the text is shown to follow it
  // directly with no gap or overlap.
  file.seekg(kSize - 1);
  std::string tail(3, '?');
  file.read(tail.data(), 3);
  EXPECT_EQ(tail, std::string("\0ab", 3));
}

// What the fakes of the file table report back.
int calls_seen = 0;

// Fails the way a system call does, with errno set and -1 returned, so that a fake can end in a
// single return.
int Fail(int error) noexcept {
  errno = error;
  return -1;
}

// Stores at most two bytes on the first call and reports a full disk on every later one. It goes
// to the system's own table, because the active one holds this very function.
std::int64_t WriteTwoBytesThenFull(int fd, const char* data, std::size_t count) noexcept {
  if (++calls_seen > 1) return Fail(ENOSPC);
  return SystemFileCalls().write(fd, data, count < 2 ? count : 2);
}

// Each operation of the append failing in turn, on a file that exists and
// on a new one: the result, and what the file holds afterwards (nullopt: no
// file). 301 always means the text is not in the file.
TEST_F(AppendText, EachOperationFailingInTurn) {
  const std::string kFormer = "12345678";
  const std::string kText = "abcdef";
  const std::string kWhole = kFormer + kText;
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing; a fake that needs to count
    // uses the global calls_seen.
    void (*inject)(FileCalls&);
    bool existing;
    ResultCode expected;
    std::optional<std::string> content;
  } cases[] = {
      {"a write that stops part-way", [](FileCalls& c) { c.write = WriteTwoBytesThenFull; }, true,
       kAppendFailed, kFormer},
      {"a write that stops part-way, new file", [](FileCalls& c) { c.write = WriteTwoBytesThenFull; }, false,
       kAppendFailed, std::nullopt},
      {"writes of three bytes each",
       [](FileCalls& c) {
         // Six bytes take two calls of three. A short write is progress, and the append must go on
         // from where it stopped.
         c.write = [](int fd, const char* data, std::size_t count) noexcept {
           return SystemFileCalls().write(fd, data, count < 3 ? count : 3);
         };
       },
       true, kOk, kWhole},
      {"an interrupted write",
       [](FileCalls& c) {
         // EINTR on the first call means that nothing was written, so the same bytes are to be
         // tried again.
         c.write = [](int fd, const char* data, std::size_t count) noexcept -> std::int64_t {
           if (++calls_seen == 1) return Fail(EINTR);
           return SystemFileCalls().write(fd, data, count);
         };
       },
       true, kOk, kWhole},
      {"a write that writes nothing",
       [](FileCalls& c) {
         // Zero without an error makes no progress. It must count as a failure, since repeating
         // the call could go on for ever.
         c.write = [](int, const char*, std::size_t) noexcept -> std::int64_t { return 0; };
       },
       true, kAppendFailed, kFormer},
      {"the sync", [](FileCalls& c) { c.sync = [](int) noexcept { return Fail(EIO); }; }, true, kAppendFailed,
       kFormer},
      {"the sync, new file", [](FileCalls& c) { c.sync = [](int) noexcept { return Fail(EIO); }; }, false,
       kAppendFailed, std::nullopt},
      {"finding the end",
       [](FileCalls& c) { c.seek_end = [](int) noexcept -> std::int64_t { return Fail(EIO); }; }, true,
       kAppendFailed, kFormer},
      {"finding the end, new file",
       [](FileCalls& c) { c.seek_end = [](int) noexcept -> std::int64_t { return Fail(EIO); }; }, false,
       kAppendFailed, std::nullopt},
      {"the close, once the text is stored",
       [](FileCalls& c) {
         // Really closes the descriptor before reporting the error, so the test does not leak it.
         // The text was synced by then, which is why the result stays kOk.
         c.close = [](int fd) noexcept {
           SystemFileCalls().close(fd);
           return Fail(EIO);
         };
       },
       true, kOk, kWhole},
      {"opening, for another reason than a missing file",
       [](FileCalls& c) { c.open_existing = [](const char*) noexcept { return Fail(EACCES); }; }, true,
       kAppendFailed, kFormer},
      {"creating", [](FileCalls& c) { c.create_new = [](const char*) noexcept { return Fail(EACCES); }; },
       false, kAppendFailed, std::nullopt},
      // When the bytes cannot be taken back, the result says whether the
      // whole text is in the file.
      {"a write that stops part-way, and the cut back",
       [](FileCalls& c) {
         // The two bytes already stored cannot be removed, so the file ends as "12345678ab". The
         // text is not there as a whole, and the result is still a failure.
         c.write = WriteTwoBytesThenFull;
         c.truncate = [](int, std::int64_t) noexcept { return Fail(EIO); };
       },
       true, kAppendFailed, kFormer + "ab"},
      {"the sync, and the cut back",
       [](FileCalls& c) {
         // All six bytes were written and cannot be taken back. Reporting a failure would invite
         // the host to append them a second time, so the result is kOk.
         c.sync = [](int) noexcept { return Fail(EIO); };
         c.truncate = [](int, std::int64_t) noexcept { return Fail(EIO); };
       },
       true, kOk, kWhole},
      {"the sync, and removing the new file",
       [](FileCalls& c) {
         c.sync = [](int) noexcept { return Fail(EIO); };
         c.remove = [](const char*) noexcept { return Fail(EBUSY); };
       },
       false, kOk, kText},
  };
  for (const auto& c : cases) {
    // All cases use one name, so what the case before left is removed first; a missing file is no
    // error here.
    const std::string path = Path("case.txt");
    ::unlink(path.c_str());
    if (c.existing) Write(path, kFormer);
    {
      // A new scope for each case keeps one case's fakes out of the next: the close case expects
      // kOk although earlier cases make the sync fail.
      ScopedFileCalls scoped;
      c.inject(ActiveFileCalls());
      calls_seen = 0;
      EXPECT_EQ(toblix::AppendText(path.c_str(), kText), c.expected) << c.name;
    }
    if (c.content) {
      EXPECT_EQ(Read(path), *c.content) << c.name;
    } else {
      EXPECT_FALSE(Exists(path)) << c.name << ": a file this call created was left";
    }
  }
}

// Another process creates the file between the open that finds nothing and
// the exclusive creation: the file is theirs, appended to, and on a failure
// cut back, never removed.
TEST_F(AppendText, AFileCreatedMeanwhileByAnotherProcessIsNeverRemoved) {
  // Static, so that the fake below, which can capture nothing, can still reach the name.
  static std::string path;
  path = Path("raced.txt");
  for (bool write_fails : {false, true}) {
    ::unlink(path.c_str());
    ScopedFileCalls scoped;
    // Plays the other process: it writes the file first and then lets the real exclusive creation
    // run, which fails because the name is now taken.
    scoped->create_new = [](const char* name) noexcept {
      std::ofstream(path, std::ios::binary) << "theirs";
      return SystemFileCalls().create_new(name);
    };
    // Two bytes, "-o", get into the file before the failure. Cutting back must leave exactly
    // "theirs", which a removal would have lost.
    if (write_fails) scoped->write = WriteTwoBytesThenFull;
    calls_seen = 0;
    EXPECT_EQ(toblix::AppendText(path.c_str(), "-ours"), write_fails ? kAppendFailed : kOk);
    EXPECT_EQ(Read(path), write_fails ? "theirs" : "theirs-ours");
  }
}

}  // namespace
}  // namespace toblix
