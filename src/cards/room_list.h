// Room texts and room codes, and the room list of the guest card (bytes 18
// onwards) in its five list modes with the continuation link.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "link/result_codes.h"

namespace toblix {

// A room text is a run of 11-character records with no separator.
inline constexpr std::size_t kRoomRecordCharacters = 11;

struct RoomRecord {
  std::int32_t building = 0;
  std::int32_t floor = 0;
  std::int32_t room = 0;
  std::int32_t extra = 0;  // read only where the card stores it
};

enum class RecordGroups { kRoom, kRoomAndExtra };

// Record `index` of the room text: building in characters 3-4, floor 5-6,
// room 7-9, extra number 10-11 (1-based). False when a group it reads lies
// beyond the end of the text or holds anything but the digits 0-9.
bool ReadRoomRecord(std::string_view rooms, std::size_t index, RecordGroups groups,
                    RoomRecord& record) noexcept;

// 32 floors of 100 rooms per building: building 1, floor 1, room 1 is code 1.
// The clamped form counts building, floor and room below 1 as 1.
enum class RoomCodeForm { kPlain, kClamped };
std::uint16_t RoomCode(const RoomRecord& record, RoomCodeForm form) noexcept;

inline constexpr std::size_t kRoomListOffset = 18;
inline constexpr std::size_t kRoomListBytes = 30;  // bytes 18-47 of a three-block card

struct RoomListArguments {
  std::string_view rooms;
  std::int32_t list_mode = 0;
  std::int32_t level = 0;         // the host's level, not its code
  std::int32_t record_count = 0;  // list modes 2 and 3; below 0 means none
  std::uint8_t first_block = 0;   // the continuation link names first block + 4
};

struct RoomList {
  ResultCode refusal = kOk;
  std::array<std::uint8_t, kRoomListBytes> bytes{};  // image bytes 18-47
  std::int32_t block_count = 0;
};

// 101 for a list mode outside 0-4, a record it must read that is not there
// or not decimal (an odd count in list mode 3 with a level that takes pairs
// included), level 11 in list mode 3, or a span above 255.
RoomList BuildRoomList(const RoomListArguments& arguments) noexcept;

}  // namespace toblix
