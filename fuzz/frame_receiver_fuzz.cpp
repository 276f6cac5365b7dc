// The frame receiver fed whatever the port side sends, and a request encoded
// from fuzzed bytes received back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "link/frame.h"

namespace {

using namespace toblix;

struct ByteSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

bool ReadFromSource(std::uint8_t& byte, void* context) noexcept {
  auto& source = *static_cast<ByteSource*>(context);
  if (source.at == source.bytes.size()) return false;
  byte = source.bytes[source.at++];
  return true;
}

void ReceiveArbitraryBytes(std::span<const std::uint8_t> bytes) {
  ByteSource source{bytes};
  EncoderFrame reply;
  const ResultCode result = ReceiveFrameFrom(reply, ReadFromSource, &source);
  FUZZ_CHECK(result == kOk || result == kTimeout || result == kBadHeader || result == kBadCheck);
  FUZZ_CHECK(source.at <= bytes.size());
  if (result != kOk) return;
  // The frame ended at a delimiter, carries the header and a check value
  // over everything before it.
  FUZZ_CHECK(source.at >= 2 && bytes[source.at - 1] == kFrameDelimiter);
  const auto checked = static_cast<std::size_t>(reply.count);
  FUZZ_CHECK(checked >= kFrameHeader.size() && checked + 2 <= reply.bytes.size());
  FUZZ_CHECK(std::equal(kFrameHeader.begin(), kFrameHeader.end(), reply.bytes.begin()));
  // Unstuffed again here, the bytes between the frame's delimiters are what the
  // reply holds, then the check value over them, high byte first.
  std::size_t open = source.at - 2;
  while (bytes[open] != kFrameDelimiter) --open;
  std::array<std::uint8_t, 2 * kWorkBufferBytes> plain{};
  std::size_t length = 0;
  for (std::size_t i = open + 1; i + 1 < source.at && length < plain.size(); ++i) {
    plain[length++] = bytes[i] == kFrameEscape ? static_cast<std::uint8_t>(bytes[++i] + 0x20) : bytes[i];
  }
  FUZZ_CHECK(length == checked + 2);
  FUZZ_CHECK(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(checked), reply.bytes.begin()));
  const std::uint16_t check = FrameCheck(std::span<const std::uint8_t>(plain).first(checked));
  FUZZ_CHECK(plain[checked] == (check >> 8) && plain[checked + 1] == (check & 0xFF));
}

// What the library sends it must read back unchanged.
void RoundTrip(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return;
  const std::uint8_t command = bytes[0];
  const auto payload = bytes.subspan(2, std::min<std::size_t>(bytes.size() - 2, kMaxRequestPayload));
  EncoderFrame request;
  BuildFrame(request, command, static_cast<std::uint8_t>(payload.size()), payload);
  EncodeFrame(request);
  FUZZ_CHECK(request.count > 0 && static_cast<std::size_t>(request.count) <= request.work.size());

  // Noise before the frame is passed over, as long as it holds no delimiter.
  std::array<std::uint8_t, 1 + kWorkBufferBytes> wire{};
  std::size_t size = 0;
  if (bytes[1] != kFrameDelimiter) wire[size++] = bytes[1];
  for (const std::uint8_t byte : request.Wire()) wire[size++] = byte;

  ByteSource source{std::span<const std::uint8_t>(wire).first(size)};
  EncoderFrame reply;
  FUZZ_CHECK(ReceiveFrameFrom(reply, ReadFromSource, &source) == kOk);
  FUZZ_CHECK(source.at == size);
  FUZZ_CHECK(reply.Status() == command && reply.Length() == payload.size());
  FUZZ_CHECK(reply.count == static_cast<std::int32_t>(6 + payload.size()));
  FUZZ_CHECK(std::equal(payload.begin(), payload.end(), reply.Payload().begin()));
  FUZZ_CHECK(FrameCheck(std::span<const std::uint8_t>(reply.bytes).first(6 + payload.size())) ==
             FrameCheck(std::span<const std::uint8_t>(request.bytes).first(6 + payload.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ReceiveArbitraryBytes(bytes);
  RoundTrip(bytes);
  return 0;
}
