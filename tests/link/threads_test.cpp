// Front-desk programs call from several threads as a matter of course: eight
// threads call every export at once, two on each of four encoders, and each
// round must give exactly what the same round gives on its own.
#include <dirent.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/reading_exports.h"
#include "link/result_codes.h"

namespace toblix::testing {
namespace {

constexpr int kEncoders = 4;
constexpr int kThreads = 8;
constexpr int kRounds = 3;
constexpr std::int32_t kFirstPort = 11;

// Open descriptors of the process.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// The host's own lock: which encoder ReadMIFS, WriteMIFS and
// GetEquipmentVersion reach is the port stored last, by whichever thread.
// Calls that store a port share it; selecting the port and the raw calls
// after it hold it alone, so that no other call stores a port in between.
std::shared_mutex host_lock;

// One host thread's share of the encoder it uses with one other thread:
// blocks and sectors of its own, so that both threads' cards coexist.
struct Desk {
  int index = 0;
  std::int32_t port = 0;
  int slot = 0;  // 0 or 1 on its encoder
  std::string log_file;

  [[nodiscard]] std::int32_t FirstBlock() const { return slot == 0 ? 4 : 8; }
  [[nodiscard]] std::int32_t RegisterHeader() const { return slot == 0 ? 16 : 20; }
  [[nodiscard]] std::int32_t RawBlock() const { return slot == 0 ? 24 : 28; }
  [[nodiscard]] std::int32_t Sector() const { return 10 + slot; }
  [[nodiscard]] std::int32_t CardNumber() const { return 1000 + index; }
};

std::string Text(const char* text) {
  return std::string(text);
}

// Every export once; what each gave, outputs included, one line apiece.
std::vector<std::string> Round(const Desk& d) {
  std::vector<std::string> out;
  const auto note = [&](const char* name, std::int32_t result, const std::string& outputs = "") {
    out.push_back(std::string(name) + "=" + std::to_string(result) + (outputs.empty() ? "" : " " + outputs));
  };
  const std::int32_t p = d.port;
  const std::int32_t b = d.FirstBlock();
  std::shared_lock storing(host_lock);

  char version[32] = {};
  const std::int32_t linked = TOBLIX_EXPORT(LinkEncoder)(1, 0, 0, p, 0, 0, 0, version, 0, 0);
  note("LinkEncoder", linked, Text(version));
  char equipment[32] = {};
  const std::int32_t equipment_read = TOBLIX_EXPORT(GetEquipmentVersion)(0, equipment);
  note("GetEquipmentVersion", equipment_read, Text(equipment));
  char dll[32] = {};
  const std::int32_t dll_read = TOBLIX_EXPORT(GetDllVersion)(dll);
  note("GetDllVersion", dll_read, Text(dll));
  note("LinkDataRegister", TOBLIX_EXPORT(LinkDataRegister)(0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  note("InstallationCard2", TOBLIX_EXPORT(InstallationCard2)(p, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));

  const std::int32_t n = d.CardNumber();
  note("ClearCard", TOBLIX_EXPORT(ClearCard)(p, n, b, 0, kTransportKey, "1A2B", 0, "ABCDEF12", "09-12-31",
                                             "14:30:58", 1, 0, 0));
  note("CheckoutCard", TOBLIX_EXPORT(CheckoutCard)(p, n, b, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                                   "09-12-31", "14:30:58", 1, 0, 0));
  note("StopCard", TOBLIX_EXPORT(StopCard)(p, n, b, 0, kTransportKey, "1A2B", 0, "ABCDEF12", "09-12-31",
                                           "14:30:58", 1, 0, 3));
  note("BlacklistCard", TOBLIX_EXPORT(BlacklistCard)(p, n, b, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                                     "09-12-31", "14:30:58", 1, 0, 9, 1));
  note("CipherCard", TOBLIX_EXPORT(CipherCard)(p, n, b, 0, kTransportKey, "1A2B", 0, "ABCDEF12", "00010200305",
                                               "09-12-31", "14:30:58", 1));
  note("DelCard",
       TOBLIX_EXPORT(DelCard)(p, 0, b, 0, kTransportKey, "1A2B", 0, "09-12-31", "14:30:58"));
  note("ClockCard", TOBLIX_EXPORT(ClockCard)(p, n, b, 0, kTransportKey, "1A2B", 0, "ABCDEF12", "09-12-31",
                                             "14:30:58", 1, 0));
  note("InstallationCard",
       TOBLIX_EXPORT(InstallationCard)(p, 7, 1, "A0A1A2A3A4A5", "0102", 0, "01", "02", "03", "04", "05", "06",
                                       "07", "08", "09-12-31", "14:30:58", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0));

  const std::int32_t h = d.RegisterHeader();
  note("FormatDataRegister", TOBLIX_EXPORT(FormatDataRegister)(p, 1, h, 0, kTransportKey, "1A2B", 0,
                                                               "ABCDEF12", "", "", 1, 0, 0, 0, 0, 0));
  std::int32_t info_word = 0, count = 0, listed = 0, status_bits = 0, info_read = 0;
  char code16[16] = {}, rooms[32] = {};
  std::vector<char> list(8000, '\0');
  const std::int32_t record = TOBLIX_EXPORT(ReadRecord)(p, h, 0, &info_word, &count, &listed, &status_bits,
                                                        &info_read, kTransportKey, code16, rooms, list.data());
  note("ReadRecord", record,
       std::to_string(info_word) + "," + std::to_string(count) + "," + std::to_string(listed) + "," +
           std::to_string(status_bits) + "," + std::to_string(info_read) + "," + code16 + "," + rooms);

  note("KeyCard", TOBLIX_EXPORT(KeyCard)(p, n, b, 0, kTransportKey, "1A2B", 0, "ABCDEF12", "00010200305", "",
                                         "", "09-12-31", "14:30:58", 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7));
  std::int32_t card_number = 0, level = 0;
  char card_code16[16] = {}, date[16] = {};
  const std::int32_t message =
      TOBLIX_EXPORT(ReadMessage)(p, b, 0, &card_number, 0, &level, kTransportKey, card_code16, 0, date);
  note("ReadMessage", message,
       std::to_string(card_number) + "," + std::to_string(level) + "," + card_code16 + "," + date);
  note("FormatNewCard",
       TOBLIX_EXPORT(FormatNewCard)(0, 0, 0, 0, "A0A1A2A3A4A5", kTransportKey, 0, d.Sector(), 0, p));

  {
    // The raw calls reach the port stored last: the host selects it and
    // makes them under a lock of its own.
    storing.unlock();
    const std::lock_guard lock(host_lock);
    char raw_version[32] = {};
    note("LinkEncoder(raw)", TOBLIX_EXPORT(LinkEncoder)(1, 0, 0, p, 0, 0, 0, raw_version, 0, 0));
    char data_text[40] = {};
    std::snprintf(data_text, sizeof data_text, "%02X%030X", d.index, 0x5A);
    note("WriteMIFS", TOBLIX_EXPORT(WriteMIFS)(d.RawBlock(), kTransportKey, data_text));
    std::array<std::uint8_t, 20> block{};
    const std::int32_t read = TOBLIX_EXPORT(ReadMIFS)(d.RawBlock(), kTransportKey, block.data());
    note("ReadMIFS", read, std::to_string(block[0]) + "," + std::to_string(block[15]));
  }

  char xorss[64] = {};
  const std::int32_t xorss_result = TOBLIX_EXPORT(XORSS)("12AB", "FF00", xorss);
  note("XORSS", xorss_result, Text(xorss));
  char check[16] = "0102";
  const std::int32_t check_result = TOBLIX_EXPORT(XORDataCheck)(check);
  note("XORDataCheck", check_result, Text(check));
  note("HexToDec", TOBLIX_EXPORT(HexToDec)("1A2B"));
  note("NumberAnd", TOBLIX_EXPORT(NumberAnd)(d.index, 6));
  char code[16] = {};
  const std::uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, static_cast<std::uint8_t>(d.index)};
  const std::int32_t code_result = TOBLIX_EXPORT(CalCryption)("ROOM0101", code, data);
  note("CalCryption", code_result, Text(code));
  note("AppendTex", TOBLIX_EXPORT(AppendTex)(d.log_file.c_str(), "made one card\n"));
  return out;
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(SharedLibrary(), nullptr) << SharedLibraryPath() << ": " << ::dlerror();
    UnmapAllPorts();
    for (int e = 0; e < kEncoders; ++e) {
      encoders_.push_back(std::make_unique<SimulatedEncoder>());
      encoders_.back()->server.InsertCard(
          sim::CardModel(sim::CardModel::Size::k1K, {0x10, 0x20, 0x30, static_cast<std::uint8_t>(e)}));
      MapPort(kFirstPort + e, encoders_.back()->Path());
    }
    char folder[] = "/tmp/toblix-threads-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    for (int t = 0; t < kThreads; ++t) {
      desks_.push_back({t, kFirstPort + t / 2, t % 2, folder_ + "/desk" + std::to_string(t) + ".log"});
    }
  }
  void TearDown() override {
    for (const Desk& d : desks_) ::unlink(d.log_file.c_str());
    ::rmdir(folder_.c_str());
  }

  std::vector<std::unique_ptr<SimulatedEncoder>> encoders_;
  std::vector<Desk> desks_;
  std::string folder_;
};

TEST_F(Threads, EightThreadsCallEveryExportAtOnce) {
  // Alone first: the sectors get formatted in the first round, and the
  // second is what every later round must give.
  std::vector<std::vector<std::string>> alone;
  for (const Desk& d : desks_) {
    Round(d);
    alone.push_back(Round(d));
    // A round that fails on its own proves nothing by repeating: every call
    // that talks to the encoder succeeded (the sector already formatted).
    for (const std::string& line : alone.back()) {
      const std::string name = line.substr(0, line.find('='));
      const std::int32_t result = std::stoi(line.substr(line.find('=') + 1));
      if (name == "LinkEncoder" || name == "LinkEncoder(raw)") {
        EXPECT_EQ(result, d.port) << line;
      } else if (name == "FormatNewCard") {
        EXPECT_EQ(result, kAlreadyFormatted) << line;
      } else if (name != "LinkDataRegister" && name != "InstallationCard2" && name != "HexToDec" &&
                 name != "NumberAnd") {
        EXPECT_EQ(result, 0) << "desk " << d.index << ": " << line;
      }
      if (name == "ReadMessage") {
        EXPECT_EQ(line.find("=0 " + std::to_string(d.CardNumber()) + ","), 11U) << line;
      }
    }
  }

  const int descriptors = OpenDescriptors();
  std::vector<std::vector<std::vector<std::string>>> together(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();  // all start at once
      for (int r = 0; r < kRounds; ++r) together[t].push_back(Round(desks_[t]));
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_EQ(together[t][r], alone[t]) << "desk " << t << ", round " << r;
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
  // Every encoder saw only its own two desks' cards.
  for (int e = 0; e < kEncoders; ++e) {
    for (const auto& request : encoders_[e]->server.History()) {
      if (request.command != 0x94 || request.payload.size() < 3 + 16) continue;
      const int block = request.payload[0];
      if (block != 24 && block != 28) continue;  // the raw writes carry their desk in byte 0
      const int desk = request.payload[3];
      EXPECT_EQ(desk / 2, e) << "desk " << desk << "'s raw write reached encoder " << e;
    }
  }
}

}  // namespace
}  // namespace toblix::testing
