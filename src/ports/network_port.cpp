// The network backend: a serial server reached over TCP, raw or with Telnet
// COM-port control. One connection per open, as a device is opened per
// exchange; a connection the server closes or resets is a vanished device.
#include <algorithm>
#include <array>

#include "ports/port_backend.h"
#include "ports/socket.h"
#include "ports/telnet.h"

namespace toblix {
namespace {

// Each open starts clean: what is already waiting is discarded, up to a
// bound so that a server that never stops sending cannot hold the open.
constexpr int kDiscardedAtOpen = 4096;

std::int64_t ReadDeadline(const SerialHandle& port) noexcept {
  return MonotonicMs() + port.read_wait_ms;
}

// One byte of the line from a Telnet connection: commands on the way are
// taken out, negotiations answered at once so that they never stall a reply.
SocketRead ReadTelnetByte(SerialHandle& port, std::uint8_t& byte, std::int64_t deadline_ms,
                          TelnetEvent* reply) noexcept {
  TelnetOptions options{port.telnet_we, port.telnet_peer};
  TelnetReader reader(options);
  SocketRead outcome = SocketRead::kTimeout;
  for (;;) {
    std::uint8_t raw = 0;
    outcome = ReceiveSocketByte(port.native, raw, deadline_ms);
    if (outcome != SocketRead::kByte) break;
    const TelnetEvent event = reader.Feed(raw);
    if (event.kind == TelnetEvent::Kind::kData) {
      byte = event.byte;
      break;
    }
    if (event.kind == TelnetEvent::Kind::kAnswer || event.kind == TelnetEvent::Kind::kComPortRefused) {
      SendSocket(port.native, event.answer, deadline_ms);
    }
    if (reply != nullptr && (event.kind == TelnetEvent::Kind::kComPortReply ||
                             event.kind == TelnetEvent::Kind::kComPortRefused)) {
      *reply = event;
      break;
    }
    // A server that sends nothing but commands runs into the deadline.
    if (MonotonicMs() > deadline_ms) {
      outcome = SocketRead::kTimeout;
      break;
    }
  }
  port.telnet_we = options.we;
  port.telnet_peer = options.peer;
  return outcome;
}

void DiscardPending(SerialHandle& port) noexcept {
  std::uint8_t byte = 0;
  const std::int64_t now = MonotonicMs() - 1;  // past: only what is waiting already
  for (int i = 0; i < kDiscardedAtOpen; ++i) {
    const bool got = port.kind == PortKind::kTelnet
                         ? ReadTelnetByte(port, byte, now, nullptr) == SocketRead::kByte
                         : ReceiveSocketByte(port.native, byte, now) == SocketRead::kByte;
    if (!got) return;
  }
}

// COM-port control on a fresh Telnet connection: the line set and the
// server's buffers purged, each confirmed by the server before the open
// succeeds. What the line sent before the purge's answer is stale.
ResultCode SetUpComPort(SerialHandle& port, std::int32_t baud_rate, std::int64_t deadline_ms) noexcept {
  std::array<std::uint8_t, kComPortSetupBytes> setup{};
  TelnetOptions options{};
  const std::size_t length = BuildComPortSetup(baud_rate, options, setup);
  port.telnet_we = options.we;
  port.telnet_peer = options.peer;
  if (!SendSocket(port.native, std::span(setup).first(length), deadline_ms)) return kPortOpenFailed;

  std::uint32_t missing = ComPortAwaitedReplies();
  while (missing != 0) {
    TelnetEvent reply;
    std::uint8_t stale = 0;
    const SocketRead outcome = ReadTelnetByte(port, stale, deadline_ms, &reply);
    if (outcome == SocketRead::kLost) return kPortOpenFailed;
    if (outcome == SocketRead::kTimeout) return kPortSettingsFailed;  // no COM-port control there
    if (reply.kind == TelnetEvent::Kind::kComPortRefused) return kPortSettingsFailed;
    if (reply.kind == TelnetEvent::Kind::kComPortReply) {
      if (!ComPortReplyAccepted(reply, baud_rate)) return kPortSettingsFailed;
      if (reply.command > kComServerOffset && reply.command < kComServerOffset + 32) {
        missing &= ~(1U << (reply.command - kComServerOffset));
      }
    }
    if (MonotonicMs() > deadline_ms) return kPortSettingsFailed;
  }
  return kOk;
}

}  // namespace

ResultCode OpenNetworkPort(SerialHandle& port, const NetworkTarget& target, std::int32_t baud_rate,
                           std::uint32_t connect_wait_ms) noexcept {
  const std::int64_t deadline = MonotonicMs() + connect_wait_ms;
  std::intptr_t native = kNoSocket;
  if (ConnectSocket(target, deadline, native) != kOk) return kPortOpenFailed;
  port.native = native;
  port.kind = target.scheme == NetworkScheme::kRfc2217 ? PortKind::kTelnet : PortKind::kRawTcp;
  port.read_wait_ms = kNormalTimeouts.LongestWaitMs();
  if (port.kind == PortKind::kTelnet) {
    const ResultCode set = SetUpComPort(port, baud_rate, MonotonicMs() + connect_wait_ms);
    if (set != kOk) {
      CloseSocket(port.native);
      port = SerialHandle{};
      port.read_wait_ms = connect_wait_ms;  // a failed open leaves the wait as it was
      return set;
    }
  }
  DiscardPending(port);
  return kOk;
}

void CloseNetworkPort(const SerialHandle& port) noexcept {
  CloseSocket(port.native);
}

void WriteNetworkPort(const SerialHandle& port, std::span<const std::uint8_t> bytes) noexcept {
  const std::int64_t deadline = ReadDeadline(port);
  if (port.kind == PortKind::kRawTcp) {
    SendSocket(port.native, bytes, deadline);  // a lost request shows up as a time-out of the reply
    return;
  }
  std::array<std::uint8_t, 512> escaped{};
  for (std::size_t done = 0; done < bytes.size();) {
    const auto chunk = bytes.subspan(done, std::min<std::size_t>(bytes.size() - done, escaped.size() / 2));
    if (!SendSocket(port.native, std::span(escaped).first(EscapeIac(chunk, escaped)), deadline)) return;
    done += chunk.size();
  }
}

bool ReadNetworkPortByte(SerialHandle& port, std::uint8_t& byte) noexcept {
  const std::int64_t deadline = ReadDeadline(port);
  if (port.kind == PortKind::kRawTcp)
    return ReceiveSocketByte(port.native, byte, deadline) == SocketRead::kByte;
  return ReadTelnetByte(port, byte, deadline, nullptr) == SocketRead::kByte;
}

}  // namespace toblix
