#include "pms_config.h"

#include <gtest/gtest.h>

#include <fstream>

namespace toblix::pms {
namespace {

namespace fs = std::filesystem;

class PmsConfig : public ::testing::Test {
 protected:
  fs::path dir =
      fs::temp_directory_path() / ("pms-config-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
};

TEST_F(PmsConfig, ReadsEveryKey) {
  Write("rooms.csv", "pms_room,building,floor,room,extra\nPH1,2,5,1,3\n");
  const auto file = Write("bridge.toml", R"(listen = "127.0.0.1:8765"
[pms]
role = "client"
address = "10.0.4.9:5010"
allow = ["127.0.0.1", "::ffff:10.0.4.9"]
encoders = { "1" = "desk1", "2" = "backoffice" }
rooms_file = "rooms.csv"
key_options = { P = "room 1-1-090", M = "level 2" }
interface_type = "KC"
version = "2.0"
keep_alive_s = 30
card_wait_s = 20
first_card_number = 5000
level = 3
code16 = "BEEF"
checkout_time = "11:30"
log_records = true
)");
  PmsSettings s;
  bool present = false;
  const auto refused = LoadPmsSettings(file, s, &present);
  ASSERT_FALSE(refused) << *refused;
  EXPECT_TRUE(present);
  EXPECT_EQ(s.role, Role::kClient);
  EXPECT_EQ(s.host, "10.0.4.9");
  EXPECT_EQ(s.port, 5010);
  EXPECT_EQ(s.allow, (std::vector<std::string>{"127.0.0.1", "10.0.4.9"}));
  EXPECT_EQ(s.encoders.at("2"), "backoffice");
  EXPECT_EQ(cli::RoomName(s.rooms.at("PH1")), "2-5-001/03");
  EXPECT_EQ(s.key_options.at('M').level, 2);
  EXPECT_EQ(s.version, "2.0");
  EXPECT_EQ(s.keep_alive.count(), 30);
  EXPECT_EQ(s.card_wait.count(), 20);
  EXPECT_EQ(s.first_card_number, 5000u);
  EXPECT_EQ(s.level, 3);
  EXPECT_EQ(s.code16, "BEEF");
  EXPECT_EQ(s.checkout_time, (cli::TimeOfDay{11, 30, 0}));
  EXPECT_TRUE(s.log_records);
}

TEST_F(PmsConfig, RefusesNamingFileLineAndKey) {
  struct Case {
    const char* table;
    const char* refusal;  // after "bridge.toml:"
  };
  const Case cases[] = {
      {"role = \"both\"", "2: pms.role: expected \"server\" or \"client\""},
      {"address = \"127.0.0.1\"", "2: pms.address: expected HOST:PORT"},
      {"address = 5010", "2: pms.address: expected a text"},
      {"keep_alive_s = 0", "2: pms.keep_alive_s: expected a whole number from 1 to 3600"},
      {"card_wait_s = \"30\"", "2: pms.card_wait_s: expected a whole number"},
      {"level = 4", "2: pms.level: expected 0, 1, 2, 3, 10, 11, 12 or 13"},
      {"code16 = \"XYZ\"", "2: pms.code16: expected 1 to 4 hexadecimal digits"},
      {"checkout_time = \"25:00\"", "2: pms.checkout_time: expected HH:MM"},
      {"key_options = { PX = \"level 2\" }", "2: pms.key_options.PX: a key option is one letter"},
      {"key_options = { P = \"door 1\" }", "2: pms.key_options.P: expected 'room"},
      {"rooms_file = \"missing.csv\"", "2: pms.rooms_file: cannot read"},
      {"allow = \"127.0.0.1\"", "2: pms.allow: expected a list"},
      {"colour = \"blue\"", "2: pms.colour: not a key of [pms]"},
      {"log_records = 1", "2: pms.log_records: expected true or false"},
  };
  for (const auto& c : cases) {
    const auto file =
        Write("bridge.toml", std::string("[pms]\n") + c.table + "\nencoders = { \"1\" = \"d\" }\n");
    PmsSettings s;
    bool present = false;
    const auto refused = LoadPmsSettings(file, s, &present);
    ASSERT_TRUE(refused) << c.table;
    EXPECT_NE(refused->find("bridge.toml:" + std::string(c.refusal)), std::string::npos)
        << c.table << " gave: " << *refused;
  }
  PmsSettings s;
  bool present = false;
  const auto none = LoadPmsSettings(Write("bridge.toml", "[pms]\nrole = \"server\"\n"), s, &present);
  ASSERT_TRUE(none);
  EXPECT_NE(none->find("pms.encoders: name at least one encoder"), std::string::npos);
  EXPECT_FALSE(LoadPmsSettings(Write("bridge.toml", "listen = \"x\"\n"), s, &present));
  EXPECT_FALSE(present);
}

}  // namespace
}  // namespace toblix::pms
