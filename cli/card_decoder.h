// What a card holds, decoded from its blocks as the locks read them: the
// family, the rooms and ranges, the dates, the level, the numbers and the
// options. Pure: blocks in, a DecodedCard out. An installation card's key is
// reported as present, never as bytes: nothing here keeps key material.
//
// The header cards (every family but the installation card) begin at a
// first block and step over sector trailers as they were written; the
// installation card lives in blocks 60-62 and opens with the transport key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forms.h"

namespace toblix::cli {

enum class CardFamily {
  kGuest,
  kClear,
  kCheckout,
  kStop,
  kBlacklist,
  kCipher,
  kDelete,
  kInstallation,
  kClock,
  kDataRegister,
  kBlank,    // all zeros where a header would be
  kUnknown,  // a card type no builder writes
};
// "guest", "clear", "checkout", "stop", "blacklist", "cipher", "delete",
// "installation", "clock", "data_register", "blank", "unknown".
const char* FamilyWord(CardFamily family);
// "Guest card", "Clear card", ...
const char* FamilyTitle(CardFamily family);

// A date and time as the card holds it; fields the layout does not keep are
// absent (date mode 1 keeps no time, date mode 2 the minute in steps of 8).
struct CardDateTime {
  int year = 2000;  // 2000 + the card's two-digit year
  int month = 0, day = 0;
  std::optional<int> hour, minute, second;
  bool operator==(const CardDateTime&) const = default;
  // "2025-06-14T12:00:00", "2025-06-14T12:00" or "2025-06-14".
  [[nodiscard]] std::string Iso() const;
  // "2025-06-14 12:00:00", "2025-06-14 12:00" or "2025-06-14".
  [[nodiscard]] std::string Text() const;
};

struct RoomEntry {
  std::uint16_t code = 0;
  int extra = 0;
  [[nodiscard]] Room room() const;  // the room of the code, with the extra number
};
struct RoomRange {
  std::uint16_t first = 0, last = 0;  // codes, both opened
};

// The installation card's fields (blocks 60-62): never its key's bytes.
struct InstallationFields {
  int options = 0;  // the option byte, bits 0-6
  std::uint16_t value16 = 0;
  std::array<std::uint32_t, 8> values{};  // the eight 24-bit values, in card order
  std::uint16_t word28 = 0;
  int byte30 = 0, byte38 = 0;
  bool key_present = false;  // a key in bytes 32-37 (any byte not 0)
  CardDateTime clock;        // the time the locks' clocks are set to
  int weekday = 0;           // 1 Monday .. 7 Sunday
  bool clock_flag = false;
};

struct DecodedCard {
  CardFamily family = CardFamily::kUnknown;
  int first_block = 0;
  std::uint16_t code16 = 0;
  std::uint32_t code24 = 0;
  std::uint32_t card_number = 0;
  int level = 0;  // 0-3, 10-13
  int card_type = 0, mode_byte = 0, type_byte = 0;
  int date_mode = 0;
  // The date field: a guest card's valid-until (and for a stay in date mode 2
  // the second date), the service cards' date, the clock card's clock.
  std::optional<CardDateTime> date, second_date;

  // Guest and cipher cards: the list mode as the card reads (4: no room).
  int list_mode = 0;
  std::vector<RoomEntry> rooms;
  std::vector<RoomRange> ranges;
  bool every_room = false;                // the range 0 to 65000 of level 0
  std::optional<int> continues_at_block;  // a continuation link the card names
  // Guest options.
  bool option0 = false, option1 = false;
  int mode_bits = 0;
  std::optional<std::array<int, 3>> date_bytes;  // date mode 1

  // Service values: stop (16 bits) and blacklist (32 bits) values with the
  // flag of their type byte; the data-register card's register block and
  // its two values.
  std::optional<std::uint32_t> value;
  std::optional<bool> flag;
  std::optional<int> register_block, word22, half24;

  std::optional<InstallationFields> installation;
};

// Blocks a header card fills, stepping over trailers: first, then the next
// data blocks (2 or 3 in all).
std::vector<int> CardBlocks(int first_block, int count);

// How many blocks the card whose first two blocks these are was written
// with: 3 for room lists, range lists, cipher and delete cards, else 2.
int BlocksOfCard(std::span<const std::uint8_t, 32> first_two);

// A header card from its blocks as written (32 or 48 bytes; the third block
// only where BlocksOfCard asks for it).
DecodedCard DecodeHeaderCard(std::span<const std::uint8_t> image, int first_block);

// Whether blocks 60-62 hold an installation card (tag 0xAA, last byte 8).
bool IsInstallationCard(std::span<const std::uint8_t, 48> image);
DecodedCard DecodeInstallationCard(std::span<const std::uint8_t, 48> image);

}  // namespace toblix::cli
