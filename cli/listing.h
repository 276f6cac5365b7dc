// Decoding what the readers hand back, and laying out card blocks for people
// and for other MIFARE tools. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toblix::cli {

// One line of the event listing: a card seen by the lock, and when.
struct EventLine {
  std::uint32_t card_number = 0;
  std::string time;  // "YY-MM-DD HH:MM:SS"
  bool operator==(const EventLine&) const = default;
};

struct EventListing {
  std::string room;  // "1-2-003", from the room text "01BBFFRRR00"
  int count = 0;     // the count text after the room text
  std::vector<EventLine> events;
};

// The room text and count of ReadRecord's room/count buffer, and the lines of
// its list ("###", room text, count text, then 30-character lines). nullopt
// when the texts do not have that shape.
std::optional<EventListing> ParseEventListing(std::string_view room_count, std::string_view list);

// "01BBFFRRR00" -> "B-F-RRR"; nullopt for another shape.
std::optional<std::string> RoomFromText(std::string_view room_text);

using BlockBytes = std::array<std::uint8_t, 16>;

// Bytes as upper-case hex digits without spaces, "0011AB".
std::string HexText(std::span<const std::uint8_t> bytes);
// The block in the first 16 bytes of a reply (ReadMIFS hands back 20).
BlockBytes FirstSixteen(std::span<const std::uint8_t> data);

// A block as 16 hex pairs, "00 11 22 ...".
std::string HexPairs(const BlockBytes& block);

// One hex-dump line: block number, sector, bytes, and a mark for trailers and
// blocks that did not read.
std::string DumpLine(int block, const BlockBytes& bytes, bool readable);

// The whole-card formats of other MIFARE tools: raw bytes, block 0 first (unread
// blocks as zeros), or one block per line of 32 hex digits.
enum class DumpFormat { kRaw, kEml };
std::optional<DumpFormat> DumpFormatFor(std::string_view file_name);  // .mfd/.bin or .eml
std::string EmlText(const std::vector<BlockBytes>& blocks);
std::vector<std::uint8_t> RawImage(const std::vector<BlockBytes>& blocks);
// A whole card read back from either format: 64 or 256 blocks; nullopt for
// another size or a line that is not 32 hexadecimal digits.
std::optional<std::vector<BlockBytes>> ParseDump(DumpFormat format, std::string_view content);

// The card size block 0 announces by its SAK (byte 5): 0x08 1K (64 blocks),
// 0x18 4K (256 blocks); 0 for another value.
int BlocksForSak(std::uint8_t sak);

}  // namespace toblix::cli
