// The configuration file as a technician writes it: what is read, and every
// refusal naming the file, the line and the key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "config/config.h"

namespace {

namespace fs = std::filesystem;
using toblix::bridge::config::CheckEncoders;
using toblix::bridge::config::DeviceOf;
using toblix::bridge::config::Load;
using toblix::bridge::config::Service;

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("toblix-config-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Write(const std::string& text, const std::string& name = "bridge.toml") {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  fs::path folder_;
};

TEST_F(ConfigFile, ReadsEveryNameWithPathsFromItsFolder) {
  const std::string file = Write(R"(listen = "127.0.0.1:9000"
key_file = "keys/system.key"
state_dir = "/var/lib/toblix-bridge"
allow_origins = ["https://pms.example.com"]
queue_timeout = 2.5
[encoders.zdesk]
port = "3"
description = "front desk, left"
[encoders.backoffice]
port = "tcp://10.0.4.20:4001"
[encoders.usb]
port = "dev/ttyUSB0"
[log]
keep_days = 30
)");
  Service s;
  const auto refusal = Load(file, s);
  ASSERT_FALSE(refusal) << refusal->message;
  EXPECT_EQ(s.listen, "127.0.0.1:9000");
  EXPECT_EQ(s.key_file, (folder_ / "keys/system.key").string());
  EXPECT_EQ(s.state_dir, "/var/lib/toblix-bridge");
  ASSERT_EQ(s.allowed_origins.size(), 1U);
  EXPECT_DOUBLE_EQ(s.queue_timeout, 2.5);
  EXPECT_EQ(s.keep_days, 30);
  // In the file's order, not sorted by name.
  ASSERT_EQ(s.encoders.size(), 3U);
  EXPECT_EQ(s.encoders[0].name, "zdesk");
  EXPECT_EQ(s.encoders[0].description, "front desk, left");
  EXPECT_EQ(s.encoders[0].line, 6);
  EXPECT_EQ(s.encoders[1].port, "tcp://10.0.4.20:4001");
  EXPECT_EQ(s.encoders[2].port, (folder_ / "dev/ttyUSB0").string());
}

TEST_F(ConfigFile, TheShippedExampleIsSound) {
  Service s;
  const auto refusal = Load(TOBLIX_EXAMPLE_CONFIG, s);
  ASSERT_FALSE(refusal) << refusal->message;
  ASSERT_EQ(s.encoders.size(), 1U);
  EXPECT_EQ(s.encoders[0].port.rfind("/dev/serial/by-id/", 0), 0U);
  EXPECT_EQ(s.state_dir, "/var/lib/toblix-bridge");
  EXPECT_FALSE(CheckEncoders(s));
}

TEST_F(ConfigFile, DefaultsWhereTheFileIsSilent) {
  Service s;
  ASSERT_FALSE(Load(Write("[encoders.desk]\nport = \"COM4\"\n"), s));
  EXPECT_EQ(s.listen, "127.0.0.1:8765");
  EXPECT_EQ(s.keep_days, 400);
  EXPECT_TRUE(s.key_file.empty());
}

struct RefusalCase {
  const char* text;
  const char* expected;  // after "FILE:"
};

TEST_F(ConfigFile, RefusesWithFileLineAndKey) {
  const RefusalCase cases[] = {
      {"colour = \"red\"\n", "1: colour: unknown key"},
      {"listen = 8765\n", "1: listen: expected a text in double quotes, not a whole number"},
      {"\nkey_file = \"\"\n", "2: key_file: expected a path, not an empty text"},
      {"allow_origins = \"https://a.example\"\n", "1: allow_origins: expected a list of texts, not a text"},
      {"allow_origins = [\"https://a.example\", 3]\n", "1: allow_origins: expected a text"},
      {"queue_timeout = 0\n", "1: queue_timeout: expected seconds, more than 0"},
      {"queue_timeout = \"30\"\n", "1: queue_timeout: expected seconds as a number, not a text"},
      {"[encoders.desk1]\ndescription = \"left\"\n", "1: encoders.desk1.port: missing"},
      {"[encoders.desk1]\nport = \"3\"\nbaud = 9600\n", "3: encoders.desk1.baud: unknown key"},
      {"[encoders.desk1]\nport = 3\n",
       "2: encoders.desk1.port: expected a text in double quotes, not a whole number"},
      {"[encoders.desk1]\nport = \"COM0\"\n", "2: encoders.desk1.port: expected a port number 1 to 255"},
      {"[encoders.desk1]\nport = \"256\"\n", "2: encoders.desk1.port: expected a port number"},
      {"[encoders.desk1]\nport = \"tcp://10.0.4.20\"\n", "2: encoders.desk1.port: expected HOST:PORT"},
      {"[encoders.desk1]\nport = \"tcp://10.0.4.20:0\"\n", "2: encoders.desk1.port: expected HOST:PORT"},
      {"[encoders.desk1]\nport = \"ftp://10.0.4.20:21\"\n", "2: encoders.desk1.port: expected a port number"},
      {"[encoders.\"desk 1\"]\nport = \"3\"\n", "1: encoders.desk 1: an encoder's name is 1 to 32"},
      {"encoders = 3\n", "1: encoders: expected tables [encoders.NAME]"},
      {"[encoders]\ndesk = \"3\"\n", "2: encoders.desk: expected a table"},
      {"[log]\nkeep_days = \"400\"\n", "2: log.keep_days: expected a whole number, not a text"},
      {"[log]\nkeep_days = 0\n", "2: log.keep_days: expected 1 to 36500"},
      {"[log]\nkeep = 4\n", "2: log.keep: unknown key"},
      {"pms = 4\n", "1: pms: expected a table [pms]"},
      {"listen = \"a\"\nlisten = \"b\"\n", "2: "},  // TOML itself refuses a key given twice
      {"listen = \n", "1: "},
  };
  for (const auto& c : cases) {
    const std::string file = Write(c.text);
    Service s;
    const auto refusal = Load(file, s);
    ASSERT_TRUE(refusal) << c.text;
    EXPECT_EQ(refusal->message.rfind(file + ":" + c.expected, 0), 0U)
        << c.text << " gave " << refusal->message;
  }
}

TEST_F(ConfigFile, RefusesWhatIsNoConfigurationFile) {
  Service s;
  const std::string missing = (folder_ / "nothing.toml").string();
  EXPECT_EQ(Load(missing, s)->message, missing + ": no such file");
  EXPECT_EQ(Load(folder_.string(), s)->message, folder_.string() + ": not a regular file");
  const std::string big = Write(std::string((1 << 20) + 1, '#'), "big.toml");
  EXPECT_NE(Load(big, s)->message.find("larger than 1 MiB"), std::string::npos);
}

TEST_F(ConfigFile, TwoEncodersReachingOneDeviceAreRefused) {
  const std::string device = Write("", "ttyUSB0");
  fs::create_directories(folder_ / "by-id");
  fs::create_symlink(device, folder_ / "by-id" / "usb-encoder-if00");
  ::setenv("TOBLIX_COM7", device.c_str(), 1);
  struct Case {
    std::string first, second;
    bool refused;
  };
  const Case cases[] = {
      {device, (folder_ / "by-id" / "usb-encoder-if00").string(), true},  // a link to the same device
      {device, "7", true},                                                // a number mapped to it
      {"COM7", "7", true},
      {"tcp://Encoder.local:4001", "rfc2217://encoder.local:4001", true},
      {"tcp://encoder.local:4001", "tcp://encoder.local:4002", false},
      {device, (folder_ / "ttyUSB1").string(), false},
  };
  for (const auto& c : cases) {
    const std::string file =
        Write("[encoders.a]\nport = \"" + c.first + "\"\n[encoders.b]\nport = \"" + c.second + "\"\n");
    Service s;
    ASSERT_FALSE(Load(file, s));
    const auto refusal = CheckEncoders(s);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.first << " / " << c.second;
    if (refusal) {
      EXPECT_EQ(refusal->message.rfind(file + ":3: encoders.b: reaches ", 0), 0U) << refusal->message;
    }
  }
  // A number mapped to nothing on purpose reaches no device, and clashes with none.
  ::setenv("TOBLIX_COM7", "", 1);
  EXPECT_EQ(DeviceOf("7"), "");
  ::unsetenv("TOBLIX_COM7");
}

}  // namespace
