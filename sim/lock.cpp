// The lock: it keeps its register information in the block that the
// data-register card's TypeByte names and logs events into the card's data
// blocks, two per block, in the order a reader scans them.
#include <algorithm>
#include <vector>

#include "lock.h"
#include "simulator.h"

namespace toblix::sim {
namespace {

constexpr int kCardTypeByte = 2;
constexpr int kModeByte = 3;
constexpr int kTypeByte = 8;
constexpr std::uint8_t kDataRegisterType = 0x23;
constexpr std::uint8_t kDataRegisterLowBits = 3;  // bits 1-0 of the mode byte

constexpr int kFirstDataBlock = 4;   // sector 0 carries no events
constexpr int kLastDataBlock = 255;  // block numbers are one byte
constexpr int kHeaderBlocks = 4;     // the reader steps over these from the header on
constexpr std::size_t kEventBytes = 8;
constexpr std::uint16_t kCountInBytesEightNine = 0x8000;
constexpr std::uint16_t kStatusBitsMask = 0x07FF;

bool HoldsDataRegisterHeader(const Block& header) {
  return header[kCardTypeByte] == kDataRegisterType && (header[kModeByte] & 3) == kDataRegisterLowBits;
}

bool UsableBlock(const CardModel& card, int block) {
  return block > 0 && block < card.BlockCount() && !CardModel::IsTrailer(block);
}

// Key A of the sector that holds the block, as its trailer stores it.
Key6 SectorKeyA(const CardModel& card, int block) {
  const Block trailer = card.Peek(CardModel::TrailerOf(CardModel::SectorOf(block)));
  Key6 key{};
  std::copy_n(trailer.begin(), key.size(), key.begin());
  return key;
}

// The data blocks in the reader's order: from block 4 on, trailers stepped
// over, the four block numbers from the header block on jumped. The lock
// holds the register's key only, so a sector that another key opens (a
// guest card in sector 1, say) is neither written nor counted: the reader,
// with that same key, could not read it back. Blocks that hold the header or
// the register information are never overwritten, even where the jump
// misses them (a header below block 4).
std::vector<int> DataBlocks(const CardModel& card, int header_block, int info_block) {
  const int last = std::min(card.BlockCount() - 1, kLastDataBlock);
  const Key6 register_key = SectorKeyA(card, header_block);
  // The header's second block is the next one that is not a trailer.
  const int second_header_block = header_block + (CardModel::IsTrailer(header_block + 1) ? 2 : 1);
  std::vector<int> blocks;
  for (int block = kFirstDataBlock;; ++block) {
    if (CardModel::IsTrailer(block)) ++block;
    if (block == header_block) block += kHeaderBlocks;
    if (block > last) break;
    if (block == info_block || block == second_header_block) continue;
    if (SectorKeyA(card, block) == register_key) blocks.push_back(block);
  }
  return blocks;
}

void PutWord(Block& block, std::size_t at, std::uint16_t value) {
  block[at] = static_cast<std::uint8_t>(value & 0xFF);
  block[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Bytes 0-3: the card number, most significant byte first; bytes 4-7: the
// time as a 32-bit field year 7 | month 4 | day 5 | hour 5 | minute 6 |
// second/2 5, most significant byte first.
void PutEvent(Block& block, std::size_t at, const LockEvent& event) {
  const auto year = static_cast<std::uint32_t>(event.year >= 2000 ? event.year - 2000 : event.year);
  const std::uint32_t time = (year & 0x7F) << 25 | (static_cast<std::uint32_t>(event.month) & 0xF) << 21 |
                             (static_cast<std::uint32_t>(event.day) & 0x1F) << 16 |
                             (static_cast<std::uint32_t>(event.hour) & 0x1F) << 11 |
                             (static_cast<std::uint32_t>(event.minute) & 0x3F) << 5 |
                             (static_cast<std::uint32_t>(event.second) >> 1 & 0x1F);
  for (std::size_t i = 0; i < 4; ++i) {
    block[at + i] = static_cast<std::uint8_t>(event.card_number >> (24 - 8 * i));
    block[at + 4 + i] = static_cast<std::uint8_t>(time >> (24 - 8 * i));
  }
}

// The count goes to bytes 8-9 (bit 15 of the status word set), so the
// status bits keep their own value.
Block RegisterInfoBlock(const LockRegister& reg, std::uint16_t count) {
  Block block{};
  PutWord(block, 0, reg.code16);
  PutWord(block, 2, reg.room_code);
  PutWord(block, 4, static_cast<std::uint16_t>(kCountInBytesEightNine | (reg.status_bits & kStatusBitsMask)));
  PutWord(block, 6, reg.info_word);
  PutWord(block, 8, count);
  return block;
}

}  // namespace

int LockLogEvents(CardModel& card, int header_block, const LockRegister& reg,
                  std::span<const LockEvent> events) {
  if (!UsableBlock(card, header_block)) return kLockNoDataRegister;
  const Block header = card.Peek(header_block);
  if (!HoldsDataRegisterHeader(header)) return kLockNoDataRegister;
  const int info_block = header[kTypeByte];
  if (!UsableBlock(card, info_block)) return kLockNoDataRegister;

  const std::vector<int> blocks = DataBlocks(card, header_block, info_block);
  const std::size_t fit = std::min(events.size(), blocks.size() * 2);
  for (std::size_t i = 0; i < fit; i += 2) {
    Block data{};  // an odd last event leaves the block's second half zero
    PutEvent(data, 0, events[i]);
    if (i + 1 < fit) PutEvent(data, kEventBytes, events[i + 1]);
    card.Poke(blocks[i / 2], data);
  }
  card.Poke(info_block, RegisterInfoBlock(reg, static_cast<std::uint16_t>(fit)));
  return static_cast<int>(fit);
}

int FindDataRegisterHeader(const CardModel& card) {
  for (int block = 1; block < card.BlockCount(); ++block) {
    if (CardModel::IsTrailer(block)) continue;
    const Block header = card.Peek(block);
    if (HoldsDataRegisterHeader(header) && UsableBlock(card, header[kTypeByte])) return block;
  }
  return -1;
}

std::vector<LockEvent> SyntheticLockEvents(int count, std::uint32_t first_card_number) {
  constexpr int kMinutesPerStep = 97;
  constexpr int kSecondsPerStep = 14;
  constexpr int kDaysPerMonth = 28;
  std::vector<LockEvent> events;
  for (int i = 0; i < count; ++i) {
    const int minutes = i * kMinutesPerStep;
    const int days = minutes / (24 * 60);
    LockEvent event;
    event.card_number = first_card_number + static_cast<std::uint32_t>(i);
    event.year = 9 + days / (kDaysPerMonth * 12);
    event.month = days / kDaysPerMonth % 12 + 1;
    event.day = days % kDaysPerMonth + 1;
    event.hour = minutes / 60 % 24;
    event.minute = minutes % 60;
    event.second = i * kSecondsPerStep % 60;
    events.push_back(event);
  }
  return events;
}

}  // namespace toblix::sim
