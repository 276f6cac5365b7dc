#include "link/frame.h"

#include <algorithm>

#include "link/link_state.h"

namespace toblix {
namespace {

// The CCITT polynomial 0x1021 with its bits reversed, to suit the right shifts in FeedCheck.
constexpr std::uint16_t kCheckPolynomial = 0x8408;
constexpr std::uint16_t kCheckInitial = 0xFFFF;

// Works out bit by bit, lowest first, what a 256-entry table would hold for the low byte of crc ^
// byte, then folds it into the shifted check value.
std::uint16_t FeedCheck(std::uint16_t crc, std::uint8_t byte) noexcept {
  std::uint16_t t = (crc ^ byte) & 0xFF;
  for (int bit = 0; bit < 8; ++bit) {
    t = (t & 1) != 0 ? static_cast<std::uint16_t>((t >> 1) ^ kCheckPolynomial)
                     : static_cast<std::uint16_t>(t >> 1);
  }
  return static_cast<std::uint16_t>((crc >> 8) ^ t);
}

bool NeedsStuffing(std::uint8_t byte) noexcept {
  return byte == kFrameDelimiter || byte == kFrameEscape;
}

// A delimiter or escape goes out as the escape and the byte less 0x20, which ReceiveFrameFrom adds
// back. One byte may thus take two places in the work area.
void AppendStuffed(EncoderFrame& frame, std::uint8_t byte) noexcept {
  auto& count = frame.count;
  if (NeedsStuffing(byte)) {
    frame.work[static_cast<std::size_t>(count++)] = kFrameEscape;
    frame.work[static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(byte - 0x20);
  } else {
    frame.work[static_cast<std::size_t>(count++)] = byte;
  }
}

// The bytes of one reply, counted against kReceiveByteBudget.
class ReplySource {
 public:
  ReplySource(ByteReader read, void* context) noexcept : read_(read), context_(context) {}
  // False when no byte came or the budget is spent.
  bool Next(std::uint8_t& byte) noexcept {
    if (left_ == 0 || !read_(byte, context_)) return false;
    --left_;
    return true;
  }
  // Why Next gave nothing: the budget spent is no reply of this encoder
  // (235), else the line stayed silent (253).
  [[nodiscard]] ResultCode Starved() const noexcept { return left_ == 0 ? kBadHeader : kTimeout; }

 private:
  ByteReader read_;
  void* context_;
  std::size_t left_ = kReceiveByteBudget;
};

// Reads the rest of a frame that does not fit the record, up to its closing
// delimiter, so that nothing of it is taken for the next reply.
ResultCode DiscardToDelimiter(ReplySource& source) noexcept {
  std::uint8_t byte = 0;
  while (source.Next(byte)) {
    if (byte == kFrameDelimiter) return kBadHeader;
  }
  return source.Starved();
}

}  // namespace

std::uint16_t FrameCheck(std::span<const std::uint8_t> bytes) noexcept {
  std::uint16_t crc = kCheckInitial;
  for (std::uint8_t byte : bytes) crc = FeedCheck(crc, byte);
  return crc;
}

void BuildFrame(EncoderFrame& frame, std::uint8_t command, std::uint8_t length,
                std::span<const std::uint8_t> payload) noexcept {
  const std::size_t stored = std::min<std::size_t>({length, payload.size(), kMaxRequestPayload});
  frame.bytes[4] = command;
  // EncodeFrame sends as many payload bytes as this says. If payload is shorter than length, the
  // bytes in between go out as the record held them.
  frame.bytes[5] = static_cast<std::uint8_t>(std::min<std::size_t>(length, kMaxRequestPayload));
  std::copy_n(payload.begin(), stored, frame.bytes.begin() + kPayloadOffset);
}

void EncodeFrame(EncoderFrame& frame) noexcept {
  std::copy(kFrameHeader.begin(), kFrameHeader.end(), frame.bytes.begin());
  frame.count = 0;
  frame.work[static_cast<std::size_t>(frame.count++)] = kFrameDelimiter;
  std::uint16_t crc = kCheckInitial;
  for (std::uint8_t byte : kFrameHeader) {
    frame.work[static_cast<std::size_t>(frame.count++)] = byte;
    crc = FeedCheck(crc, byte);
  }
  const std::size_t body = 2U + frame.bytes[5];
  for (std::size_t i = 4; i < 4 + body; ++i) {
    crc = FeedCheck(crc, frame.bytes[i]);
    AppendStuffed(frame, frame.bytes[i]);
  }
  AppendStuffed(frame, static_cast<std::uint8_t>(crc >> 8));
  AppendStuffed(frame, static_cast<std::uint8_t>(crc & 0xFF));
  frame.work[static_cast<std::size_t>(frame.count++)] = kFrameDelimiter;
}

void SendFrame(EncoderFrame& frame) noexcept {
  EncodeFrame(frame);
  WritePort(CurrentLink().port, frame.Wire());
}

ResultCode ReceiveFrame(EncoderFrame& reply) noexcept {
  return ReceiveFrameFrom(
      reply, [](std::uint8_t& byte, void*) { return ReadPortByte(CurrentLink().port, byte); }, nullptr);
}

ResultCode ReceiveFrameFrom(EncoderFrame& reply, ByteReader read, void* context) noexcept {
  reply.count = 0;
  ReplySource source(read, context);
  std::uint8_t byte = 0;
  // Noise before the opening delimiter is passed over.
  do {
    if (!source.Next(byte)) return source.Starved();
  } while (byte != kFrameDelimiter);

  // The received bytes, still stuffed, go to the work area of the record.
  std::size_t received = 0;
  // An empty frame is most often the tail of an earlier reply that ended in
  // a delimiter, and its second delimiter the opening of the real reply: it
  // is read as that reply when the reply header follows at once. Alone, or
  // followed by anything else, it is a bad header.
  bool after_empty_frame = false;
  for (;;) {
    if (!source.Next(byte)) return after_empty_frame && received == 0 ? kBadHeader : source.Starved();
    if (byte == kFrameDelimiter) {
      if (received != 0 || after_empty_frame) break;
      after_empty_frame = true;
      continue;
    }
    if (after_empty_frame && received < kFrameHeader.size() && byte != kFrameHeader[received]) return kBadHeader;
    if (received == reply.work.size()) return DiscardToDelimiter(source);
    reply.work[received++] = byte;
  }
  const auto raw = std::span<const std::uint8_t>(reply.work).first(received);
  if (raw.size() < kFrameHeader.size() ||
      !std::equal(kFrameHeader.begin(), kFrameHeader.end(), raw.begin())) {
    return kBadHeader;
  }

  std::size_t length = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::uint8_t value = raw[i];
    if (value == kFrameEscape) {
      if (i + 1 == raw.size()) return kBadCheck;  // a lone escape: nothing to unstuff
      value = static_cast<std::uint8_t>(raw[++i] + 0x20);
    }
    if (length == reply.bytes.size()) return kBadHeader;  // longer than any reply
    reply.bytes[length++] = value;
  }
  if (length < kFrameHeader.size() + 2) return kBadCheck;
  const std::size_t checked = length - 2;
  reply.count = static_cast<std::int32_t>(checked);
  const std::uint16_t crc = FrameCheck(std::span<const std::uint8_t>(reply.bytes).first(checked));
  if (reply.bytes[checked] != (crc >> 8) || reply.bytes[checked + 1] != (crc & 0xFF)) return kBadCheck;
  // The payload area beyond what the reply carried reads as zeros. Status and
  // length stay as received, even when they are the check value of a reply
  // that holds the header alone: that reply must not read as a success.
  std::fill(reply.bytes.begin() + static_cast<std::ptrdiff_t>(std::max(checked, kPayloadOffset)),
            reply.bytes.end(), std::uint8_t{0});
  return kOk;
}

ResultCode ExchangeProbe(std::uint8_t command, std::span<const std::uint8_t> payload,
                         std::uint8_t length) noexcept {
  EncoderFrame request;
  EncoderFrame reply;
  BuildFrame(request, command, length, payload);
  SendFrame(request);
  // Timeout, damaged reply and refusal all become one code, as a probe need only tell whether an
  // encoder answered.
  if (ReceiveFrame(reply) != kOk || reply.Status() != 0) return kExchangeFailed;
  return kOk;
}

ResultCode Exchange(std::uint8_t command, std::span<const std::uint8_t> payload,
                    EncoderFrame& reply) noexcept {
  LinkState& link = CurrentLink();
  const ResultCode opened = OpenLinkPort(link);
  if (opened != kOk) return opened;
  EncoderFrame request;
  BuildFrame(request, command, static_cast<std::uint8_t>(payload.size()), payload);
  SendFrame(request);
  const ResultCode received = ReceiveFrame(reply);
  const std::uint64_t line = link.port.line;
  ClosePort(link.port);
  link.NoteExchange(line, received == kOk);
  return received;
}

}  // namespace toblix
