#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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
  void TearDown() override { std::system(("rm -rf '" + directory_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }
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

TEST_F(AppendText, AnExistingFileIsNeverTruncated) {
  const std::string path = Path("old.txt");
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
  const std::string names[] = {Path("folder"), Path("missing/file.txt"), "", Path("folder") + "/"};
  for (const auto& name : names) {
    EXPECT_EQ(toblix::AppendText(name.c_str(), "text"), kAppendFailed) << name;
  }
  EXPECT_EQ(std::system(("test -d '" + Path("folder") + "' && test -z \"$(ls -A '" + directory_ +
                         "/folder')\" && test \"$(ls -A '" + directory_ + "')\" = folder")
                            .c_str()),
            0)
      << "something was created or changed";
}

TEST_F(AppendText, ADeviceThatRefusesTheWriteGives301) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "/dev/full is missing";
  EXPECT_EQ(toblix::AppendText("/dev/full", "text"), kAppendFailed);
}

// Runs the append in a child process whose files may not grow beyond limit
// bytes: the write stops part-way, as on a full disk.
ResultCode AppendWithSizeLimit(const std::string& path, std::string_view text, rlim_t limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(3);
    const ResultCode result = toblix::AppendText(path.c_str(), text);
    ::_exit(result == kOk ? 0 : result == kAppendFailed ? 1 : 2);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code == 0 ? kOk : code == 1 ? kAppendFailed : -code;
}

TEST_F(AppendText, AWriteThatStopsPartWayIsCutBackToTheFormerLength) {
  const std::string path = Path("partial.txt");
  Write(path, "12345678");
  EXPECT_EQ(AppendWithSizeLimit(path, "abcdef", 10), kAppendFailed);
  EXPECT_EQ(Read(path), "12345678");
  EXPECT_EQ(AppendWithSizeLimit(path, "ab", 10), kOk);  // the limit itself lets a fitting text through
  EXPECT_EQ(Read(path), "12345678ab");
}

TEST_F(AppendText, AFileThisCallCreatedIsRemovedWhenTheWriteFails) {
  const std::string path = Path("created.txt");
  EXPECT_EQ(AppendWithSizeLimit(path, "abcdefgh", 4), kAppendFailed);
  EXPECT_FALSE(Exists(path));
}

}  // namespace
}  // namespace toblix
