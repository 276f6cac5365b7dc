/*
 * The room list is built first, because its refusal ends the build and its block count sizes the
 * card; header, date field and list then go into one image.
 */
#include "cards/key_card.h"

#include <algorithm>

#include "cards/date_field.h"
#include "cards/room_list.h"

namespace toblix {

CardBuild BuildKeyCard(const KeyCardArguments& a) noexcept {
  const RoomList list = BuildRoomList({a.rooms, a.list_mode, a.level, a.record_count, a.first_block});
  if (list.refusal != kOk) return CardBuild::Refuse(list.refusal);

  CardHeader header = CommonHeader(a.header);
  // List mode 4 is stored as list mode 0.
  header.card_type =
      static_cast<std::uint8_t>((a.list_mode & 3) * 64 + (a.option1 ? 2 : 0) + (a.option0 ? 1 : 0));
  // Date mode 2, level 12 (code 6) and mode bits 1 give 64 + 24 + 1 = 89.
  header.mode_byte =
      static_cast<std::uint8_t>((a.date_mode & 7) * 32 + (ToLevelCode(a.level) & 7) * 4 + (a.mode_bits & 3));
  header.type_byte = a.type_byte;
  BuildDateField({a.date, a.time, a.second_date, a.second_time, a.extra1, a.extra2, a.extra3}, a.date_mode,
                 header.date_field);

  CardBuild build;
  WriteCardHeader(header, build.image);
  build.block_count = list.block_count;
  // The room left after offset 18: 14 bytes on two blocks, 30 on three.
  const std::size_t list_bytes = static_cast<std::size_t>(list.block_count) * 16 - kRoomListOffset;
  std::copy_n(list.bytes.begin(), std::min(list_bytes, list.bytes.size()),
              build.image.begin() + kRoomListOffset);
  return build;
}

}  // namespace toblix
