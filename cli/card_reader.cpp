#include "card_reader.h"

#include <toblix.h>

#include <array>
#include <cstdio>

#include "keys/sector_key.h"
#include "listing.h"
#include "rooms.h"

namespace toblix::cli {
namespace {

constexpr const char* kTransportKey = "FFFFFFFFFFFF";
constexpr std::int32_t kAuthFailed = 4;  // the encoder's status: the key does not open the sector

std::int32_t ReadOne(int block, const std::string& key, std::span<std::uint8_t> out) {
  std::array<std::uint8_t, 20> data{};
  const std::int32_t code = ReadMIFS(block, key.c_str(), data.data());
  if (code == TOBLIX_OK) std::copy(data.begin(), data.begin() + 16, out.begin());
  return code;
}

// The key diversified by the card's serial, from block 0 (sector 0 keeps its
// transport key on a prepared card). Empty when block 0 does not open.
std::string DiversifiedKey(const std::string& key, std::int32_t& code) {
  std::array<std::uint8_t, 16> block0{};
  code = ReadOne(0, kTransportKey, block0);
  if (code != TOBLIX_OK) code = ReadOne(0, key, block0);
  if (code != TOBLIX_OK) return {};
  CardSerial serial{block0[0], block0[1], block0[2], block0[3],
                    static_cast<std::uint8_t>(block0[0] ^ block0[1] ^ block0[2] ^ block0[3])};
  SectorKey plain{};
  ParseHexKey(key, plain, 12);
  return HexText(DiversifyKey(plain, serial));
}

std::optional<DecodedCard> InstallationAt60() {
  std::array<std::uint8_t, 48> image{};
  for (int i = 0; i < 3; ++i) {
    if (ReadOne(60 + i, kTransportKey, std::span(image).subspan(static_cast<std::size_t>(16 * i), 16)) !=
        TOBLIX_OK)
      return std::nullopt;
  }
  if (!IsInstallationCard(image)) return std::nullopt;
  return DecodeInstallationCard(image);
}

std::string Hex(std::uint32_t value, int digits) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%0*X", digits, static_cast<unsigned>(value));
  return text.data();
}

std::int64_t Int(std::uint32_t value) {
  return static_cast<std::int64_t>(value);
}

// "room 1-2-003", "rooms 1-2-003, 1-2-004", "every room": what the card opens.
std::string Opens(const DecodedCard& card) {
  if (card.every_room) return "every room";
  std::string text;
  for (const auto& r : card.rooms) text += (text.empty() ? "" : ", ") + RoomName(r.room());
  for (const auto& r : card.ranges) text += (text.empty() ? "" : ", ") + RangeName(r);
  if (text.empty()) return "no room";
  const bool one = card.rooms.size() + card.ranges.size() == 1;
  return (one ? (card.ranges.empty() ? "room " : "rooms ") : "rooms ") + text;
}

void DescribeRooms(const DecodedCard& card, Report& report) {
  report.Field("list_mode", "list mode", static_cast<std::int64_t>(card.list_mode));
  report.Field("every_room", "every room", card.every_room);
  std::vector<std::vector<Scalar>> rooms;
  for (const auto& r : card.rooms) {
    rooms.push_back({RoomName(Room{r.room().building, r.room().floor, r.room().room, 0}),
                     static_cast<std::int64_t>(r.code), static_cast<std::int64_t>(r.extra)});
  }
  report.Table("rooms", "Rooms", {"room", "code", "extra"}, {"room", "code", "extra"}, std::move(rooms));
  std::vector<std::vector<Scalar>> ranges;
  for (const auto& r : card.ranges) {
    ranges.push_back({RoomName(RoomOfCode(r.first)), RoomName(RoomOfCode(r.last)),
                      static_cast<std::int64_t>(r.first), static_cast<std::int64_t>(r.last)});
  }
  report.Table("ranges", "Ranges", {"first", "last", "first_code", "last_code"},
               {"first", "last", "first code", "last code"}, std::move(ranges));
  if (card.continues_at_block) {
    report.Field("continues_at_block", "continued at block",
                 static_cast<std::int64_t>(*card.continues_at_block));
    report.Note("the room list names a continuation at block " + std::to_string(*card.continues_at_block) +
                ": the entries there are not shown");
  }
}

void DescribeInstallation(const InstallationFields& f, Report& report) {
  report.Field("key", "system key", std::string(f.key_present ? "present" : "absent"));
  report.Field("options", "option byte", "0x" + Hex(static_cast<std::uint32_t>(f.options), 2));
  report.Field("value16", "bytes 2-3", Hex(f.value16, 4));
  std::string values;
  for (const auto v : f.values) values += (values.empty() ? "" : ",") + Hex(v, 6);
  report.Field("values", "24-bit values", values);
  report.Field("word28", "bytes 28-29", static_cast<std::int64_t>(f.word28));
  report.Field("byte30", "byte 30", static_cast<std::int64_t>(f.byte30));
  report.Field("byte38", "byte 38", static_cast<std::int64_t>(f.byte38));
  report.Field("clock", "clock", f.clock.Iso());
  report.Field("weekday", "weekday", static_cast<std::int64_t>(f.weekday));
  report.Field("clock_flag", "clock flag", f.clock_flag);
  report.Note(
      "an installation card carries the system key in a form anyone with a card reader can read and "
      "undo: keep it locked away, erase it after use");
}

}  // namespace

std::string RangeName(const RoomRange& range) {
  return RoomName(RoomOfCode(range.first)) + ".." + RoomName(RoomOfCode(range.last));
}

CardReading ReadCard(int first_block, const std::string& key, bool diversify) {
  CardReading reading;
  std::string read_key = key;
  if (diversify) {
    read_key = DiversifiedKey(key, reading.code);
    if (read_key.empty()) {
      reading.failed_block = 0;
      return reading;
    }
  }
  const std::vector<int> blocks = CardBlocks(first_block, 3);
  std::array<std::uint8_t, 48> image{};
  std::size_t read = 0;
  for (const int block : blocks) {
    if (read == 2 && BlocksOfCard(std::span(image).first<32>()) == 2) break;
    reading.code = ReadOne(block, read_key, std::span(image).subspan(16 * read, 16));
    if (reading.code != TOBLIX_OK) {
      reading.failed_block = block;
      break;
    }
    ++read;
  }
  if (read < 2 && blocks.size() >= 2) {
    // The header did not open: an installation card lives elsewhere, with the transport key.
    if (read == 0) {
      if (auto installation = InstallationAt60()) {
        reading.code = TOBLIX_OK;
        reading.failed_block = -1;
        reading.card = std::move(installation);
        return reading;
      }
      reading.not_prepared = reading.code == kAuthFailed;
    }
    return reading;
  }
  if (reading.code != TOBLIX_OK) return reading;
  DecodedCard card = DecodeHeaderCard(std::span(image).first(16 * read), first_block);
  if (card.family == CardFamily::kBlank) {
    if (auto installation = InstallationAt60()) card = std::move(*installation);
  }
  reading.card = std::move(card);
  return reading;
}

void DescribeCard(const DecodedCard& card, Report& report, bool desk) {
  if (card.family == CardFamily::kInstallation) {
    report.Heading("Installation card (blocks 60-62)");
    report.Field("kind", "kind", std::string(FamilyWord(card.family)));
    if (!desk && card.installation) DescribeInstallation(*card.installation, report);
    return;
  }
  const bool guest = card.family == CardFamily::kGuest;
  std::string heading = FamilyTitle(card.family);
  if (guest || card.family == CardFamily::kCipher) heading += ": opens " + Opens(card);
  if (guest && card.date) heading += " until " + card.date->Text();
  report.Heading(heading);
  report.Field("kind", "kind", std::string(FamilyWord(card.family)));
  report.Field("first_block", "first block", static_cast<std::int64_t>(card.first_block));
  if (card.family == CardFamily::kBlank || card.family == CardFamily::kUnknown) {
    report.Field("card_type", "card type", static_cast<std::int64_t>(card.card_type));
    if (card.family == CardFamily::kBlank) report.Note("the card holds nothing from its first block on");
    return;
  }
  report.Field("card_number", "card number", Int(card.card_number));
  if (card.family != CardFamily::kDelete)
    report.Field("level", "level", static_cast<std::int64_t>(card.level));
  report.Field("code16", "Code16", Hex(card.code16, 1));
  if (card.family != CardFamily::kDelete) report.Field("code24", "Code24", Hex(card.code24, 1));
  const char* date_key = guest ? "valid_until" : card.family == CardFamily::kClock ? "clock" : "date";
  const char* date_label = guest ? "valid until" : card.family == CardFamily::kClock ? "clock" : "date";
  if (card.date) report.Field(date_key, date_label, card.date->Iso());
  if (card.second_date) report.Field("second_valid_until", "second date", card.second_date->Iso());
  switch (card.family) {
    case CardFamily::kGuest:
      report.Field("date_mode", "date mode", static_cast<std::int64_t>(card.date_mode));
      DescribeRooms(card, report);
      report.Field("option1", "option bit 1", card.option1);
      report.Field("option0", "option bit 0", card.option0);
      report.Field("mode_bits", "mode bits", static_cast<std::int64_t>(card.mode_bits));
      report.Field("type_byte", "type byte", static_cast<std::int64_t>(card.type_byte));
      if (card.date_bytes) {
        const auto& b = *card.date_bytes;
        report.Field("date_bytes", "date bytes",
                     std::to_string(b[0]) + "," + std::to_string(b[1]) + "," + std::to_string(b[2]));
      }
      break;
    case CardFamily::kCipher: DescribeRooms(card, report); break;
    case CardFamily::kClear:
    case CardFamily::kCheckout:
      report.Field("type_byte", "type byte", static_cast<std::int64_t>(card.type_byte));
      break;
    case CardFamily::kStop:
    case CardFamily::kBlacklist:
      report.Field("value", "value", Int(card.value.value_or(0)));
      report.Field("flag", "flag", card.flag.value_or(false));
      break;
    case CardFamily::kDataRegister:
      report.Field("register_block", "register block",
                   static_cast<std::int64_t>(card.register_block.value_or(0)));
      report.Field("word22", "bytes 22-23", static_cast<std::int64_t>(card.word22.value_or(0)));
      report.Field("half24", "bytes 24-25", static_cast<std::int64_t>(card.half24.value_or(0)));
      break;
    default: break;
  }
}

}  // namespace toblix::cli
