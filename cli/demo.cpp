/*
 * Plays a front-desk session through the library's calls against a simulated encoder in the same
 * process, and checks the answers against known values. RunDemo ties a ProtocolServer to a
 * pseudo-terminal, maps the chosen port number to it, and runs Link, GuestCard, ServiceCard and
 * DataRegisterCard in turn. They share one Session, which counts and prints the steps, and one
 * server, whose card is exchanged between the parts. The order matters: Link settles the port, and
 * within a part later steps read what earlier ones wrote. The failure count decides the exit
 * status.
 */
#include "demo.h"

#include <toblix.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>

#include "forms.h"
#include "listing.h"
#include "results.h"
#include "simulator.h"

namespace toblix::cli {
namespace {

constexpr const char* kTransportKey = "FFFFFFFFFFFF";  // the key of every sector of a new card
constexpr const char* kSystemKey = "A1B2C3D4E5F6";     // the hotel's own key, installed by FormatNewCard
// Link compares both version texts exactly, so its steps fail when the library or the simulator
// reports another version.
constexpr const char* kLibraryVersion = "MF1 20.00-090908";
constexpr const char* kEncoderVersion = "57EN1.01";  // the simulator's default version word
constexpr int kGuestSector = 1;
constexpr int kFirstBlock = 4;  // the first block of sector 1
constexpr const char* kWrittenData = "00112233445566778899AABBCCDDEEFF";

using Bytes20 = std::array<std::uint8_t, 20>;

// Drops the last four bytes of the reply, so the block can be compared and printed on its own.
BlockBytes FirstSixteen(const Bytes20& data) {
  BlockBytes block{};
  std::copy_n(data.begin(), block.size(), block.begin());
  return block;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The date a number of days from today, and the time now.
Date DaysFromToday(int days) {
  std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 3600;
  std::tm local{};
  localtime_r(&when, &local);
  // tm_year counts from 1900 and tm_mon from 0, so March 2025 arrives as 125 and 2.
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Prints the session as it goes and keeps the steps for the summary.
class Session {
 public:
  // Keeps a reference to the server, which therefore has to outlive the session.
  Session(bool progress, sim::ProtocolServer& server) : progress_(progress), server_(server) {}

  void Card(const std::string& text) {
    if (progress_) std::cout << "\n" << text << "\n";
  }
  void Say(const std::string& text) {
    if (progress_) std::cout << "      " << text << "\n";
  }
  // One step: what was done, whether it gave what it should, and how.
  bool Step(const std::string& title, bool ok, const std::string& detail) {
    // Counts and stores the step whether or not progress is printed; the JSON report and the final
    // summary depend on that. A failed step does not stop the session, as the return value is left
    // to the caller.
    ++count_;
    if (!ok) ++failed_;
    if (progress_) {
      std::array<char, 16> number{};
      std::snprintf(number.data(), number.size(), "%2d.", count_);
      std::cout << "  " << number.data() << " " << title << ": " << (ok ? "ok" : "FAILED") << "\n";
      if (!detail.empty()) std::cout << "      " << detail << "\n";
    }
    // The four cells follow the column order that RunDemo gives to report.Table; change both
    // together.
    rows_.push_back({static_cast<std::int64_t>(count_), title, ok, detail});
    return ok;
  }

  // Looks at the card inside the simulator, past the library and its keys, which gives comparisons
  // an independent source. With no card inserted the result is a value-initialized block.
  sim::Block Peek(int block) {
    return server_.WithCard([&](sim::CardModel* card) { return card ? card->Peek(block) : sim::Block{}; });
  }

  [[nodiscard]] int Count() const { return count_; }
  [[nodiscard]] int Failed() const { return failed_; }
  // Moves the rows out, so it is meant for one call after the last step; the counters stay valid.
  std::vector<std::vector<Scalar>> TakeRows() { return std::move(rows_); }

 private:
  bool progress_;
  sim::ProtocolServer& server_;
  int count_ = 0;
  int failed_ = 0;
  std::vector<std::vector<Scalar>> rows_;
};

std::string Got(std::int32_t code, ResultSource source = ResultSource::kLibrary) {
  return "result " + DescribeResult(code, source);
}

// For a trailer the comparison starts at byte 6, and the first six bytes read must be zero
// instead: a stored key FFFFFFFFFFFF counts as the same when 000000000000 is read.
bool SameBlock(const BlockBytes& read, const sim::Block& stored, bool trailer) {
  // Key A of a trailer always reads back as zeros.
  for (std::size_t i = trailer ? 6 : 0; i < read.size(); ++i) {
    if (read[i] != stored[i]) return false;
  }
  return !trailer || std::all_of(read.begin(), read.begin() + 6, [](std::uint8_t b) { return b == 0; });
}

void Link(Session& s, int port) {
  std::array<char, 16> version{};
  // The scan begins at port and its bound is port + 1, since the bound itself is excluded: for
  // port 3 the call gets 4.
  const std::int32_t found = LinkEncoder(port + 1, 0, 0, port, 0, 0, 0, version.data(), 0, 0);
  s.Step("LinkEncoder finds the encoder", found == port && std::string(version.data()) == kEncoderVersion,
         "port " + std::to_string(found) + ", encoder version " + Quoted(version.data()));

  std::array<char, 32> library{};
  GetDllVersion(library.data());
  std::array<char, 16> encoder{};
  // No port is named here; the request goes to the one stored last, so this has to follow
  // LinkEncoder.
  const std::int32_t code = GetEquipmentVersion(0, encoder.data());
  s.Step("GetDllVersion and GetEquipmentVersion",
         std::string(library.data()) == kLibraryVersion && code == TOBLIX_OK &&
             std::string(encoder.data()) == kEncoderVersion,
         "library " + Quoted(library.data()) + ", encoder " + Quoted(encoder.data()) + ", " +
             Got(code, ResultSource::kDeviceStatus));
}

// Uses the card that RunDemo inserted. The steps form a chain: without the system key installed
// first, the later calls with that key would be refused.
void GuestCard(Session& s, int port) {
  s.Card("Card 1: a new MIFARE Classic 1K card, UID 04 A1 B2 C3; every sector opens with the transport key");

  std::int32_t code = FormatNewCard(0, 0, 0, 0, kSystemKey, kTransportKey, 0, kGuestSector, 0, port);
  Bytes20 trailer{};
  const std::int32_t opens = ReadMIFS(TrailerOf(kGuestSector), kSystemKey, trailer.data());
  s.Step("FormatNewCard prepares sector 1 with the system key " + std::string(kSystemKey),
         code == TOBLIX_OK && opens == TOBLIX_OK,
         Got(code) + "; the trailer (block 7) now opens with the system key: " +
             Got(opens, ResultSource::kEncoderStatus));

  // The refusal is the expected answer, so TOBLIX_ALREADY_FORMATTED makes the step ok and
  // TOBLIX_OK would fail it.
  code = FormatNewCard(0, 0, 0, 0, kSystemKey, kTransportKey, 0, kGuestSector, 0, port);
  s.Step("FormatNewCard again refuses a prepared card", code == TOBLIX_ALREADY_FORMATTED, Got(code));

  const Room room{1, 2, 3, 5};
  const Date checkout = DaysFromToday(1);
  const std::string date = LibraryDate(checkout);
  const std::string rooms = RoomRecordText(room);
  // The single 1 among the zeros is the record count and must match the one room record in rooms.
  // The empty texts are the second date and time.
  code = KeyCard(port, 1001, kFirstBlock, 0, kSystemKey, "12", 0, "ABC", rooms.c_str(), "", "", date.c_str(),
                 "12:00:00", 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  s.Step("KeyCard issues a guest card", code == TOBLIX_OK,
         "card 1001, room " + RoomName(room) + " (record " + Quoted(rooms) + "), valid to " + date +
             " 12:00, level 0, blocks 4-5; " + Got(code));

  // Starting at -1 keeps an output the library never wrote from passing as the expected level 0.
  std::int32_t card_number = -1, level = -1;
  std::array<char, 16> code16{}, read_date{};
  code = ReadMessage(port, kFirstBlock, 0, &card_number, 0, &level, kSystemKey, code16.data(), 0,
                     read_date.data());
  s.Step("ReadMessage reads it back",
         code == TOBLIX_OK && card_number == 1001 && level == 0 && std::string(code16.data()) == "12" &&
             std::string(read_date.data()) == date,
         "card number " + std::to_string(card_number) + ", level " + std::to_string(level) + ", Code16 " +
             Quoted(code16.data()) + ", date " + Quoted(read_date.data()) + "; " +
             Got(code, ResultSource::kEncoderStatus));

  // Block 5 begins with Code24 (bytes 15-17 of the card straddle the blocks)
  // and then the room entry: room code 103 = ((1-1)*32 + 2-1)*100 + 3, low byte first, and the extra number.
  Bytes20 block5{};
  code = ReadMIFS(kFirstBlock + 1, kSystemKey, block5.data());
  const BlockBytes raw = FirstSixteen(block5);
  // Two of the three Code24 bytes fall in this block, so the room entry starts at index 2: 103 =
  // 0x67 gives 67 00, then 05.
  s.Step("ReadMIFS shows the room entry in block 5",
         code == TOBLIX_OK && SameBlock(raw, s.Peek(kFirstBlock + 1), false) && raw[2] == 0x67 &&
             raw[3] == 0x00 && raw[4] == 0x05,
         DumpLine(kFirstBlock + 1, raw, code == TOBLIX_OK) + "  (67 00 05: room 103, extra number 5)");

  Bytes20 refused{};
  // After FormatNewCard, sector 1 no longer opens with the transport key, so the exact refusal
  // status is the pass condition.
  code = ReadMIFS(kFirstBlock, kTransportKey, refused.data());
  s.Step("ReadMIFS with the transport key is refused", code == sim::kStatusAuthFailed,
         Got(code, ResultSource::kEncoderStatus) +
             " (the simulator's status for a key that does not open the sector)");

  code = WriteMIFS(kFirstBlock + 2, kSystemKey, kWrittenData);
  Bytes20 back{};
  const std::int32_t read = ReadMIFS(kFirstBlock + 2, kSystemKey, back.data());
  const auto expected = ParseHexBytes(kWrittenData, 16);
  // expected is dereferenced without a test because kWrittenData is a constant of 32 valid digits.
  // The comparison covers its 16 bytes and not the four that follow in back.
  s.Step(
      "WriteMIFS writes block 6, ReadMIFS reads it back",
      code == TOBLIX_OK && read == TOBLIX_OK && std::equal(expected->begin(), expected->end(), back.begin()),
      DumpLine(kFirstBlock + 2, FirstSixteen(back), read == TOBLIX_OK));
}

// Puts in a fresh card whose sectors still open with the transport key, so no FormatNewCard step
// is needed before CheckoutCard.
void ServiceCard(Session& s, sim::ProtocolServer& server, int port) {
  s.Card("Card 2: a new card for a checkout card (service cards here keep the transport key)");
  server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, {0x04, 0x22, 0x33, 0x44}));
  const std::string date = LibraryDate(DaysFromToday(0));
  std::int32_t code = CheckoutCard(port, 2002, kFirstBlock, 0, kTransportKey, "12", 0, "ABC", date.c_str(),
                                   "08:00:00", 3, 0, 0);
  s.Step("CheckoutCard issues a checkout card", code == TOBLIX_OK,
         "card 2002, level 3, " + date + "; " + Got(code));

  std::int32_t card_number = -1, level = -1;
  std::array<char, 16> code16{}, read_date{};
  code = ReadMessage(port, kFirstBlock, 0, &card_number, 0, &level, kTransportKey, code16.data(), 0,
                     read_date.data());
  s.Step("ReadMessage reads it back",
         code == TOBLIX_OK && card_number == 2002 && level == 3 && std::string(read_date.data()) == date,
         "card number " + std::to_string(card_number) + ", level " + std::to_string(level) + ", date " +
             Quoted(read_date.data()) + "; " + Got(code, ResultSource::kEncoderStatus));
}

// The numbers start at -1, a value no step expects, so outputs that the call leaves alone fail the
// checks.
struct RecordRead {
  std::int32_t code = -1;
  std::int32_t info_word = -1, count = -1, listed = -1, status_bits = -1, info_read = -1;
  std::string code16, room_count, list;
};

RecordRead ReadEvents(int port) {
  RecordRead r;
  std::array<char, 16> code16{};
  std::array<char, 32> room_count{};
  std::vector<char> list(19 + 30 * 240 + 64, '\0');
  r.code = ReadRecord(port, kFirstBlock, 0, &r.info_word, &r.count, &r.listed, &r.status_bits, &r.info_read,
                      kTransportKey, code16.data(), room_count.data(), list.data());
  r.code16 = code16.data();
  r.room_count = room_count.data();
  r.list = list.data();
  return r;
}

// Reads the log twice, before and after the simulated lock writes to it, so the second result can
// be put down to the three logged events.
void DataRegisterCard(Session& s, sim::ProtocolServer& server, int port) {
  s.Card("Card 3: a new card becomes a data-register card; a lock logs onto it");
  server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, {0x04, 0x55, 0x66, 0x77}));
  std::int32_t code = FormatDataRegister(port, 3003, kFirstBlock, 0, kTransportKey, "12", 0, "ABC", nullptr,
                                         nullptr, 0, 0, 0, 0, 0, 0);
  s.Step("FormatDataRegister writes the header", code == TOBLIX_OK,
         "card 3003, header block 4, register block 6; " + Got(code));

  RecordRead empty = ReadEvents(port);
  s.Step("ReadRecord: no events yet",
         empty.code == TOBLIX_OK && empty.info_read == 1 && empty.count == 0 && empty.listed == 0,
         "count " + std::to_string(empty.count) + ", room and count text " + Quoted(empty.room_count) + "; " +
             Got(empty.code, ResultSource::kEncoderStatus));

  const Room room{1, 2, 3, 0};
  const Date today = DaysFromToday(0);
  const int year = today.year % 100;
  const std::vector<sim::LockEvent> events{
      {1001, year, today.month, today.day, 9, 15, 0},
      {2002, year, today.month, today.day, 10, 2, 30},
      {1001, year, today.month, today.day, 14, 47, 12},
  };
  // These values come back through ReadRecord and are checked below: 0x12 as Code16 "12", room
  // code 103 as the room name, 0x0102 as the info word and 5 as the status bits.
  const sim::LockRegister reg{0x12, static_cast<std::uint16_t>(RoomCode(room)), 0x0102, 5};
  // A missing card gives 0 events, which fails the step instead of following a null pointer.
  const int logged = server.WithCard([&](sim::CardModel* card) {
    return card != nullptr ? sim::LockLogEvents(*card, kFirstBlock, reg, events) : 0;
  });
  s.Step("the lock of room " + RoomName(room) + " logs three events", logged == 3,
         std::to_string(logged) + " events written to the card by the simulated lock");

  RecordRead r = ReadEvents(port);
  const auto listing = ParseEventListing(r.room_count, r.list);
  // The tests run left to right, so listing is dereferenced only when it holds a value, and the
  // equal sizes are what allow the loop to index both lists with i.
  bool same =
      listing.has_value() && listing->room == RoomName(room) && listing->events.size() == events.size();
  for (std::size_t i = 0; same && i < events.size(); ++i) {
    const auto& e = events[i];
    std::array<char, 32> time{};
    // The zero padding matters, as the texts are compared whole: the second event's time has to
    // come out as "10:02:30".
    std::snprintf(time.data(), time.size(), "%02d-%02d-%02d %02d:%02d:%02d", e.year, e.month, e.day, e.hour,
                  e.minute, e.second);
    same = listing->events[i].card_number == e.card_number && listing->events[i].time == time.data();
  }
  s.Step("ReadRecord reads the event log",
         r.code == TOBLIX_OK && r.count == 3 && r.listed == 1 && r.code16 == "12" && r.status_bits == 5 &&
             r.info_word == 0x0102 && same,
         "Code16 " + Quoted(r.code16) + ", room " + (listing ? listing->room : Quoted(r.room_count)) + ", " +
             std::to_string(r.count) + " events; " + Got(r.code, ResultSource::kEncoderStatus));
  if (listing) {
    s.Say("card number   time");
    for (const auto& event : listing->events) {
      std::array<char, 64> line{};
      std::snprintf(line.data(), line.size(), "%-12u  %s", event.card_number, event.time.c_str());
      s.Say(line.data());
    }
  }

  // The whole card as a host reads it: every block opens with the transport key.
  int same_blocks = 0;
  std::vector<std::string> lines;
  // A 1K card has 64 blocks. Lines are kept for the first 16 and printed after the loop, so that
  // they follow the step's own line.
  for (int block = 0; block < 64; ++block) {
    Bytes20 data{};
    const std::int32_t read = ReadMIFS(block, kTransportKey, data.data());
    const BlockBytes bytes = FirstSixteen(data);
    if (read == TOBLIX_OK && SameBlock(bytes, s.Peek(block), IsTrailer(block))) ++same_blocks;
    if (block < 16) lines.push_back(DumpLine(block, bytes, read == TOBLIX_OK));
  }
  s.Step("ReadMIFS dumps the card", same_blocks == 64,
         std::to_string(same_blocks) +
             " of 64 blocks read as the card holds them (key A reads as zeros); sectors 0-3:");
  for (const auto& line : lines) s.Say(line);
}

}  // namespace

Outcome RunDemo(const DemoOptions& options, bool json) {
  // A bad port throws before the simulator is started or the environment changed.
  const int port = Require("--port", options.port, ParsePort(options.port));
  // Running text on standard output would break the JSON document, so json switches it off.
  const bool progress = options.progress && !json;

  sim::ProtocolServer server;
  server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, {0x04, 0xA1, 0xB2, 0xC3}));
  // The server is declared before the endpoint and the session that refer to it, so it is
  // destroyed after them. The endpoint's path is needed for the mapping below, where the chosen
  // port is set after the loop has blanked ports 1 to 64; the other way round its entry would be
  // lost.
  sim::PtyEndpoint endpoint(server);
  // Only the simulator answers in this process: every other port number the
  // library could try is unmapped, so no real serial device is touched.
  for (int n = 1; n <= 64; ++n) ::setenv(("TOBLIX_COM" + std::to_string(n)).c_str(), "", 1);
  ::setenv(("TOBLIX_COM" + std::to_string(port)).c_str(), endpoint.SlavePath().c_str(), 1);

  Session s(progress, server);
  if (progress) {
    std::cout << "toblix demo: a front-desk session against the built-in encoder simulator\n"
              << "  simulator on " << endpoint.SlavePath() << ", mapped as COM" << port << " (TOBLIX_COM"
              << port << "=" << endpoint.SlavePath() << ")\n";
  }
  s.Card("The encoder");
  Link(s, port);
  GuestCard(s, port);
  ServiceCard(s, server, port);
  DataRegisterCard(s, server, port);
  // Has to come after the last library call, as the simulator serves the port through this
  // endpoint.
  endpoint.Stop();

  Report report("demo");
  const int failed = s.Failed();
  const std::string summary =
      failed == 0 ? "demo: all " + std::to_string(s.Count()) + " steps gave the expected result"
                  : "demo: " + std::to_string(failed) + " of " + std::to_string(s.Count()) + " steps FAILED";
  if (json) {
    report.Table("steps", "Steps", {"step", "title", "ok", "detail"}, {"step", "title", "ok", "detail"},
                 s.TakeRows());
    report.Field("failed", "failed", static_cast<std::int64_t>(failed));
  }
  report.Heading((progress ? "\n" : "") + summary);
  return {std::move(report), failed == 0 ? 0 : 1};
}

}  // namespace toblix::cli
