// Every exported operation that talks to the encoder, against every fault the
// simulator can make, at every exchange of the operation: the exact result,
// and the card as the failure leaves it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "link/card_commands.h"
#include "link/device_commands.h"
#include "link/reading_exports.h"
#include "lock.h"

namespace toblix::testing {
namespace {

using Kind = sim::Fault::Kind;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kRefusal = 146;  // a status byte the encoder may send
// A reply of the header and its check value alone: FF 03 80 31 85 51, so
// status 0x85 and length 0x51 as the record reads it.
constexpr std::uint8_t kHeaderOnlyStatus = 0x85;
constexpr std::int32_t kFirstBlock = 4;
constexpr std::int32_t kRegisterHeader = 8;

// What one failing exchange gives the routine that made it.
ResultCode ExchangeCode(Kind kind) {
  switch (kind) {
    case Kind::kStatus: return kRefusal;
    case Kind::kHeaderOnly: return kHeaderOnlyStatus;
    case Kind::kWrongCheck:
    case Kind::kLoneEscape: return kBadCheck;
    case Kind::kBadHeader:
    case Kind::kOversize: return kBadHeader;
    case Kind::kNoReply:
    case Kind::kCutReply:
    case Kind::kHangUp: return kTimeout;
    default: return kOk;
  }
}

// The encoder answered, and refused.
bool Refusal(Kind kind) {
  return kind == Kind::kStatus || kind == Kind::kHeaderOnly;
}

bool Harmless(Kind kind) {
  return kind == Kind::kNoise || kind == Kind::kDelay;
}

// How an operation answers a fault at one of its exchanges.
enum class Shape {
  kCardWriter,  // WriteBlocks then end of operation: 223 / 212 / 0
  kRawWriter,   // block writes whose own code comes back, then end of operation
  kRawReader,   // one block read, its code back
  kCardReader,  // block reads, their code back, no outputs
  kFormat,      // read with the system key, read with the card key, trailer write, end of operation
  kEventLog,    // header, register block, scan, end of operation
  kLink,        // probe, end of operation, version
  kVersion,     // one version read, its status mapped
};

struct Operation {
  const char* name;
  Shape shape;
  bool diversify;
  std::function<std::int32_t()> run;
  std::function<void(sim::ProtocolServer&)> prepare =
      nullptr;  // the card it needs, before the exchanges counted
};

std::int32_t Key(const char* rooms, std::int32_t diversify) {
  return TOBLIX_EXPORT(KeyCard)(ReadingFixture::kEncoderPort, 4242, kFirstBlock, diversify, kTransportKey,
                                "1A2B", 0, "ABCDEF12", rooms, "", "", "09-12-31", "14:30:58", 2, 0, 0, 1, 0,
                                0, 0, 0, 0, 0, 0, 7);
}

std::int32_t ReadMessageNow(std::int32_t diversify) {
  std::int32_t card_number = kSentinel, level = kSentinel;
  std::array<char, 16> code16{}, date{};
  code16.fill(kSentinelByte);
  date.fill(kSentinelByte);
  const std::int32_t result =
      TOBLIX_EXPORT(ReadMessage)(ReadingFixture::kEncoderPort, kFirstBlock, diversify, &card_number, 0,
                                 &level, kTransportKey, code16.data(), 0, date.data());
  if (result != kOk) {
    // On any failure nothing is written.
    EXPECT_EQ(card_number, kSentinel);
    EXPECT_EQ(level, kSentinel);
    EXPECT_EQ(code16[0], kSentinelByte);
    EXPECT_EQ(date[0], kSentinelByte);
  }
  return result;
}

std::int32_t ReadRecordNow() {
  std::int32_t info_word = 0, count = 0, listed = 0, status_bits = 0, info_read = 0;
  std::array<char, 16> code16{}, rooms{};
  std::array<char, 512> list{};
  return TOBLIX_EXPORT(ReadRecord)(ReadingFixture::kEncoderPort, kRegisterHeader, 0, &info_word, &count,
                                   &listed, &status_bits, &info_read, kTransportKey, code16.data(),
                                   rooms.data(), list.data());
}

void IssueKeyCard(sim::ProtocolServer&) {
  ASSERT_EQ(Key("00010200305", 0), kOk);
}

// Sector 1 keyed with the transport key diversified by the card's serial.
void DiversifySectorOne(sim::ProtocolServer&) {
  ASSERT_EQ(TOBLIX_EXPORT(FormatNewCard)(0, 0, 1, 0, kTransportKey, kTransportKey, 0, 1, 0,
                                         ReadingFixture::kEncoderPort),
            kOk);
}

void IssueDiversifiedKeyCard(sim::ProtocolServer& server) {
  DiversifySectorOne(server);
  ASSERT_EQ(Key("00010200305", 1), kOk);
}

void IssueDataRegister(sim::ProtocolServer& server) {
  ASSERT_EQ(TOBLIX_EXPORT(FormatDataRegister)(ReadingFixture::kEncoderPort, 1, kRegisterHeader, 0,
                                              kTransportKey, "1A2B", 0, "ABCDEF12", "", "", 1, 0, 0, 0, 0, 0),
            kOk);
  const auto events = sim::SyntheticLockEvents(6);
  const int logged = server.WithCard([&](sim::CardModel* card) {
    return sim::LockLogEvents(*card, kRegisterHeader, {0x1A2B, 0x0305, 0, 0}, events);
  });
  ASSERT_EQ(logged, 6);
}

// ReadMIFS and WriteMIFS use the port the link holds.
void LinkTheLibrary(sim::ProtocolServer&) {
  char version[16] = {};
  ASSERT_EQ(TOBLIX_EXPORT(LinkEncoder)(1, 0, 0, ReadingFixture::kEncoderPort, 0, 0, 0, version, 0, 0),
            ReadingFixture::kEncoderPort);
}

const std::vector<Operation>& Operations() {
  constexpr std::int32_t p = ReadingFixture::kEncoderPort;
  static const std::vector<Operation> operations = {
      {"KeyCard", Shape::kCardWriter, false, [] { return Key("00010200305", 0); }},
      {"KeyCardDiversified", Shape::kCardWriter, true, [] { return Key("00010200305", 1); },
       DiversifySectorOne},
      {"ClearCard", Shape::kCardWriter, false,
       [] {
         return TOBLIX_EXPORT(ClearCard)(p, 1, kFirstBlock, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                         "09-12-31", "14:30:58", 1, 0, 0);
       }},
      {"CheckoutCard", Shape::kCardWriter, false,
       [] {
         return TOBLIX_EXPORT(CheckoutCard)(p, 1, kFirstBlock, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                            "09-12-31", "14:30:58", 1, 0, 0);
       }},
      {"StopCard", Shape::kCardWriter, false,
       [] {
         return TOBLIX_EXPORT(StopCard)(p, 1, kFirstBlock, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                        "09-12-31", "14:30:58", 1, 0, 3);
       }},
      {"BlacklistCard", Shape::kCardWriter, false,
       [] {
         return TOBLIX_EXPORT(BlacklistCard)(p, 1, kFirstBlock, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                             "09-12-31", "14:30:58", 1, 0, 9, 1);
       }},
      {"CipherCard", Shape::kCardWriter, false,
       [] {
         return TOBLIX_EXPORT(CipherCard)(p, 1, kFirstBlock, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                          "00010200305", "09-12-31", "14:30:58", 1);
       }},
      {"DelCard", Shape::kCardWriter, false,
       [] {
         return TOBLIX_EXPORT(DelCard)(p, 0, kFirstBlock, 0, kTransportKey, "1A2B", 0, "09-12-31",
                                       "14:30:58");
       }},
      {"ClockCard", Shape::kCardWriter, false,
       [] {
         return TOBLIX_EXPORT(ClockCard)(p, 1, kFirstBlock, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                         "09-12-31", "14:30:58", 1, 0);
       }},
      {"FormatDataRegister", Shape::kCardWriter, false,
       [] {
         return TOBLIX_EXPORT(FormatDataRegister)(p, 1, kFirstBlock, 0, kTransportKey, "1A2B", 0, "ABCDEF12",
                                                  "", "", 1, 0, 0, 0, 0, 0);
       }},
      {"InstallationCard", Shape::kRawWriter, false,
       [] {
         return TOBLIX_EXPORT(InstallationCard)(p, 7, 1, "A0A1A2A3A4A5", "0102", 0, "01", "02", "03", "04",
                                                "05", "06", "07", "08", "09-12-31", "14:30:58", 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
       }},
      {"WriteMIFS", Shape::kRawWriter, false,
       [] {
         return TOBLIX_EXPORT(WriteMIFS)(kFirstBlock, kTransportKey, "00112233445566778899AABBCCDDEEFF");
       },
       LinkTheLibrary},
      {"ReadMIFS", Shape::kRawReader, false,
       [] {
         std::array<std::uint8_t, 24> data{};
         return TOBLIX_EXPORT(ReadMIFS)(kFirstBlock, kTransportKey, data.data());
       },
       LinkTheLibrary},
      {"FormatNewCard", Shape::kFormat, false,
       [] { return TOBLIX_EXPORT(FormatNewCard)(0, 0, 0, 0, "A0A1A2A3A4A5", kTransportKey, 0, 1, 0, p); }},
      {"ReadMessage", Shape::kCardReader, false, [] { return ReadMessageNow(0); }, IssueKeyCard},
      {"ReadMessageDiversified", Shape::kCardReader, true, [] { return ReadMessageNow(1); },
       IssueDiversifiedKeyCard},
      {"ReadRecord", Shape::kEventLog, false, [] { return ReadRecordNow(); }, IssueDataRegister},
      {"LinkEncoder", Shape::kLink, false,
       [] {
         char version[16] = "untouched";
         return TOBLIX_EXPORT(LinkEncoder)(1, 0, 0, p, 0, 0, 0, version, 0, 0);
       }},
      {"GetEquipmentVersion", Shape::kVersion, false,
       [] {
         char version[16] = {};
         return TOBLIX_EXPORT(GetEquipmentVersion)(0, version);
       },
       LinkTheLibrary},
  };
  return operations;
}

// The result an operation gives for a fault at exchange k of its clean run.
std::int32_t Expected(const Operation& op, const std::vector<sim::RequestRecord>& clean, std::size_t k,
                      Kind kind) {
  const std::uint8_t command = clean[k].command;
  const bool last = k + 1 == clean.size();
  if (Harmless(kind)) return op.shape == Shape::kLink ? ReadingFixture::kEncoderPort : kOk;
  if (command == kCommandCardSerial) return kSerialReadFailed;
  switch (op.shape) {
    case Shape::kCardWriter: return command == kCommandEndOperation ? kOk : kBlockWriteFailed;
    case Shape::kRawWriter: return command == kCommandEndOperation ? kOk : ExchangeCode(kind);
    case Shape::kRawReader:
    case Shape::kCardReader: return ExchangeCode(kind);
    case Shape::kFormat:
      // A failed read with the system key only means the sector is not formatted yet.
      if (k == 0) return kind == Kind::kHangUp ? kCardKeyRefused : kOk;
      if (k == 1) return kCardKeyRefused;
      if (k == 2) return kTrailerWriteFailed;
      return kOk;
    case Shape::kEventLog:
      if (k < 2) return ExchangeCode(kind);  // the header and the register block
      if (last) return kOk;                  // the end of operation's own result is not examined
      // A block the card refuses is stepped over; a lost link ends the scan,
      // which matters only when the records read fall short of the count.
      if (Refusal(kind)) return kOk;
      return k == 2 ? ExchangeCode(kind) : kOk;
    case Shape::kLink: return k == 0 ? -1 : ReadingFixture::kEncoderPort;
    case Shape::kVersion: return Refusal(kind) ? MapDeviceStatus(ExchangeCode(kind)) : ExchangeCode(kind);
  }
  return kOk;
}

// The test names carry the operation; this keeps its bytes out of them.
[[maybe_unused]] void PrintTo(const Operation& op, std::ostream* os) {
  *os << op.name;
}

class FaultMatrix : public ReadingFixture, public ::testing::WithParamInterface<Operation> {
 protected:
  // A fresh encoder with a fresh card, the operation's card prepared on it.
  void Fresh() {
    encoder_ = std::make_unique<SimulatedEncoder>();
    Server().InsertCard(sim::CardModel(sim::CardModel::Size::k1K, kUid));
    MapPort(kPort, encoder_->Path());
    // A new line: nothing of the last run's faults is owed to it.
    CurrentLink() = LinkState{};
    CurrentLink().port_number = kPort;
    if (GetParam().prepare) GetParam().prepare(Server());
    Server().ClearHistory();
  }

  Bytes Card() {
    return Server().WithCard([](sim::CardModel* card) { return card->Dump(); });
  }

  // The clean run: its exchanges and the card it leaves.
  void CleanRun() {
    Fresh();
    before_ = Card();
    ASSERT_EQ(GetParam().run(), GetParam().shape == Shape::kLink ? kPort : kOk);
    clean_ = Server().History();
    after_ = Card();
    ASSERT_FALSE(clean_.empty());
  }

  // Lets k requests through, then the fault.
  void FaultAt(std::size_t k, sim::Fault fault) {
    for (std::size_t i = 0; i < k; ++i) Server().QueueFault({Kind::kDelay, 0, 0});
    Server().QueueFault(fault);
  }

  // Blocks written before the failing exchange hold what the clean run wrote;
  // blocks written after it are untouched; end of operation only after success.
  void CheckCard(std::size_t k, std::int32_t result, const std::string& where) {
    const Bytes card = Card();
    const bool success = result == kOk || (GetParam().shape == Shape::kLink && result == kPort);
    if (success) {
      EXPECT_EQ(card, after_) << where << ": the card differs from a clean run's";
      return;
    }
    for (std::size_t i = 0; i < clean_.size(); ++i) {
      if (clean_[i].command != kCommandWriteBlock || i == k) continue;
      const std::size_t at = clean_[i].payload.at(0) * std::size_t{16};
      const Bytes& expected = i < k ? after_ : before_;
      EXPECT_TRUE(std::equal(card.begin() + static_cast<std::ptrdiff_t>(at),
                             card.begin() + static_cast<std::ptrdiff_t>(at + 16),
                             expected.begin() + static_cast<std::ptrdiff_t>(at)))
          << where << ": block " << at / 16 << (i < k ? " lost its write" : " written after the failure");
    }
    const auto history = Server().History();
    const bool ended = std::any_of(history.begin(), history.end(),
                                   [](const auto& r) { return r.command == kCommandEndOperation; });
    EXPECT_FALSE(ended && GetParam().shape != Shape::kLink) << where << ": end of operation after a failure";
  }

  // This run's simulator, and no other, saw the exchanges: the fault fired
  // on exchange k, and every request was one of the clean run's, in its
  // order. A run that succeeds made all of them, unless its line hung up
  // where a failure is absorbed; after a hang-up it made none.
  void CheckExchanges(std::size_t k, Kind kind, std::int32_t result, const std::string& where) {
    const auto history = Server().History();
    EXPECT_TRUE(Server().PendingFaults().empty()) << where << ": the fault never fired";
    EXPECT_GE(history.size(), k + 1) << where;
    EXPECT_LE(history.size(), clean_.size()) << where;
    for (std::size_t i = 0; i < std::min(history.size(), clean_.size()); ++i) {
      EXPECT_TRUE(history[i].command == clean_[i].command && history[i].payload == clean_[i].payload)
          << where << ": exchange " << i << " is not the clean run's";
    }
    const bool success = result == kOk || (GetParam().shape == Shape::kLink && result == kPort);
    if (kind != Kind::kHangUp && success) {
      EXPECT_EQ(history.size(), clean_.size()) << where;
    }
    if (kind == Kind::kHangUp) {
      EXPECT_EQ(history.size(), k + 1) << where << ": an exchange after the hang-up";
    }
  }

  void Run(std::size_t k, sim::Fault fault, std::int32_t expected, const std::string& where) {
    Fresh();
    FaultAt(k, fault);
    const std::int32_t result = GetParam().run();
    EXPECT_EQ(result, expected) << where;
    CheckCard(k, result, where);
    CheckExchanges(k, fault.kind, result, where);
  }

  std::vector<std::size_t> Exchanges() const {
    if (GetParam().shape != Shape::kEventLog) {
      std::vector<std::size_t> all(clean_.size());
      for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
      return all;
    }
    // Header, register block, first and last scan block, end of operation.
    return {0, 1, 2, clean_.size() - 2, clean_.size() - 1};
  }

  Bytes before_, after_;
  std::vector<sim::RequestRecord> clean_;
};

std::string Where(const char* fault, std::size_t k, const std::vector<sim::RequestRecord>& clean) {
  return std::string(fault) + " at exchange " + std::to_string(k) + " (command " +
         std::to_string(clean[k].command) + ")";
}

TEST_P(FaultMatrix, WireFaultsAtEveryExchange) {
  CleanRun();
  const struct {
    const char* name;
    sim::Fault fault;
  } faults[] = {
      {"status byte", {Kind::kStatus, kRefusal, 0}},
      {"wrong check value", {Kind::kWrongCheck, 0, 0}},
      {"bad header", {Kind::kBadHeader, 0, 0}},
      {"lone escape", {Kind::kLoneEscape, 0, 0}},
      {"oversize reply", {Kind::kOversize, 0, 0}},
      {"noise", {Kind::kNoise, 50, 0}},
      {"pty closing", {Kind::kHangUp, 0, 0}},
      {"header and check value only", {Kind::kHeaderOnly, 0, 0}},
  };
  for (std::size_t k : Exchanges()) {
    for (const auto& f : faults) {
      const std::string where = Where(f.name, k, clean_);
      Run(k, f.fault, Expected(GetParam(), clean_, k, f.fault.kind), where);
    }
  }
}

// A fault that costs a read time-out, once per operation, at its first exchange.
TEST_P(FaultMatrix, TimeoutFaultsAtTheFirstExchange) {
  CleanRun();
  for (const auto& [name, kind] :
       {std::pair{"no reply", Kind::kNoReply}, std::pair{"cut reply", Kind::kCutReply}}) {
    Run(0, {kind, 0, 0}, Expected(GetParam(), clean_, 0, kind), Where(name, 0, clean_));
  }
}

// The port gone or held by another program before the operation starts.
TEST_P(FaultMatrix, PortMissingOrBusy) {
  CleanRun();
  const std::int32_t expected = [&]() -> std::int32_t {
    switch (GetParam().shape) {
      case Shape::kCardWriter: return GetParam().diversify ? kSerialReadFailed : kBlockWriteFailed;
      case Shape::kFormat: return kCardKeyRefused;
      case Shape::kLink: return -1;
      case Shape::kCardReader: return GetParam().diversify ? kSerialReadFailed : kPortOpenFailed;
      default: return kPortOpenFailed;
    }
  }();
  Fresh();
  MapPort(kPort, "/nonexistent/toblix-port");
  EXPECT_EQ(GetParam().run(), expected) << "port missing";
  EXPECT_TRUE(Server().History().empty());
  EXPECT_EQ(Card(), before_);

  Fresh();
  const int holder = ::open(encoder_->Path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(GetParam().run(), expected) << "port busy";
  ::close(holder);
  EXPECT_TRUE(Server().History().empty());
  EXPECT_EQ(Card(), before_);
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultMatrix, ::testing::ValuesIn(Operations()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace toblix::testing
