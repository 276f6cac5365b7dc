// The words for result codes, line by line from share/result_meaning_cases.tsv:
// the table every binding checks its own wording against too.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "results.h"

namespace toblix::cli {
namespace {

TEST(ResultWords, EveryCaseOfTheSharedTable) {
  std::ifstream file(TOBLIX_SHARE_DIR "/result_meaning_cases.tsv");
  ASSERT_TRUE(file) << "share/result_meaning_cases.tsv not found";
  int cases = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string source, code, meaning;
    std::getline(fields, source, '\t');
    std::getline(fields, code, '\t');
    std::getline(fields, meaning);
    const ResultSource from = source == "encoder"  ? ResultSource::kEncoderStatus
                              : source == "device" ? ResultSource::kDeviceStatus
                                                   : ResultSource::kLibrary;
    ASSERT_TRUE(source == "library" || source == "encoder" || source == "device") << line;
    EXPECT_EQ(ResultMeaning(std::stoi(code), from), meaning) << line;
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace toblix::cli
