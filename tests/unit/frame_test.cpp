#include <gtest/gtest.h>

#include <vector>

#include "link/frame.h"

namespace toblix {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

class FrameVectors : public ::testing::TestWithParam<FrameVector> {};

TEST_P(FrameVectors, EncodeToTheWireBytes) {
  const FrameVector& v = GetParam();
  EncoderFrame frame;
  BuildFrame(frame, v.command, static_cast<std::uint8_t>(v.payload.size()), v.payload);
  EncodeFrame(frame);
  EXPECT_EQ(frame.check, v.check);
  EXPECT_EQ(Bytes(frame.Wire().begin(), frame.Wire().end()), v.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FrameVectors,
    ::testing::Values(
        FrameVector{"version", 0x8D, {}, 0x253E, {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E}},
        FrameVector{"end_of_operation", 0x8C, {0x01}, 0x8A55,
                    {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x01, 0x01, 0x8A, 0x55, 0x7E}},
        FrameVector{"payload_stuffed", 0x8C, {0x7D, 0x7E}, 0x295B,
                    {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x02, 0x7D, 0x5D, 0x7D, 0x5E, 0x29, 0x5B, 0x7E}},
        FrameVector{"check_byte_stuffed", 0x8C, {0x54}, 0x8F7D,
                    {0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8C, 0x01, 0x54, 0x8F, 0x7D, 0x5D, 0x7E}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameCheck, MatchesTheStandardCheckValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(FrameCheck({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}), 0x6F91);
  const Bytes version_reply{0xFF, 0x03, 0x80, 0x31, 0x00, 0x02, 0x65, 0x00};
  EXPECT_EQ(FrameCheck(version_reply), 0x52A9);
}

TEST(BuildFrame, TheLargestRequestFitsTheWorkBufferEvenWhenEveryByteIsStuffed) {
  const Bytes payload(kMaxRequestPayload, 0x7E);
  const Bytes wire = Encode(0x7E, payload);
  EXPECT_LE(wire.size(), kWorkBufferBytes);
  EXPECT_EQ(wire.front(), 0x7E);
  EXPECT_EQ(wire.back(), 0x7E);
}

}  // namespace
}  // namespace toblix
