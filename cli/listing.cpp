/*
 * Turns the text and byte replies of the card library into listings, and moves card blocks between
 * 16-byte arrays and dump text. ParseEventListing builds on RoomFromText and Decimal and gives up
 * with nullopt at the first field that does not fit. For a dump going out, DumpLine shows a block
 * to people while EmlText and RawImage build file contents; DumpFormatFor picks the format from
 * the file name, and ParseDump turns such contents back into blocks. The functions share no state.
 */
#include "listing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "forms.h"

namespace toblix::cli {
namespace {

constexpr std::size_t kRoomTextLength = 11;
constexpr std::size_t kLineLength = 30;

// Digits alone are accepted, so an empty text, a sign or a space gives nullopt instead of a partly
// read number.
std::optional<int> Decimal(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  long long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  // Checked before the narrowing cast: 2147483648 is refused, 2147483647 is the largest result.
  if (value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(value);
}

// Lowers the case of text but not of end, so end must be given in lower case: "CARD.MFD" ends with
// ".mfd".
bool EndsWith(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  std::string tail(text.substr(text.size() - end.size()));
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == end;
}

}  // namespace

// Cuts by fixed positions: "01010200300" has building 01 at 2, floor 02 at 4 and room 003 at 6,
// giving "1-2-003". The first two and last two characters are not looked at.
std::optional<std::string> RoomFromText(std::string_view room_text) {
  if (room_text.size() != kRoomTextLength) return std::nullopt;
  const auto building = Decimal(room_text.substr(2, 2));
  const auto floor = Decimal(room_text.substr(4, 2));
  const auto room = Decimal(room_text.substr(6, 3));
  if (!building || !floor || !room) return std::nullopt;
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%d-%d-%03d", *building, *floor, *room);
  return std::string(text.data());
}

std::optional<EventListing> ParseEventListing(std::string_view room_count, std::string_view list) {
  // Longer than the room text, not equal to it, because at least one count digit must follow:
  // "010102003002" is room 1-2-003 with count 2.
  if (room_count.size() <= kRoomTextLength) return std::nullopt;
  EventListing listing;
  const auto room = RoomFromText(room_count.substr(0, kRoomTextLength));
  const auto count = Decimal(room_count.substr(kRoomTextLength));
  if (!room || !count) return std::nullopt;
  listing.room = *room;
  listing.count = *count;
  if (listing.count == 0) return listing;  // no list is written then

  const std::string head = "###" + std::string(room_count);
  if (list.substr(0, head.size()) != head) return std::nullopt;
  std::string_view lines = list.substr(head.size());
  // With whole lines guaranteed here, the loop can cut fixed columns without checking lengths
  // again.
  if (lines.size() % kLineLength != 0) return std::nullopt;
  for (; !lines.empty(); lines.remove_prefix(kLineLength)) {
    // card number (10), "10", "U", "YY-MM-DDHH:MM:SS" (16), "0"
    const std::string_view line = lines.substr(0, kLineLength);
    if (line.substr(10, 3) != "10U" || line.back() != '0') return std::nullopt;
    unsigned long long number = 0;
    const auto digits = line.substr(0, 10);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars stops quietly at the first non-digit, hence the test of end. Ten digits can also
    // exceed 32 bits: 4294967296 is refused before the cast.
    if (error != std::errc() || end != digits.data() + digits.size() || number > 0xFFFFFFFFULL)
      return std::nullopt;
    const std::string_view stamp = line.substr(13, 16);
    // The stamp has no gap between date and time: "25-06-1412:00:00" is split after 8 characters
    // into "25-06-14 12:00:00".
    listing.events.push_back({static_cast<std::uint32_t>(number),
                              std::string(stamp.substr(0, 8)) + " " + std::string(stamp.substr(8))});
  }
  return listing;
}

std::string HexPairs(const BlockBytes& block) {
  std::string text;
  for (std::size_t i = 0; i < block.size(); ++i) {
    std::array<char, 4> pair{};
    std::snprintf(pair.data(), pair.size(), "%02X", block[i]);
    if (i != 0) text += ' ';
    text += pair.data();
  }
  return text;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const auto byte : bytes) {
    std::array<char, 4> pair{};
    std::snprintf(pair.data(), pair.size(), "%02X", byte);
    text += pair.data();
  }
  return text;
}

// A reply shorter than 16 bytes leaves the rest of the block zero; bytes past the sixteenth are
// dropped.
BlockBytes FirstSixteen(std::span<const std::uint8_t> data) {
  BlockBytes block{};
  std::copy_n(data.begin(), std::min(data.size(), block.size()), block.begin());
  return block;
}

std::string DumpLine(int block, const BlockBytes& bytes, bool readable) {
  std::array<char, 32> head{};
  std::snprintf(head.data(), head.size(), "%3d  s%-2d  ", block, SectorOf(block));
  std::string line = head.data();
  // 47 dots are as wide as HexPairs' output, 16 pairs and 15 spaces, so the columns stay aligned.
  if (!readable) return line + std::string(47, '.') + "  not read";
  line += HexPairs(bytes);
  if (IsTrailer(block)) line += "  trailer: key A | access bits | key B";
  return line;
}

std::optional<DumpFormat> DumpFormatFor(std::string_view file_name) {
  if (EndsWith(file_name, ".mfd") || EndsWith(file_name, ".bin")) return DumpFormat::kRaw;
  if (EndsWith(file_name, ".eml")) return DumpFormat::kEml;
  return std::nullopt;
}

std::string EmlText(const std::vector<BlockBytes>& blocks) {
  std::string text;
  for (const auto& block : blocks) {
    for (const auto byte : block) {
      std::array<char, 4> pair{};
      std::snprintf(pair.data(), pair.size(), "%02x", byte);
      text += pair.data();
    }
    text += '\n';
  }
  return text;
}

std::vector<std::uint8_t> RawImage(const std::vector<BlockBytes>& blocks) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(blocks.size() * 16);
  for (const auto& block : blocks) bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

std::optional<std::vector<BlockBytes>> ParseDump(DumpFormat format, std::string_view content) {
  std::vector<BlockBytes> blocks;
  if (format == DumpFormat::kRaw) {
    // Only 1024 or 4096 bytes pass, which also keeps i / 16 within the resized vector below.
    if (content.size() != 64 * 16 && content.size() != 256 * 16) return std::nullopt;
    blocks.resize(content.size() / 16);
    for (std::size_t i = 0; i < content.size(); ++i)
      blocks[i / 16][i % 16] = static_cast<std::uint8_t>(content[i]);
    return blocks;
  }
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // A last line without a newline takes all that remains, which ends the loop.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() != 32) return std::nullopt;
    BlockBytes block{};
    for (std::size_t i = 0; i < 16; ++i) {
      const int high = digit(line[2 * i]);
      const int low = digit(line[2 * i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      block[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    blocks.push_back(block);
  }
  // Blank lines were skipped, so this counts blocks, not lines.
  if (blocks.size() != 64 && blocks.size() != 256) return std::nullopt;
  return blocks;
}

int BlocksForSak(std::uint8_t sak) {
  switch (sak) {
    case 0x08: return 64;
    case 0x18: return 256;
    default: return 0;
  }
}

}  // namespace toblix::cli
