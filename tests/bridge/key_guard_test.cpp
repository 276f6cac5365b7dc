// The system key's guard and the log's escaping: what is caught and what is
// let through, as tables.
#include "key_guard.h"
#include "log_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/sector_key.h"

namespace toblix::bridge {
namespace {

constexpr const char* kKey = "A1B2C3D4E5F6";

std::string Hex(const SectorKey& key, const char* separator) {
  static constexpr const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += separator;
    out += kDigits[key[i] >> 4];
    out += kDigits[key[i] & 0x0F];
  }
  return out;
}

SectorKey Scrambled() {
  SectorKey key{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  ScrambleKey(key);
  return key;
}

TEST(KeyGuard, TextsThatSpellTheKeyOrNot) {
  const KeyGuard guard(kKey);
  const std::string scrambled = Hex(Scrambled(), "");
  struct Case {
    std::string text;
    bool caught;
  };
  const std::vector<Case> cases{
      {"A1B2C3D4E5F6", true},
      {"a1b2c3d4e5f6", true},
      {R"({"data":"00A1B2C3D4E5F60000"})", true},
      {"A1 B2 C3 D4 E5 F6", true},
      {"a1:b2:c3:d4:e5:f6", true},
      {"A1-B2-C3-D4-E5-F6", true},
      {"A1,B2,C3,D4,E5,F6", true},
      {scrambled, true},
      {Hex(Scrambled(), " "), true},
      {"0A1B2C3D4E5F", false},        // the digits off by one place are other bytes
      {"A1B2C3D4E5", false},          // five bytes
      {"A1  B2 C3 D4 E5 F6", false},  // two blanks apart
      {"A1B2C3D4E5F7", false},
      {"", false},
      {"F6E5D4C3B2A1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(guard.InText(c.text), c.caught) << c.text;
}

TEST(KeyGuard, BytesHoldingEitherFormAtAnyOffset) {
  const KeyGuard guard(kKey);
  const SectorKey plain{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  for (const SectorKey& form : {plain, Scrambled()}) {
    for (std::size_t offset = 0; offset + form.size() <= 20; ++offset) {
      std::vector<std::uint8_t> bytes(20, 0x5A);
      std::copy(form.begin(), form.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      EXPECT_TRUE(guard.InBytes(bytes)) << offset;
      bytes[offset + 5] ^= 1;  // one bit off in the last byte
      EXPECT_FALSE(guard.InBytes(bytes)) << offset;
    }
  }
  EXPECT_FALSE(guard.InBytes(std::vector<std::uint8_t>(plain.begin(), plain.begin() + 5)));
}

TEST(LogLine, ControlBytesAndTheBackslashAreEscaped) {
  struct Case {
    std::string line;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"GET /v1/card 200", "GET /v1/card 200"},
      {"GET /x\r\ntoblix-bridge: forged", "GET /x\\x0D\\x0Atoblix-bridge: forged"},
      {"\x1b[2J", "\\x1B[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there", "tab\\x09here"},
      {"\x7f", "\\x7F"},
      {"\xc3\xa9", "\\xC3\\xA9"},  // bytes above 0x7E as well: no C1 control gets through
      {"\\x0A", "\\x5Cx0A"},       // a backslash written by the caller cannot pass for an escape
  };
  for (const auto& c : cases) EXPECT_EQ(EscapedForLog(c.line), c.logged) << c.logged;
}

}  // namespace
}  // namespace toblix::bridge
