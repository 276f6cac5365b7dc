// Reading a card back through the exported block read: its blocks as they
// were written (trailers stepped over), decoded into what the card holds.
// The encoder's port is the one stored last (the caller's check of the
// encoder stores it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "card_decoder.h"
#include "report.h"

namespace toblix::cli {

struct CardReading {
  std::int32_t code = 0;  // 0, or the first failure (the encoder's status byte or a link code)
  std::optional<DecodedCard> card;
  int failed_block = -1;      // the block whose read failed
  bool not_prepared = false;  // the first block's sector does not open with the key
};

// The card whose header starts at first_block, read with the key (plain, 12
// hexadecimal digits; with diversify, the key diversified by the serial of
// block 0, which opens with the transport key or this key). When the header
// block does not open, or holds nothing, blocks 60-62 are tried with the
// transport key for an installation card.
CardReading ReadCard(int first_block, const std::string& key, bool diversify);

// The card's fields into a report. A desk (the bridge's desk route) sees an
// installation card as such, without its fields.
void DescribeCard(const DecodedCard& card, Report& report, bool desk);

// "1-2-003", "1-2-001..1-2-020": rooms as toblix takes them.
std::string RangeName(const RoomRange& range);

}  // namespace toblix::cli
