#include "keys/rekey.h"

#include <algorithm>

#include "keys/sector_key.h"
#include "link/card_commands.h"
#include "link/device_commands.h"
#include "link/link_state.h"

namespace toblix {

std::string_view TrimKeyText(std::string_view text) noexcept {
  const auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

ResultCode FormatSector(std::uint32_t diversify, std::string_view system_key_text,
                        std::string_view card_key_text, std::int32_t sector, std::int32_t port) noexcept {
  // The key is parsed from the trimmed text, so the length test and the key agree.
  const std::string_view card_key = TrimKeyText(card_key_text);
  if (card_key.size() != 12) return kCardKeyLength;
  // Another number would wrap onto the trailer of another sector.
  if (sector < 0 || sector >= kSectorCount) return kSectorOutOfRange;
  const std::uint8_t trailer = TrailerBlock(sector);
  CurrentLink().port_number = port;

  SectorKey system_key{};
  const ResultCode selected = SelectSectorKey(diversify, system_key_text, system_key);
  if (selected != kOk) return selected;
  BlockReply content{};
  if (ReadBlock(system_key, trailer, content) == kOk) return kAlreadyFormatted;

  SectorKey card{};
  ParseHexKey(card_key, card, 12);
  ScrambleKey(card);
  const BlockRead read = ReadBlockDetailed(card, trailer, content);
  if (read.code != kOk) return kCardKeyRefused;
  // Written back, unsound access bytes lock the sector for ever.
  if (!ConsistentAccessBytes(content[6], content[7], content[8])) {
    return kCardKeyRefused;
  }

  // Key A becomes the plain system key; access bits and key B stay as read.
  UnscrambleKey(system_key);
  std::copy(system_key.begin(), system_key.end(), content.begin());
  if (WriteBlock(card, trailer, std::span<const std::uint8_t>(content).first<kBlockBytes>()) != kOk) {
    return kTrailerWriteFailed;
  }
  EndOperation(1);
  return kOk;
}

}  // namespace toblix
