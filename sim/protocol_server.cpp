// The encoder's protocol: frames in, frames out, with the card in the field.
#include <algorithm>

#include "keys/sector_key.h"
#include "simulator.h"
#include "wire.h"

namespace toblix::sim {
namespace {

// Turns raw bytes from the line into encoder replies, with faults injected on demand. Feed cuts
// the stream into frames and hands each well-formed request to Answer, which records and counts
// it, picks at most one fault and then either sends a replacement or lets Execute work on the card
// and Corrupt alter the result. Framing state lives in members, so a request may arrive spread
// over several calls. The public methods take mutex_, and Feed holds it throughout, hooks
// included; the private helpers rely on that.
constexpr std::uint8_t kEndOperation = 0x8C;
constexpr std::uint8_t kVersion = 0x8D;
constexpr std::uint8_t kCardSerial = 0x90;
constexpr std::uint8_t kBlockRead = 0x93;
constexpr std::uint8_t kBlockWrite = 0x94;

constexpr std::size_t kReadRequestLength = 8;    // block, key type, key
// 1 + 1 + 1 + 16 + 6 bytes, which puts the data at offset 3 and the key at offset 19 in Execute.
constexpr std::size_t kWriteRequestLength = 25;  // block, key type, spare, data, key
// Above 255, the largest count that one length byte can hold.
constexpr int kOversizePayload = 300;

std::vector<std::uint8_t> Framed(std::uint8_t status, std::span<const std::uint8_t> payload) {
  return StuffFrame(InnerFrame(status, payload));
}

// The key as the card sees it: the request carries it scrambled.
Key6 PlainKey(std::span<const std::uint8_t> scrambled) {
  // Works on a copy, so the recorded request keeps the scrambled bytes as received. The caller
  // must have checked the payload's length, since the copy does not.
  SectorKey key{};
  std::copy_n(scrambled.begin(), key.size(), key.begin());
  UnscrambleKey(key);
  Key6 plain{};
  std::copy(key.begin(), key.end(), plain.begin());
  return plain;
}

// The reply to a well-formed request with a fault that alters the wire.
Reply Corrupt(const Fault& fault, std::uint8_t status, std::span<const std::uint8_t> payload) {
  Reply reply;
  std::vector<std::uint8_t> inner = InnerFrame(status, payload);
  switch (fault.kind) {
    case Fault::Kind::kWrongXor:
      if (payload.size() == 5) {
        std::vector<std::uint8_t> serial(payload.begin(), payload.end());
        serial[4] ^= static_cast<std::uint8_t>(fault.value == 0 ? 0xFF : fault.value);
        inner = InnerFrame(status, serial);
      }
      reply.bytes = StuffFrame(inner);
      break;
    case Fault::Kind::kShortReply: {
      // Bytes lost on the way: the length byte still names the whole payload.
      const std::size_t kept = std::min(payload.size(), static_cast<std::size_t>(std::max(fault.value, 0)));
      inner = InnerFrame(status, payload.first(kept));
      inner[5] = static_cast<std::uint8_t>(payload.size());
      const std::uint16_t check = WireCheck(std::span<const std::uint8_t>(inner).first(inner.size() - 2));
      inner[inner.size() - 2] = static_cast<std::uint8_t>(check >> 8);
      inner.back() = static_cast<std::uint8_t>(check & 0xFF);
      reply.bytes = StuffFrame(inner);
      break;
    }
    case Fault::Kind::kWrongCheck:
      inner.back() = static_cast<std::uint8_t>(inner.back() + 1);
      reply.bytes = StuffFrame(inner);
      break;
    case Fault::Kind::kBadHeader:
      inner.front() = 0xFE;
      reply.bytes = StuffFrame(inner);
      break;
    case Fault::Kind::kNoise:
      for (int i = 0; i < fault.value; ++i) reply.bytes.push_back(static_cast<std::uint8_t>(0x30 + i % 64));
      for (std::uint8_t byte : StuffFrame(inner)) reply.bytes.push_back(byte);
      break;
    case Fault::Kind::kStrayTail:
      // What a host killed mid-reply left unread: a payload byte, the check
      // value and the closing delimiter.
      reply.bytes = {0x00, 0x52, 0xA9, kDelimiter};
      for (std::uint8_t byte : StuffFrame(inner)) reply.bytes.push_back(byte);
      break;
    case Fault::Kind::kCutReply:
      reply.bytes = StuffFrame(inner);
      reply.bytes.pop_back();
      break;
    case Fault::Kind::kLoneEscape:
      reply.bytes = StuffFrame(inner);
      reply.bytes.insert(reply.bytes.end() - 1, kEscape);
      break;
    case Fault::Kind::kDelay:
      reply.bytes = StuffFrame(inner);
      reply.delay_ms = fault.value;
      break;
    default: reply.bytes = StuffFrame(inner); break;
  }
  return reply;
}

// Faults that replace the encoder's work: the request is not carried out.
bool Replaces(Fault::Kind kind) {
  // A kind that Replacement handles must be listed here too, or Answer carries the request out and
  // passes the fault to Corrupt, which sends the reply intact.
  return kind == Fault::Kind::kNoReply || kind == Fault::Kind::kStatus || kind == Fault::Kind::kOversize ||
         kind == Fault::Kind::kHangUp || kind == Fault::Kind::kPayload || kind == Fault::Kind::kHeaderOnly;
}

Reply Replacement(const Fault& fault) {
  Reply reply;
  switch (fault.kind) {
    case Fault::Kind::kStatus: reply.bytes = Framed(static_cast<std::uint8_t>(fault.value), {}); break;
    case Fault::Kind::kOversize:
      // More payload than any reply may carry; the length byte cannot say so.
      reply.bytes = Framed(0, std::vector<std::uint8_t>(kOversizePayload, 0x55));
      break;
    case Fault::Kind::kPayload:
      reply.bytes =
          Framed(0, std::vector<std::uint8_t>(static_cast<std::size_t>(std::max(fault.value, 0)), 0));
      break;
    // No bytes go with it, so Answer reports the request as unanswered.
    case Fault::Kind::kHangUp: reply.hang_up = true; break;
    case Fault::Kind::kHeaderOnly: {
      // The header's check value takes the places of status and length.
      std::vector<std::uint8_t> inner(std::begin(kFrameHeader), std::end(kFrameHeader));
      const std::uint16_t check = WireCheck(inner);
      inner.push_back(static_cast<std::uint8_t>(check >> 8));
      inner.push_back(static_cast<std::uint8_t>(check & 0xFF));
      reply.bytes = StuffFrame(inner);
      break;
    }
    default: break;  // no reply
  }
  return reply;
}

}  // namespace

ProtocolServer::ProtocolServer() = default;

void ProtocolServer::SetVersionWord(std::uint16_t word) {
  std::lock_guard lock(mutex_);
  version_word_ = word;
}

void ProtocolServer::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void ProtocolServer::InsertCard(std::optional<CardModel> card) {
  std::lock_guard lock(mutex_);
  card_ = std::move(card);
}

void ProtocolServer::QueueFault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

void ProtocolServer::ScheduleFault(Fault fault, int nth, int count) {
  std::lock_guard lock(mutex_);
  // A count of 0 would never hit the remaining == 0 test in NextFault, and the fault would not go
  // away.
  if (count < 1) return;
  // Stored as an absolute request number. After 5 requests, nth 2 gives 7: Answer counts before it
  // looks for faults, so the sixth request passes and the seventh is hit.
  scheduled_.push_back({fault, requests_ + static_cast<std::uint64_t>(std::max(nth, 1)), count});
}

void ProtocolServer::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  scheduled_.clear();
}

std::vector<ProtocolServer::PendingFault> ProtocolServer::PendingFaults() const {
  std::lock_guard lock(mutex_);
  std::vector<PendingFault> pending;
  for (const Fault& fault : faults_) pending.push_back({fault, 0, 1});
  // The second value is the number of requests that still pass first: a fault just scheduled with
  // nth 1 shows 0.
  for (const Scheduled& s : scheduled_)
    pending.push_back({s.fault, static_cast<int>(s.fires_at - requests_ - 1), s.remaining});
  return pending;
}

std::uint64_t ProtocolServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ProtocolServer::OnExchange(std::function<void(const Exchange&)> hook) {
  std::lock_guard lock(mutex_);
  exchange_hook_ = std::move(hook);
}

void ProtocolServer::Tell(const Exchange& exchange) const {
  // Runs on Feed's thread with mutex_ held, so a hook that waits for another thread to use the
  // server would block both.
  if (exchange_hook_) exchange_hook_(exchange);
}

// A queued fault that matches the command, else the scheduled one due now.
std::optional<Fault> ProtocolServer::NextFault(std::uint8_t command) {
  const auto match = std::find_if(faults_.begin(), faults_.end(),
                                  [&](const Fault& f) { return f.command == 0 || f.command == command; });
  if (match != faults_.end()) {
    const Fault fault = *match;
    faults_.erase(match);
    return fault;
  }
  const auto due = std::find_if(scheduled_.begin(), scheduled_.end(), [&](const Scheduled& s) {
    // Due or overdue: if a queued fault takes request 7, one scheduled for 7 fires on request 8
    // and still has its full count.
    return s.fires_at <= requests_ && (s.fault.command == 0 || s.fault.command == command);
  });
  if (due == scheduled_.end()) return std::nullopt;
  const Fault fault = due->fault;
  // Moving on by one request makes the repeats consecutive: nth 2 with count 3 hits requests 2, 3
  // and 4.
  ++due->fires_at;
  if (--due->remaining == 0) scheduled_.erase(due);
  return fault;
}

void ProtocolServer::OnEndOperation(std::function<void(CardModel&)> hook) {
  std::lock_guard lock(mutex_);
  end_operation_hook_ = std::move(hook);
}

std::vector<RequestRecord> ProtocolServer::History() const {
  std::lock_guard lock(mutex_);
  return {history_.begin(), history_.end()};
}

std::uint64_t ProtocolServer::DroppedRequests() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void ProtocolServer::Record(std::uint8_t command, std::span<const std::uint8_t> payload) {
  history_.push_back({command, {payload.begin(), payload.end()}});
  if (history_.size() > kHistoryKept) {
    history_.pop_front();
    ++dropped_;
  }
}

std::vector<std::uint8_t> ProtocolServer::ReceivedBytes() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ProtocolServer::ClearHistory() {
  std::lock_guard lock(mutex_);
  history_.clear();
  dropped_ = 0;
  received_.clear();
}

std::vector<Reply> ProtocolServer::Feed(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  std::vector<Reply> replies;
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  if (received_.size() > kReceivedKept) {
    received_.erase(received_.begin(), received_.end() - static_cast<std::ptrdiff_t>(kReceivedKept));
  }
  for (std::uint8_t byte : bytes) {
    if (byte != kDelimiter) {
      if (in_frame_) pending_.push_back(byte);
      continue;  // bytes outside a frame are line noise
    }
    if (!in_frame_ || pending_.empty()) {
      in_frame_ = true;  // an opening delimiter, or two in a row
      pending_.clear();
      continue;
    }
    in_frame_ = false;
    const auto request = ParseRequest(pending_);
    pending_.clear();
    if (silent_) {
      // Nothing answers here, so nothing is carried out either; the request is only seen.
      if (request) Record(request->command, request->payload);
      Exchange seen;
      seen.well_formed = request.has_value();
      seen.answered = false;
      if (request) seen.command = request->command, seen.payload = request->payload;
      Tell(seen);
      continue;
    }
    if (!request) {
      Exchange damaged;
      damaged.well_formed = false;
      damaged.status = kStatusBadRequest;
      Tell(damaged);
    }
    replies.push_back(request ? Answer(request->command, request->payload)
                              : Reply{Framed(kStatusBadRequest, {})});
  }
  return replies;
}

Reply ProtocolServer::Answer(std::uint8_t command, std::span<const std::uint8_t> payload) {
  Record(command, payload);
  ++requests_;
  Exchange exchange;
  exchange.command = command;
  exchange.payload.assign(payload.begin(), payload.end());
  exchange.fault = NextFault(command);
  const std::optional<Fault>& fault = exchange.fault;
  if (fault && Replaces(fault->kind)) {
    Reply reply = Replacement(*fault);
    exchange.answered = !reply.bytes.empty();
    if (fault->kind == Fault::Kind::kStatus) exchange.status = static_cast<std::uint8_t>(fault->value);
    Tell(exchange);
    return reply;
  }

  Execute(command, payload, exchange.status, exchange.data);
  Tell(exchange);
  if (fault) return Corrupt(*fault, exchange.status, exchange.data);
  return Reply{Framed(exchange.status, exchange.data)};
}

// A block request needs its exact payload and a card in the field.
std::uint8_t ProtocolServer::CardRequestStatus(std::span<const std::uint8_t> payload,
                                               std::size_t length) const {
  // Length comes first, so a malformed request is a bad request even without a card, and the fixed
  // offsets used after this check stay inside the payload.
  if (payload.size() != length) return kStatusBadRequest;
  if (!card_) return kStatusNoCard;
  return 0;
}

void ProtocolServer::Execute(std::uint8_t command, std::span<const std::uint8_t> payload,
                             std::uint8_t& status, std::vector<std::uint8_t>& data) {
  switch (command) {
    case kVersion:  // the port scan's probe carries two bytes, the version request none
      // Low byte first: the word 0065 goes out as 65 00.
      data = {static_cast<std::uint8_t>(version_word_ & 0xFF), static_cast<std::uint8_t>(version_word_ >> 8)};
      return;
    case kEndOperation:
      if (payload.size() != 1) {
        status = kStatusBadRequest;
        return;
      }
      // Without a card the operation still ends successfully; only the hook is left out.
      if (card_ && end_operation_hook_) end_operation_hook_(*card_);
      return;
    case kCardSerial: {
      if (!card_) {
        status = kStatusNoCard;
        return;
      }
      const auto uid = card_->Uid();
      data.assign(uid.begin(), uid.end());
      data.push_back(static_cast<std::uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]));
      return;
    }
    case kBlockRead: {
      status = CardRequestStatus(payload, kReadRequestLength);
      if (status != 0) return;
      Block block{};
      status = card_->Read(payload[0], PlainKey(payload.subspan(2)), block);
      if (status != 0) return;
      // The block, then the card's serial number.
      data.assign(block.begin(), block.end());
      const auto uid = card_->Uid();
      // Makes 20 bytes in all, 16 of block and 4 of serial number.
      data.insert(data.end(), uid.begin(), uid.end());
      return;
    }
    case kBlockWrite: {
      status = CardRequestStatus(payload, kWriteRequestLength);
      if (status != 0) return;
      Block block{};
      std::copy_n(payload.begin() + 3, block.size(), block.begin());
      // The card decides whether the key opens the block, and its status becomes the reply's; a
      // write returns no data.
      status = card_->Write(payload[0], PlainKey(payload.subspan(19)), block);
      return;
    }
    default: status = kStatusBadRequest; return;
  }
}

}  // namespace toblix::sim
