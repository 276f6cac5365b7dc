/*
 * Builds the image of a cipher card from a level, a room text and the common header texts. The
 * level picks a table row, which decides the room entry and the list mode; the room entry is
 * written first, since it can refuse, then the header and the bytes that depend on it.
 */
#include "cards/cipher_card.h"

#include <algorithm>
#include <array>
#include <span>

#include "cards/room_list.h"
#include "cards/service_cards.h"

namespace toblix {
namespace {

enum class CipherEntry { kNoRoom, kOneRoom, kRange };

struct CipherLevel {
  std::int32_t level;
  // Mode 4 times 64 is 256, which the cut to 8 bits drops, so modes 4 and 0 give the same card
  // type.
  std::int32_t list_mode;  // bits 7-6 of the CardType, cut to 8 bits
  CipherEntry entry;
  std::uint16_t span;  // last room = first + span, for a range
};

constexpr std::array<CipherLevel, 8> kCipherLevels{{
    {0, 4, CipherEntry::kNoRoom, 0},
    {1, 1, CipherEntry::kRange, 3200},  // a building
    {2, 1, CipherEntry::kRange, 100},   // a floor
    {3, 0, CipherEntry::kOneRoom, 0},
    {10, 4, CipherEntry::kNoRoom, 0},
    {11, 4, CipherEntry::kNoRoom, 0},
    {12, 4, CipherEntry::kNoRoom, 0},
    {13, 4, CipherEntry::kNoRoom, 0},
}};

// Null means the level has no row, which BuildCipherCard turns into a refusal.
const CipherLevel* FindLevel(std::int32_t level) noexcept {
  for (const auto& entry : kCipherLevels) {
    if (entry.level == level) return &entry;
  }
  return nullptr;
}

// Bytes 18-21; false when the record it must read is refused.
bool BuildRoomEntry(const CipherLevel& level, std::string_view rooms,
                    std::span<std::uint8_t> entry) noexcept {
  RoomRecord record;
  switch (level.entry) {
    // The four bytes keep the zeros of the fresh image.
    case CipherEntry::kNoRoom: return true;
    case CipherEntry::kOneRoom:
      if (!ReadRoomRecord(rooms, 0, RecordGroups::kRoomAndExtra, record)) return false;
      StoreLittleEndian16(entry.subspan(0, 2), RoomCode(record, RoomCodeForm::kPlain));
      entry[2] = static_cast<std::uint8_t>(record.extra);
      return true;
    case CipherEntry::kRange: {
      if (!ReadRoomRecord(rooms, 0, RecordGroups::kRoom, record)) return false;
      const std::uint16_t first = RoomCode(record, RoomCodeForm::kClamped);
      StoreLittleEndian16(entry.subspan(0, 2), first);
      // A floor whose first code is 300 stores 300 and 400, each low byte first.
      StoreLittleEndian16(entry.subspan(2, 2), static_cast<std::uint16_t>(first + level.span));
      return true;
    }
  }
  return false;
}

}  // namespace

CardBuild BuildCipherCard(const CipherCardArguments& a) noexcept {
  const CipherLevel* level = FindLevel(a.level);
  if (level == nullptr) return CardBuild::Refuse(kArgumentsRefused);

  CardBuild build;
  const std::span<std::uint8_t> image(build.image);
  if (!BuildRoomEntry(*level, a.rooms, image.subspan(kRoomListOffset, 4))) {
    return CardBuild::Refuse(kArgumentsRefused);
  }
  const auto code = static_cast<std::uint8_t>(ToLevelCode(a.level));
  CardHeader header = ServiceHeader(ServiceKind::kCipher, a.header, a.date, a.time, a.level);
  // Replaces the card type for list mode 0: 0x20 stays 0x20 for modes 0 and 4 and becomes 0x60 for
  // mode 1.
  header.card_type =
      static_cast<std::uint8_t>(CardTypeOf(ServiceKind::kCipher).card_type + level->list_mode * 64);
  header.type_byte = static_cast<std::uint8_t>(code * 3);
  // Must come before the copy below, which reads code24 from bytes 15-17 of the image.
  WriteCardHeader(header, build.image);
  // Code24 again, then the level code.
  std::copy_n(image.begin() + 15, 3, image.begin() + 22);
  image[25] = code;
  build.block_count = CardTypeOf(ServiceKind::kCipher).blocks;
  return build;
}

}  // namespace toblix
