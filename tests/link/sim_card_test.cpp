// The simulator itself: the card model's keys and access conditions, dumps,
// and the protocol server's frames, pure (no pty).
#include <gtest/gtest.h>

#include <array>

#include "keys/sector_key.h"
#include "simulator.h"

namespace toblix::sim {
namespace {

// Tests the card model and the protocol server separately, both in memory. Card tests put a
// trailer in place directly, then read and write with a key and compare the status with what the
// access bits grant; looking at a block directly shows what was really stored. Server tests feed
// raw bytes, delimited by 0x7E, and check the replies and the request history. The helpers build
// trailers whose key A stays the transport key, so a refusal there comes from the access bits and
// not from the key.
constexpr Key6 kTransportKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Key6 kOtherKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr std::array<std::uint8_t, 4> kUid{0x11, 0x22, 0x33, 0x44};

// Access bytes 6-8 of a trailer from C1 C2 C3 (as 0..7) of its four groups.
std::array<std::uint8_t, 3> AccessBytes(std::array<int, 4> groups) {
  // Each bit is stored twice, once inverted. Byte 6 holds inverted C1 in its low half and inverted
  // C2 in its high half, byte 7 inverted C3 and plain C1, byte 8 plain C2 and C3; group g takes
  // bit g of each half.
  int b6 = 0, b7 = 0, b8 = 0;
  for (int g = 0; g < 4; ++g) {
    const int c1 = groups[g] >> 2 & 1, c2 = groups[g] >> 1 & 1, c3 = groups[g] & 1;
    b6 |= (!c1) << g | (!c2) << (4 + g);
    b7 |= (!c3) << g | c1 << (4 + g);
    b8 |= c2 << g | c3 << (4 + g);
  }
  return {static_cast<std::uint8_t>(b6), static_cast<std::uint8_t>(b7), static_cast<std::uint8_t>(b8)};
}

// Overwrites the whole trailer: key A becomes six 0xFF bytes, the access bits follow at 6 to 8,
// and key B fills 10 to 15.
void SetTrailer(CardModel& card, int trailer, std::array<int, 4> groups, std::uint8_t key_b = 0xBB) {
  Block block{};
  std::fill_n(block.begin(), 6, 0xFF);
  const auto access = AccessBytes(groups);
  std::copy(access.begin(), access.end(), block.begin() + 6);
  block[9] = 0x69;
  std::fill(block.begin() + 10, block.end(), key_b);
  card.Poke(trailer, block);
}

TEST(AccessBytes, TheTransportConfiguration) {
  // Only C3 of group 3 is set. Byte 6 is all inverted zeros, 0xFF; byte 7 loses bit 3 of its low
  // half, 0x07; byte 8 gains bit 7, 0x80.
  EXPECT_EQ(AccessBytes({0, 0, 0, 1}), (std::array<std::uint8_t, 3>{0xFF, 0x07, 0x80}));
}

TEST(CardModel, ANewCardCarriesItsSerialAndTransportTrailers) {
  const CardModel card(CardModel::Size::k4K, kUid);
  EXPECT_EQ(card.BlockCount(), 256);
  // Byte 4 is the XOR of the four UID bytes, 0x44 for this card.
  EXPECT_EQ(card.Peek(0)[4], 0x11 ^ 0x22 ^ 0x33 ^ 0x44);
  // Sectors have 4 blocks up to block 127 and 16 from 128 on, so 127 ends a small sector and 143
  // the first large one.
  for (int trailer : {3, 127, 143, 255}) {
    EXPECT_TRUE(CardModel::IsTrailer(trailer)) << trailer;
    EXPECT_EQ(card.Peek(trailer)[6], 0xFF);
    EXPECT_EQ(card.Peek(trailer)[9], 0x69);
  }
  for (int data : {0, 126, 128, 142, 144, 254}) EXPECT_FALSE(CardModel::IsTrailer(data)) << data;
}

TEST(CardModel, DataBlockRightsOfKeyAByAccessBits) {
  const struct {
    int bits;
    bool read, write;
  } cases[] = {{0, true, true},  {1, true, false},  {2, true, false}, {3, false, false},
               {4, true, false}, {5, false, false}, {6, true, false}, {7, false, false}};
  // Block 4 is group 0 of the sector that trailer 7 closes, and block 5 is group 1. A new card for
  // each row keeps an earlier write from passing for this one.
  for (const auto& c : cases) {
    CardModel card(CardModel::Size::k1K, kUid);
    SetTrailer(card, 7, {c.bits, 0, 0, 1});
    Block out{};
    EXPECT_EQ(card.Read(4, kTransportKey, out) == 0, c.read) << "bits " << c.bits;
    EXPECT_EQ(card.Write(4, kTransportKey, Block{1}) == 0, c.write) << "bits " << c.bits;
    EXPECT_EQ(card.Peek(4)[0], c.write ? 1 : 0) << "bits " << c.bits;
    EXPECT_EQ(card.Write(5, kTransportKey, Block{2}), 0) << "group 1 is still open";
  }
}

TEST(CardModel, WrongKeysAndMissingBlocksAreRefused) {
  CardModel card(CardModel::Size::k1K, kUid);
  Block out{};
  EXPECT_EQ(card.Read(4, kOtherKey, out), kStatusAuthFailed);
  EXPECT_EQ(card.Write(4, kOtherKey, Block{}), kStatusAuthFailed);
  // A 1K card has blocks 0 to 63, so 64 is the first one missing.
  EXPECT_EQ(card.Read(64, kTransportKey, out), kStatusBlockRefused);
  // Block 0 carries the UID and refuses writes even with the right key, though it can be read.
  EXPECT_EQ(card.Write(0, kTransportKey, Block{}), kStatusBlockRefused);
  EXPECT_EQ(card.Read(0, kTransportKey, out), 0);
  EXPECT_EQ(out[0], 0x11);
  // Access bits whose inverted copy disagrees block the sector.
  Block trailer = card.Peek(7);
  // This flips the inverted C1 of group 0, while the plain copy in byte 7 stays as it was. The key
  // is still right, so the status is a refused block and not a failed authentication.
  trailer[6] ^= 0x01;
  card.Poke(7, trailer);
  EXPECT_EQ(card.Read(4, kTransportKey, out), kStatusBlockRefused);
}

TEST(CardModel, TrailersHideKeyAAndKeyBWhereTheBitsSay) {
  CardModel card(CardModel::Size::k1K, kUid);
  Block out{};
  ASSERT_EQ(card.Read(3, kTransportKey, out), 0);
  // Key A always reads as zeros, while key B is shown in full under the transport bits.
  EXPECT_EQ(out, (Block{0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  SetTrailer(card, 3, {0, 0, 0, 3});  // key B manages the sector
  ASSERT_EQ(card.Read(3, kTransportKey, out), 0);
  EXPECT_EQ(out[10], 0) << "key B is not readable";
  EXPECT_EQ(card.Write(3, kTransportKey, Block{}), kStatusBlockRefused);
}

TEST(CardModel, ATrailerWriteChangesOnlyWhatKeyAMayWrite) {
  CardModel card(CardModel::Size::k1K, kUid);
  SetTrailer(card, 7, {0, 0, 0, 0});  // key A may write keys A and B, not the access bits
  // 0x5A differs from every byte of the old trailer, so each byte checked below tells whether it
  // was replaced.
  Block data{};
  data.fill(0x5A);
  ASSERT_EQ(card.Write(7, kTransportKey, data), 0);
  const Block stored = card.Peek(7);
  EXPECT_EQ(stored[0], 0x5A);
  EXPECT_EQ(stored[15], 0x5A);
  EXPECT_EQ(stored[6], AccessBytes({0, 0, 0, 0})[0]);
  Block out{};
  EXPECT_EQ(card.Read(4, kTransportKey, out), kStatusAuthFailed) << "key A changed";
}

TEST(CardModel, LargeSectorsHaveFourAccessGroupsOfFiveBlocks) {
  CardModel card(CardModel::Size::k4K, kUid);
  SetTrailer(card, 143, {0, 2, 0, 1});  // blocks 133-137 (group 1) read-only
  for (int block = 128; block < 143; ++block) {
    // Each data group spans five blocks from 128: (133 - 128) / 5 is 1 and (138 - 128) / 5 is 2,
    // so 138 can be written again.
    const bool read_only = block >= 133 && block <= 137;
    EXPECT_EQ(card.Write(block, kTransportKey, Block{7}) == 0, !read_only) << block;
  }
}

TEST(CardModel, DumpsRoundTripAndOtherSizesAreRefused) {
  CardModel card(CardModel::Size::k1K, kUid);
  card.Poke(9, Block{9, 8, 7});
  const auto dump = card.Dump();
  ASSERT_EQ(dump.size(), 1024U);
  const auto loaded = CardModel::FromDump(dump);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->Peek(9), card.Peek(9));
  EXPECT_EQ(loaded->Uid(), kUid);
  // One byte short of 1024 is enough to be refused.
  EXPECT_FALSE(CardModel::FromDump(std::vector<std::uint8_t>(1023)).has_value());
  // The size picks the model: 4096 bytes of 16 to a block make 256 blocks.
  EXPECT_EQ(CardModel::FromDump(std::vector<std::uint8_t>(4096))->BlockCount(), 256);
}

std::vector<std::uint8_t> Wire(std::initializer_list<int> bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A simulator that serves for days keeps the most recent requests only.
TEST(ProtocolServer, TheRequestHistoryIsBounded) {
  const std::vector<std::uint8_t> version = Wire({0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E});
  const std::vector<std::uint8_t> end_operation =
      Wire({0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x01, 0x01, 0x8A, 0x55, 0x7E});
  const struct {
    std::size_t requests;
    std::size_t kept;
    std::uint64_t dropped;
  } cases[] = {{ProtocolServer::kHistoryKept, ProtocolServer::kHistoryKept, 0},
               {ProtocolServer::kHistoryKept + 1, ProtocolServer::kHistoryKept, 1},
               {3 * ProtocolServer::kHistoryKept + 5, ProtocolServer::kHistoryKept,
                2 * ProtocolServer::kHistoryKept + 5}};
  for (const auto& c : cases) {
    ProtocolServer server;
    // All but one request ask for the version; the last is a different command, so the check on
    // the newest entry cannot be met by an older one.
    for (std::size_t i = 0; i + 1 < c.requests; ++i) server.Feed(version);
    server.Feed(end_operation);
    const auto history = server.History();
    ASSERT_EQ(history.size(), c.kept) << c.requests;
    EXPECT_EQ(server.DroppedRequests(), c.dropped) << c.requests;
    EXPECT_EQ(history.back().command, 0x8C) << "the newest is kept";
    EXPECT_EQ(server.RequestCount(), c.requests) << "every request still counts";
    // Clearing resets the dropped count along with the list.
    server.ClearHistory();
    EXPECT_TRUE(server.History().empty());
    EXPECT_EQ(server.DroppedRequests(), 0U);
  }
}

TEST(ProtocolServer, AnswersTheVersionRequestByteForByte) {
  ProtocolServer server;
  const auto replies =
      server.Feed(Wire({0x00, 0x13, 0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E}));
  ASSERT_EQ(replies.size(), 1U);
  // The two bytes ahead of the first 0x7E are skipped. The reply has the request's layout with the
  // status 0x00 where the command was, then length 2, payload 65 00, two check bytes and the
  // closing 0x7E.
  EXPECT_EQ(replies[0].bytes, Wire({0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E}));
}

TEST(ProtocolServer, FramesSplitAcrossFeedsAndStuffedBytes) {
  ProtocolServer server;
  // End of operation with payload 7D 7E, stuffed, fed one byte at a time.
  const auto request =
      Wire({0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x02, 0x7D, 0x5D, 0x7D, 0x5E, 0x29, 0x5B, 0x7E});
  std::vector<Reply> replies;
  // The server must keep a partial frame between calls, even when an escape and its byte arrive
  // apart. 7D 5D stands for 7D and 7D 5E for 7E, and the length byte counts the two bytes after
  // unstuffing.
  for (std::uint8_t byte : request) {
    for (auto& reply : server.Feed(std::span(&byte, 1))) replies.push_back(reply);
  }
  ASSERT_EQ(replies.size(), 1U);
  const auto history = server.History();
  // An intact frame enters the history even when its command is then refused.
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0].payload, Wire({0x7D, 0x7E}));
  EXPECT_EQ(replies[0].bytes[5], kStatusBadRequest) << "end of operation carries one byte";
}

TEST(ProtocolServer, DamagedRequestsGetTheBadRequestStatus) {
  ProtocolServer server;
  // Each frame breaks one rule of the valid version request: the last check byte is 3F for 3E, the
  // first header byte is FE for FF, or the frame ends right after the command.
  const std::vector<std::uint8_t> damaged[] = {
      Wire({0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3F, 0x7E}),  // check value
      Wire({0x7E, 0xFE, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E}),  // header
      Wire({0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x7E}),                    // too short
  };
  for (const auto& request : damaged) {
    const auto replies = server.Feed(request);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].bytes[5], kStatusBadRequest);
  }
  // Damaged frames are answered but not recorded, so the history holds none of the three.
  EXPECT_TRUE(server.History().empty());
  EXPECT_TRUE(server.Feed(Wire({0x7E, 0x7E, 0x7E})).empty()) << "empty frames are skipped";
}

}  // namespace
}  // namespace toblix::sim
