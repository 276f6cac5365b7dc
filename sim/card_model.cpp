// MIFARE Classic memory with key A and the access conditions of each sector.
#include <algorithm>
#include <array>

#include "simulator.h"

namespace toblix::sim {
namespace {

constexpr std::size_t kBlockSize = 16;
constexpr Block kTransportTrailer{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                  0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What key A may do to a data block, by access bits C1 C2 C3 (index C1*4 + C2*2 + C3).
struct DataRights {
  bool read;
  bool write;
};
constexpr std::array<DataRights, 8> kDataRights{{
    {true, true},    // 000: transport
    {true, false},   // 001: value block, read and decrement only
    {true, false},   // 010: read only
    {false, false},  // 011: key B only
    {true, false},   // 100: write with key B
    {false, false},  // 101: read with key B
    {true, false},   // 110: value block, key B writes
    {false, false},  // 111: never
}};

// What key A may do to the trailer's parts, by the trailer's access bits.
struct TrailerRights {
  bool write_key_a;
  bool write_access;
  bool read_key_b;
  bool write_key_b;
};
constexpr std::array<TrailerRights, 8> kTrailerRights{{
    {true, false, true, true},     // 000
    {true, true, true, true},      // 001: transport
    {false, false, true, false},   // 010
    {false, false, false, false},  // 011: key B manages the sector
    {false, false, false, false},  // 100
    {false, false, false, false},  // 101
    {false, false, false, false},  // 110
    {false, false, false, false},  // 111
}};

}  // namespace

CardModel::CardModel(Size size, std::array<std::uint8_t, 4> uid)
    : size_(size), memory_(size == Size::k1K ? 1024 : 4096, 0) {
  std::copy(uid.begin(), uid.end(), memory_.begin());
  memory_[4] = static_cast<std::uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
  memory_[5] = 0x08;  // SAK and ATQA as a 1K or 4K card reports them
  memory_[6] = 0x04;
  if (size == Size::k4K) {
    memory_[5] = 0x18;
    memory_[6] = 0x02;
  }
  for (int block = 0; block < BlockCount(); ++block) {
    if (IsTrailer(block)) Poke(block, kTransportTrailer);
  }
}

std::optional<CardModel> CardModel::FromDump(std::span<const std::uint8_t> dump) {
  if (dump.size() != 1024 && dump.size() != 4096) return std::nullopt;
  CardModel card(dump.size() == 1024 ? Size::k1K : Size::k4K, {dump[0], dump[1], dump[2], dump[3]});
  card.memory_.assign(dump.begin(), dump.end());
  return card;
}

int CardModel::BlockCount() const {
  return size_ == Size::k1K ? 64 : 256;
}

std::array<std::uint8_t, 4> CardModel::Uid() const {
  return {memory_[0], memory_[1], memory_[2], memory_[3]};
}

int CardModel::SectorOf(int block) {
  return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

int CardModel::TrailerOf(int sector) {
  return sector < 32 ? sector * 4 + 3 : 128 + (sector - 32) * 16 + 15;
}

bool CardModel::IsTrailer(int block) {
  return TrailerOf(SectorOf(block)) == block;
}

namespace {

// The access group of a block inside its sector: one block each in a 4-block
// sector; blocks 0-4, 5-9, 10-14 and the trailer in a 16-block sector.
int AccessGroup(int block) {
  if (block < 128) return block % 4;
  return std::min((block - 128) % 16 / 5, 3);
}

// C1 C2 C3 of a group as an index 0..7, or nullopt when the stored bits and
// their inverted copies disagree (a real card then blocks the sector).
std::optional<int> AccessBits(const Block& trailer, int group) {
  const int c1 = (trailer[7] >> (4 + group)) & 1;
  const int c2 = (trailer[8] >> group) & 1;
  const int c3 = (trailer[8] >> (4 + group)) & 1;
  const int not_c1 = (trailer[6] >> group) & 1;
  const int not_c2 = (trailer[6] >> (4 + group)) & 1;
  const int not_c3 = (trailer[7] >> group) & 1;
  if (c1 == not_c1 || c2 == not_c2 || c3 == not_c3) return std::nullopt;
  return c1 * 4 + c2 * 2 + c3;
}

}  // namespace

std::uint8_t CardModel::Read(int block, const Key6& key_a, Block& out) const {
  if (block < 0 || block >= BlockCount()) return kStatusBlockRefused;
  const Block trailer = Peek(TrailerOf(SectorOf(block)));
  if (!std::equal(key_a.begin(), key_a.end(), trailer.begin())) return kStatusAuthFailed;
  const auto bits = AccessBits(trailer, AccessGroup(block));
  if (!bits) return kStatusBlockRefused;
  out = Peek(block);
  if (IsTrailer(block)) {
    std::fill_n(out.begin(), 6, 0);  // key A never reads back
    if (!kTrailerRights[*bits].read_key_b) std::fill(out.begin() + 10, out.end(), 0);
    return 0;
  }
  if (!kDataRights[*bits].read) return kStatusBlockRefused;
  return 0;
}

std::uint8_t CardModel::Write(int block, const Key6& key_a, const Block& data) {
  if (block <= 0 || block >= BlockCount()) return kStatusBlockRefused;  // block 0 is read-only
  const Block trailer = Peek(TrailerOf(SectorOf(block)));
  if (!std::equal(key_a.begin(), key_a.end(), trailer.begin())) return kStatusAuthFailed;
  const auto bits = AccessBits(trailer, AccessGroup(block));
  if (!bits) return kStatusBlockRefused;
  if (!IsTrailer(block)) {
    if (!kDataRights[*bits].write) return kStatusBlockRefused;
    Poke(block, data);
    return 0;
  }
  // A trailer write changes only the parts key A may write.
  const TrailerRights rights = kTrailerRights[*bits];
  if (!rights.write_key_a && !rights.write_access && !rights.write_key_b) return kStatusBlockRefused;
  Block stored = trailer;
  if (rights.write_key_a) std::copy_n(data.begin(), 6, stored.begin());
  if (rights.write_access) std::copy_n(data.begin() + 6, 4, stored.begin() + 6);
  if (rights.write_key_b) std::copy_n(data.begin() + 10, 6, stored.begin() + 10);
  Poke(block, stored);
  return 0;
}

Block CardModel::Peek(int block) const {
  Block out{};
  if (block < 0 || block >= BlockCount()) return out;
  std::copy_n(memory_.begin() + block * static_cast<std::ptrdiff_t>(kBlockSize), kBlockSize, out.begin());
  return out;
}

void CardModel::Poke(int block, const Block& data) {
  if (block < 0 || block >= BlockCount()) return;
  std::copy(data.begin(), data.end(), memory_.begin() + block * static_cast<std::ptrdiff_t>(kBlockSize));
}

std::vector<std::uint8_t> CardModel::Dump() const {
  return memory_;
}

}  // namespace toblix::sim
