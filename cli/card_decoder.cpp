#include "card_decoder.h"

#include <algorithm>
#include <cstdio>

#include "cards/codecs.h"
#include "rooms.h"

namespace toblix::cli {
namespace {

using Bytes = std::span<const std::uint8_t>;

int Byte(Bytes b, std::size_t i) {
  return i < b.size() ? b[i] : 0;
}
std::uint16_t Little16(Bytes b, std::size_t i) {
  return static_cast<std::uint16_t>(Byte(b, i) | (Byte(b, i + 1) << 8));
}
std::uint32_t Big(Bytes b, std::size_t i, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < count; ++k) value = (value << 8) | static_cast<std::uint32_t>(Byte(b, i + k));
  return value;
}
bool AllZero(Bytes b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (Byte(b, i) != 0) return false;
  }
  return true;
}
// The clock numbers are written as hexadecimal pieces: 58 seconds is 0x58.
int FromBcd(int byte) {
  return (byte >> 4) * 10 + (byte & 0x0F);
}

struct FamilyName {
  CardFamily family;
  const char* word;
  const char* title;
};
constexpr std::array<FamilyName, 12> kFamilies{{
    {CardFamily::kGuest, "guest", "Guest card"},
    {CardFamily::kClear, "clear", "Clear card"},
    {CardFamily::kCheckout, "checkout", "Checkout card"},
    {CardFamily::kStop, "stop", "Stop card"},
    {CardFamily::kBlacklist, "blacklist", "Blacklist card"},
    {CardFamily::kCipher, "cipher", "Cipher card"},
    {CardFamily::kDelete, "delete", "Delete card"},
    {CardFamily::kInstallation, "installation", "Installation card"},
    {CardFamily::kClock, "clock", "Clock card"},
    {CardFamily::kDataRegister, "data_register", "Data-register card"},
    {CardFamily::kBlank, "blank", "Blank card"},
    {CardFamily::kUnknown, "unknown", "Card of no known family"},
}};

// Bits 2-0 of a service card type (bit 5 set): the family of each kind.
constexpr std::array<CardFamily, 8> kServiceKinds{
    CardFamily::kCipher, CardFamily::kClock,   CardFamily::kStop,      CardFamily::kDataRegister,
    CardFamily::kClear,  CardFamily::kUnknown, CardFamily::kBlacklist, CardFamily::kCheckout,
};

bool IsGuestType(int card_type) {
  return (card_type & 0x3C) == 0;
}

// A delete card has card type and mode byte 0, unpacked date numbers in
// bytes 8-13 and zeros after them. A guest card of the same two bytes holds
// a packed date there, whose first byte (twice the year) passes 12 from 2007
// on, and a room or Code24 after it.
bool LooksDeleted(Bytes b) {
  return Byte(b, 2) == 0 && Byte(b, 3) == 0 && Byte(b, 8) <= 99 && Byte(b, 9) >= 1 && Byte(b, 9) <= 12 &&
         Byte(b, 10) >= 1 && Byte(b, 10) <= 31 && Byte(b, 11) <= 23 && Byte(b, 12) <= 59 &&
         Byte(b, 13) <= 59 && AllZero(b, 15, 32);
}

CardFamily FamilyOf(Bytes b) {
  if (AllZero(b, 0, 32)) return CardFamily::kBlank;
  const int type = Byte(b, 2);
  if ((type & 0x20) != 0) {
    if ((type & 0x18) != 0) return CardFamily::kUnknown;
    const CardFamily family = kServiceKinds[static_cast<std::size_t>(type & 7)];
    // Only the cipher card carries a list mode in bits 7-6.
    return (type & 0xC0) != 0 && family != CardFamily::kCipher ? CardFamily::kUnknown : family;
  }
  if (!IsGuestType(type)) return CardFamily::kUnknown;
  return LooksDeleted(b) ? CardFamily::kDelete : CardFamily::kGuest;
}

CardDateTime Unpacked(Bytes b, std::size_t at, int kept) {
  std::array<std::uint8_t, 4> packed{};
  for (int i = 0; i < kept; ++i)
    packed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Byte(b, at + i));
  const DateTimeNumbers n = UnpackDateTime(packed);
  CardDateTime date{2000 + n.year, n.month, n.day, std::nullopt, std::nullopt, std::nullopt};
  if (kept >= 3) {
    date.hour = n.hour;
    date.minute = n.minute;  // of three bytes: the minute's upper three bits
  }
  if (kept == 4) date.second = n.second;
  return date;
}

void DecodeDateField(DecodedCard& card, Bytes b) {
  switch (card.date_mode) {
    case 0: card.date = Unpacked(b, 9, 4); break;
    case 1:
      card.date = Unpacked(b, 9, 2);
      card.date_bytes = std::array<int, 3>{~Byte(b, 11) & 0xFF, ~Byte(b, 12) & 0xFF, ~Byte(b, 13) & 0xFF};
      break;
    case 2:
      card.date = Unpacked(b, 9, 3);
      card.second_date = Unpacked(b, 12, 3);
      break;
    default: break;  // 5: the clock card's own layout; 3, 4, 6, 7: no date
  }
}

// Entries of 3 bytes from byte 18; a continuation link (bytes 45-46 zero,
// 47 a block) leaves nine on the card. An all-zero entry ends the list.
template <typename Add>
void ListEntries(DecodedCard& card, Bytes b, Add add) {
  std::size_t entries = 10;
  if (Byte(b, 45) == 0 && Byte(b, 46) == 0 && Byte(b, 47) != 0) {
    card.continues_at_block = Byte(b, 47);
    entries = 9;
  }
  for (std::size_t k = 0; k < entries; ++k) {
    const std::size_t at = 18 + 3 * k;
    if (AllZero(b, at, at + 3)) break;
    add(Little16(b, at), Byte(b, at + 2));
  }
}

void DecodeRooms(DecodedCard& card, Bytes b) {
  card.list_mode = Byte(b, 2) >> 6;
  switch (card.list_mode) {
    case 0:
      // No room is stored as room code 0 with extra number 0.
      if (Little16(b, 18) == 0 && Byte(b, 20) == 0) {
        card.list_mode = 4;
      } else {
        card.rooms.push_back({Little16(b, 18), Byte(b, 20)});
      }
      break;
    case 1:
      card.ranges.push_back({Little16(b, 18), Little16(b, 20)});
      card.every_room =
          card.level == 0 && card.ranges[0].first == 0 && card.ranges[0].last == kEveryRoomLastCode;
      break;
    case 2:
      ListEntries(card, b, [&](std::uint16_t code, int extra) { card.rooms.push_back({code, extra}); });
      break;
    default:
      ListEntries(card, b, [&](std::uint16_t first, int span) {
        card.ranges.push_back({first, static_cast<std::uint16_t>(first + span)});
      });
      break;
  }
}

}  // namespace

const char* FamilyWord(CardFamily family) {
  for (const auto& f : kFamilies) {
    if (f.family == family) return f.word;
  }
  return "unknown";
}

const char* FamilyTitle(CardFamily family) {
  for (const auto& f : kFamilies) {
    if (f.family == family) return f.title;
  }
  return "Card";
}

std::string CardDateTime::Iso() const {
  std::array<char, 40> text{};
  if (!hour) {
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", year, month, day);
  } else if (!second) {
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d", year, month, day, *hour,
                  minute.value_or(0));
  } else {
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, *hour,
                  minute.value_or(0), *second);
  }
  return text.data();
}

std::string CardDateTime::Text() const {
  std::string text = Iso();
  std::replace(text.begin(), text.end(), 'T', ' ');
  return text;
}

Room RoomEntry::room() const {
  Room r = RoomOfCode(code);
  r.extra = extra;
  return r;
}

std::vector<int> CardBlocks(int first_block, int count) {
  std::vector<int> blocks;
  for (int block = first_block; block < 256 && static_cast<int>(blocks.size()) < count; ++block) {
    if (!IsTrailer(block)) blocks.push_back(block);
  }
  return blocks;
}

int BlocksOfCard(std::span<const std::uint8_t, 32> first_two) {
  const Bytes b(first_two);
  switch (FamilyOf(b)) {
    case CardFamily::kGuest: return (Byte(b, 2) >> 6) >= 2 ? 3 : 2;
    case CardFamily::kCipher:
    case CardFamily::kDelete: return 3;
    default: return 2;
  }
}

DecodedCard DecodeHeaderCard(std::span<const std::uint8_t> image, int first_block) {
  const Bytes b = image;
  DecodedCard card;
  card.first_block = first_block;
  card.family = FamilyOf(b);
  card.code16 = Little16(b, 0);
  card.card_type = Byte(b, 2);
  card.mode_byte = Byte(b, 3);
  card.card_number = Big(b, 4, 4);
  card.type_byte = Byte(b, 8);
  card.code24 = Big(b, 15, 3);
  card.level = FromLevelCode((card.mode_byte >> 2) & 7);
  card.date_mode = card.mode_byte >> 5;
  switch (card.family) {
    case CardFamily::kGuest:
      DecodeDateField(card, b);
      DecodeRooms(card, b);
      card.option1 = (card.card_type & 2) != 0;
      card.option0 = (card.card_type & 1) != 0;
      card.mode_bits = card.mode_byte & 3;
      break;
    case CardFamily::kCipher:
      DecodeDateField(card, b);
      DecodeRooms(card, b);
      break;
    case CardFamily::kClear:
    case CardFamily::kCheckout: DecodeDateField(card, b); break;
    case CardFamily::kStop:
      DecodeDateField(card, b);
      card.flag = card.type_byte != 0;
      card.value = Little16(b, 22);
      break;
    case CardFamily::kBlacklist:
      DecodeDateField(card, b);
      card.flag = card.type_byte == 0x55;
      card.value = Big(b, 22, 4);
      break;
    case CardFamily::kClock:
      card.date = CardDateTime{2000 + FromBcd(Byte(b, 14)), FromBcd(Byte(b, 13)), FromBcd(Byte(b, 12)),
                               FromBcd(Byte(b, 11)),        FromBcd(Byte(b, 10)), FromBcd(Byte(b, 9))};
      break;
    case CardFamily::kDataRegister:
      card.register_block = card.type_byte;
      card.word22 = static_cast<int>(Big(b, 22, 2));
      card.half24 = Little16(b, 24);
      break;
    case CardFamily::kDelete:
      card.level = 0;
      card.date_mode = 0;
      card.date =
          CardDateTime{2000 + Byte(b, 8), Byte(b, 9), Byte(b, 10), Byte(b, 11), Byte(b, 12), Byte(b, 13)};
      break;
    default: break;
  }
  return card;
}

bool IsInstallationCard(std::span<const std::uint8_t, 48> image) {
  return image[0] == 0xAA && image[46] == 0 && image[47] == 8;
}

DecodedCard DecodeInstallationCard(std::span<const std::uint8_t, 48> image) {
  const Bytes b(image);
  DecodedCard card;
  card.family = CardFamily::kInstallation;
  card.first_block = 60;
  InstallationFields f;
  f.options = Byte(b, 1) & 0x7F;
  f.value16 = Little16(b, 2);
  for (std::size_t k = 0; k < 8; ++k) f.values[k] = Big(b, 4 + 3 * k, 3);
  f.word28 = Little16(b, 28);
  f.byte30 = Byte(b, 30);
  f.key_present = !AllZero(b, 32, 38);
  f.byte38 = Byte(b, 38);
  f.clock = CardDateTime{2000 + FromBcd(Byte(b, 44)), FromBcd(Byte(b, 43)), FromBcd(Byte(b, 42)),
                         FromBcd(Byte(b, 41)),        FromBcd(Byte(b, 40)), FromBcd(Byte(b, 39))};
  f.weekday = Byte(b, 45) & 7;
  f.clock_flag = (Byte(b, 45) & 0x80) != 0;
  card.installation = f;
  return card;
}

}  // namespace toblix::cli
