#include <gtest/gtest.h>

#include <vector>

#include "link/frame.h"

namespace toblix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// BuildFrame() must come first, since EncodeFrame() works in place on the frame it filled. The
// length travels in one byte, so a payload above 255 bytes would have its size cut by the cast.
Bytes Encode(std::uint8_t command, const Bytes& payload) {
  EncoderFrame frame;
  BuildFrame(frame, command, static_cast<std::uint8_t>(payload.size()), payload);
  EncodeFrame(frame);
  return Bytes(frame.Wire().begin(), frame.Wire().end());
}

struct FrameVector {
  const char* name;
  std::uint8_t command;
  Bytes payload;
  std::uint16_t check;
  Bytes wire;
};

// Tests are named by their case, not by the bytes of the struct.
[[maybe_unused]] void PrintTo(const FrameVector& c, std::ostream* os) {
  *os << c.name;
}

class FrameVectors : public ::testing::TestWithParam<FrameVector> {};

TEST_P(FrameVectors, EncodeToTheWireBytes) {
  const FrameVector& v = GetParam();
  EncoderFrame frame;
  BuildFrame(frame, v.command, static_cast<std::uint8_t>(v.payload.size()), v.payload);
  EncodeFrame(frame);
  EXPECT_EQ(FrameCheck(std::span<const std::uint8_t>(frame.bytes).first(6 + v.payload.size())), v.check);
  EXPECT_EQ(Bytes(frame.Wire().begin(), frame.Wire().end()), v.wire);
}

// On the wire 0x7E marks both ends, so 0x7E and 0x7D in between are sent as 0x7D and the byte less
// 0x20: 7E becomes 7D 5E. The check value is taken before this, over the plain bytes, and is then
// stuffed too: 0x8F7D goes out as 8F 7D 5D.
INSTANTIATE_TEST_SUITE_P(
    Requests, FrameVectors,
    ::testing::Values(
        FrameVector{
            "version", 0x8D, {}, 0x253E, {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E}},
        FrameVector{"end_of_operation",
                    0x8C,
                    {0x01},
                    0x8A55,
                    {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x01, 0x01, 0x8A, 0x55, 0x7E}},
        FrameVector{"payload_stuffed",
                    0x8C,
                    {0x7D, 0x7E},
                    0x295B,
                    {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x02, 0x7D, 0x5D, 0x7D, 0x5E, 0x29, 0x5B, 0x7E}},
        FrameVector{"check_byte_stuffed",
                    0x8C,
                    {0x54},
                    0x8F7D,
                    {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x01, 0x54, 0x8F, 0x7D, 0x5D, 0x7E}}),
    [](const auto& info) { return std::string(info.param.name); });

// The widely known CRC-16/X-25 gives 0x906E for these digits. 0x6F91 is its complement, so this
// check value goes without the final inversion, which must not be added.
TEST(FrameCheck, MatchesTheStandardCheckValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(FrameCheck({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}), 0x6F91);
  const Bytes version_reply{0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00};
  EXPECT_EQ(FrameCheck(version_reply), 0x52A9);
}

// A request carries at most 121 payload bytes (written out here, not taken
// from the constant under test), so that even with every byte after the
// header stuffed (2 x 121 + 14 = 256) it fits the work buffer. A longer
// payload is cut there. Here the command and payload are stuffed, the length
// byte and this check value are not: 2 x 121 + 11 bytes.
TEST(BuildFrame, TheLargestRequestFitsTheWorkBufferEvenWhenEveryByteIsStuffed) {
  for (const std::size_t given : {std::size_t{121}, std::size_t{200}}) {
    const Bytes wire = Encode(0x7E, Bytes(given, 0x7E));
    EXPECT_EQ(wire.size(), std::size_t{2 * 121 + 11}) << given;
    EXPECT_LE(wire.size(), kWorkBufferBytes);
    EXPECT_EQ(wire.front(), 0x7E);
    EXPECT_EQ(wire.back(), 0x7E);
    // The length byte, after the delimiter, the header and the stuffed command.
    EXPECT_EQ(wire[7], 121) << given;
  }
}

}  // namespace
}  // namespace toblix

namespace toblix {
namespace {

// Stands in for the serial line. Read() has the callback form the receiver expects, with the feed
// passed as context, and returns false once the bytes run out. The position is kept between calls,
// so a second receive goes on where the first one stopped.
struct ByteFeed {
  std::vector<std::uint8_t> bytes;
  std::size_t next = 0;
  static bool Read(std::uint8_t& byte, void* context) {
    auto* feed = static_cast<ByteFeed*>(context);
    if (feed->next == feed->bytes.size()) return false;
    byte = feed->bytes[feed->next++];
    return true;
  }
};

struct ReceiveCase {
  const char* name;
  std::vector<std::uint8_t> wire;
  ResultCode expected;
};

// Tests are named by their case, not by the bytes of the struct.
[[maybe_unused]] void PrintTo(const ReceiveCase& c, std::ostream* os) {
  *os << c.name;
}

class ReceiveCases : public ::testing::TestWithParam<ReceiveCase> {};

// The feed must outlive the call, because the receiver gets only a pointer to it.
TEST_P(ReceiveCases, JudgeHeaderAndCheckOnly) {
  ByteFeed feed{GetParam().wire};
  EncoderFrame reply;
  EXPECT_EQ(ReceiveFrameFrom(reply, &ByteFeed::Read, &feed), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReceiveCases,
    ::testing::Values(
        ReceiveCase{
            "version_reply", {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E}, 0},
        ReceiveCase{
            "noise_first",
            {0x00, 0x31, 0xFF, 0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E},
            0},
        ReceiveCase{"empty_frame", {0x7E, 0x7E}, 235},
        // A stray delimiter (the tail of an earlier reply) before the real reply.
        ReceiveCase{"empty_frame_then_reply",
                    {0x7E, 0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E},
                    0},
        ReceiveCase{"tail_then_reply",
                    {0x00, 0x52, 0xA9, 0x7E, 0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E},
                    0},
        ReceiveCase{"empty_frame_then_noise", {0x7E, 0x7E, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E}, 235},
        ReceiveCase{"empty_frame_then_part_of_a_header", {0x7E, 0x7E, 0xFF, 0x03, 0x81}, 235},
        ReceiveCase{"two_empty_frames_then_reply",
                    {0x7E, 0x7E, 0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E},
                    235},
        ReceiveCase{"empty_frame_then_cut_reply", {0x7E, 0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00}, 253},
        ReceiveCase{"empty_frame_then_wrong_check",
                    {0x7E, 0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xAA, 0x7E},
                    240},
        ReceiveCase{"short_header", {0x7E, 0xFF, 0x03, 0x7E}, 235},
        ReceiveCase{
            "wrong_header", {0x7E, 0xFF, 0x03, 0x80, 0x32, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E}, 235},
        ReceiveCase{"header_only", {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x7E}, 240},
        ReceiveCase{"header_and_one", {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x7E}, 240},
        ReceiveCase{
            "wrong_check", {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xAA, 0x7E}, 240},
        ReceiveCase{"lone_escape",
                    {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7D, 0x7E},
                    240},
        ReceiveCase{"nothing", {}, 253}, ReceiveCase{"noise_only", {0x01, 0x02}, 253},
        ReceiveCase{
            "cut_before_end", {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9}, 253},
        ReceiveCase{"status_not_judged_stuffed_check",
                    {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x04, 0x00, 0x7D, 0x5E, 0xEA, 0x7E},
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest reply (128 payload bytes, 136 between the delimiters) fits the
// record; one byte more is no reply of this encoder and is refused, never cut.
// The sizes are the protocol's, written out, not the constants under test.
TEST(ReceiveFrame, TheLongestReplyAndOneByteMore) {
  for (const std::size_t payload : {std::size_t{128}, std::size_t{129}}) {
    std::vector<std::uint8_t> plain{0xFF, 0x03, 0x80, 0x31, 0x00, static_cast<std::uint8_t>(payload)};
    for (std::size_t i = 0; i < payload; ++i) plain.push_back(static_cast<std::uint8_t>(i));
    const std::uint16_t crc = FrameCheck(plain);
    plain.push_back(static_cast<std::uint8_t>(crc >> 8));
    plain.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    ByteFeed feed{{0x7E}};
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const std::uint8_t byte = plain[i];
      if (i >= 4 && (byte == 0x7E || byte == 0x7D)) {
        feed.bytes.push_back(0x7D);
        feed.bytes.push_back(static_cast<std::uint8_t>(byte - 0x20));
      } else {
        feed.bytes.push_back(byte);
      }
    }
    feed.bytes.push_back(0x7E);
    EncoderFrame reply;
    EXPECT_EQ(ReceiveFrameFrom(reply, &ByteFeed::Read, &feed), payload == 128 ? kOk : kBadHeader)
        << payload << " payload bytes";
  }
}

TEST(ReceiveFrame, UnstuffsEscapedBytes) {
  // Status 0, payload 7E 7D, stuffed; the check value covers the plain bytes.
  std::vector<std::uint8_t> plain{0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x7E, 0x7D};
  // Computed rather than written out, so this test is about the escapes alone; the value itself is
  // fixed by the FrameCheck test.
  const std::uint16_t crc = FrameCheck(plain);
  ByteFeed feed{{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x7D, 0x5E, 0x7D, 0x5D,
                 static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc & 0xFF), 0x7E}};
  EncoderFrame reply;
  ASSERT_EQ(ReceiveFrameFrom(reply, &ByteFeed::Read, &feed), 0);
  EXPECT_EQ(reply.Length(), 2);
  EXPECT_EQ(reply.Payload()[0], 0x7E);
  EXPECT_EQ(reply.Payload()[1], 0x7D);
  EXPECT_EQ(reply.Payload()[2], 0x00) << "the check bytes do not show as payload";
}

// What the record holds after a reply that passed both checks: status and
// length exactly as received (even when they are check bytes), the payload,
// then zeros, whatever the record held before.
TEST(ReceiveFrame, TheRecordAsReceived) {
  // The count covers the unstuffed bytes between the markers without the two check bytes: 6 - 2 =
  // 4 for the shortest reply, whose status and length are then the check bytes 85 51. The last
  // case shows that unstuffing adds 0x20 modulo 256 and does not flip a bit: FF becomes 1F, where
  // an exclusive or would give DF.
  const struct {
    const char* name;
    Bytes wire;
    std::uint8_t status, length;
    Bytes payload;  // then zeros
    std::int32_t count;
  } cases[] = {
      {"the header and its check value alone",
       {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x85, 0x51, 0x7E},
       0x85,
       0x51,
       {},
       4},
      {"a status and the check value",
       {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x43, 0x89, 0x7E},
       0x00,
       0x43,
       {},
       5},
      {"escapes before bytes that are never stuffed",
       {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x7D, 0x00, 0x7D, 0xFF, 0x82, 0x01, 0x7E},
       0x00,
       0x02,
       {0x20, 0x1F},
       8},
  };
  for (const auto& c : cases) {
    EncoderFrame reply;
    reply.bytes.fill(0xEE);  // a record that held a longer reply before
    ByteFeed feed{c.wire};
    ASSERT_EQ(ReceiveFrameFrom(reply, &ByteFeed::Read, &feed), 0) << c.name;
    EXPECT_EQ(reply.Status(), c.status) << c.name;
    EXPECT_EQ(reply.Length(), c.length) << c.name;
    EXPECT_EQ(reply.count, c.count) << c.name;
    Bytes expected = c.payload;
    // Comparing the full payload area also proves that neither the 0xEE filler nor the check bytes
    // remain after the payload.
    expected.resize(kMaxReplyPayload, 0);
    EXPECT_EQ(Bytes(reply.Payload().begin(), reply.Payload().end()), expected) << c.name;
  }
}

TEST(ReceiveFrame, AnOversizeReplyIsReadToItsEndAndNeverOverflowsTheRecord) {
  std::vector<std::uint8_t> wire{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0xFF};
  wire.insert(wire.end(), 400, 0x7D);  // 200 escaped pairs: more than any record holds
  wire.push_back(0x7E);
  wire.insert(wire.end(), {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E});
  ByteFeed feed{wire};
  EncoderFrame reply;
  // The rest of the long reply has to be consumed up to its closing 0x7E although it no longer
  // fits. If reading stopped early, the next call would start in the middle of it and not at the
  // next frame.
  EXPECT_EQ(ReceiveFrameFrom(reply, &ByteFeed::Read, &feed), 235);
  EXPECT_EQ(ReceiveFrameFrom(reply, &ByteFeed::Read, &feed), 0) << "the next reply is read whole";
  // Unstuffed length alone beyond 136 bytes.
  std::vector<std::uint8_t> long_plain{0x7E, 0xFF, 0x03, 0x80, 0x31};
  long_plain.insert(long_plain.end(), 140, 0x11);
  long_plain.push_back(0x7E);
  ByteFeed second{long_plain};
  // Here nothing is escaped: 4 header bytes and 140 more make 144. The result is 235, the header
  // code, although the header itself is correct.
  EXPECT_EQ(ReceiveFrameFrom(reply, &ByteFeed::Read, &second), 235);
}

// A line that never stops sending (another device, a wrong baud rate) must
// not keep a call waiting for as long as it talks: the receiver gives up
// after a bounded number of bytes with 235, whether the bytes come before
// any delimiter or inside a frame that never closes. The source here would
// run dry after a million bytes: 253 then would mean the bound is missing.
struct EndlessLine {
  std::vector<std::uint8_t> opening;
  std::uint8_t filler = 0x55;
  std::size_t served = 0;
  static bool Read(std::uint8_t& byte, void* context) {
    auto* line = static_cast<EndlessLine*>(context);
    if (line->served == 1000000) return false;
    byte = line->served < line->opening.size() ? line->opening[line->served] : line->filler;
    ++line->served;
    return true;
  }
};

TEST(ReceiveFrame, ALineThatNeverStopsTalkingEndsTheWait) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> opening;
  } cases[] = {
      {"no delimiter ever", {}},
      {"a frame that never closes", {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x14}},
      {"an empty frame, then the header, then no end", {0x7E, 0x7E, 0xFF, 0x03, 0x80, 0x31}},
  };
  for (const auto& c : cases) {
    EndlessLine line{c.opening};
    EncoderFrame reply;
    EXPECT_EQ(ReceiveFrameFrom(reply, &EndlessLine::Read, &line), kBadHeader) << c.name;
    // The 1080 bytes the header names: a stray tail and the longest reply,
    // both with every byte stuffed (270 bytes each), and as much noise again.
    EXPECT_EQ(line.served, 1080U) << c.name;
  }
}

// The budget is no cap on what a sound reply may be preceded by: the
// longest stray tail (a whole reply, every byte stuffed) and noise of the
// same length pass over, and the reply after them is read.
TEST(ReceiveFrame, NoiseAndATailAsLongAsTheLongestReplyArePassedOver) {
  std::vector<std::uint8_t> wire(270, 0x30);
  wire.insert(wire.end(), 269, 0x7D);
  wire.push_back(0x7E);
  wire.insert(wire.end(), {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00, 0x52, 0xA9, 0x7E});
  ByteFeed feed{wire};
  EncoderFrame reply;
  EXPECT_EQ(ReceiveFrameFrom(reply, &ByteFeed::Read, &feed), 0);
  EXPECT_EQ(reply.Payload()[0], 0x65);
}

}  // namespace
}  // namespace toblix
