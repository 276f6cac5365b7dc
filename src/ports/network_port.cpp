// The network backend: a serial server reached over TCP, raw or with Telnet
// COM-port control. One connection per export call (the port layer holds it
// between the call's exchanges); a connection the server closes or resets
// is a vanished device.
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

// One byte from a Telnet connection, taken through the connection's own
// decoder: negotiations are answered at once, so that they never stall a
// reply, and a COM-port answer is handed to reply when one is asked for.
// A command cut between two reads goes on where it stopped.
SocketRead FeedTelnet(SerialHandle& port, std::int64_t deadline_ms, TelnetEvent& event) noexcept {
  std::uint8_t raw = 0;
  const SocketRead outcome = ReceiveSocketByte(port.native, raw, deadline_ms);
  if (outcome != SocketRead::kByte) return outcome;
  TelnetReader reader(port.telnet, port.telnet_parse);
  event = reader.Feed(raw);
  if (event.kind == TelnetEvent::Kind::kAnswer || event.kind == TelnetEvent::Kind::kComPortRefused) {
    SendSocket(port.native, event.answer, deadline_ms);
  }
  return outcome;
}

// One byte of the line from a Telnet connection; commands on the way are
// taken out.
SocketRead ReadTelnetByte(SerialHandle& port, std::uint8_t& byte, std::int64_t deadline_ms) noexcept {
  for (;;) {
    TelnetEvent event;
    const SocketRead outcome = FeedTelnet(port, deadline_ms, event);
    if (outcome != SocketRead::kByte) return outcome;
    if (event.kind == TelnetEvent::Kind::kData) {
      byte = event.byte;
      return outcome;
    }
    // A server that sends nothing but commands runs into the deadline.
    if (MonotonicMs() > deadline_ms) return SocketRead::kTimeout;
  }
}

// What is already waiting is discarded, commands decoded (and answered) on
// the way, up to a bound so that a server that never stops sending cannot
// hold the open.
void DiscardPending(SerialHandle& port) noexcept {
  const std::int64_t now = MonotonicMs() - 1;  // past: only what is waiting already
  for (int i = 0; i < kDiscardedAtOpen; ++i) {
    std::uint8_t byte = 0;
    TelnetEvent event;
    const SocketRead outcome = port.kind == PortKind::kTelnet ? FeedTelnet(port, now, event)
                                                              : ReceiveSocketByte(port.native, byte, now);
    if (outcome != SocketRead::kByte) return;
  }
}

// COM-port control on a fresh Telnet connection: the line set and the
// server's buffers purged, each confirmed as asked by the server before the
// open succeeds. What the line sent before the purge's answer is stale.
ResultCode SetUpComPort(SerialHandle& port, std::int32_t baud_rate, std::int64_t deadline_ms) noexcept {
  std::array<std::uint8_t, kComPortSetupBytes> setup{};
  const std::size_t length = BuildComPortSetup(baud_rate, port.telnet, setup);
  port.telnet_parse = {};
  if (!SendSocket(port.native, std::span(setup).first(length), deadline_ms)) return kPortOpenFailed;

  ComPortConfirmations confirmations(baud_rate);
  for (;;) {
    TelnetEvent event;
    const SocketRead outcome = FeedTelnet(port, deadline_ms, event);
    if (outcome == SocketRead::kLost) return kPortOpenFailed;
    if (outcome == SocketRead::kTimeout) return kPortSettingsFailed;  // no COM-port control there
    if (event.kind == TelnetEvent::Kind::kComPortRefused) return kPortSettingsFailed;
    const ComPortConfirmations::Outcome taken = confirmations.Take(event);
    if (taken == ComPortConfirmations::Outcome::kRefused) return kPortSettingsFailed;
    if (taken == ComPortConfirmations::Outcome::kAllConfirmed) break;
    if (MonotonicMs() > deadline_ms) return kPortSettingsFailed;
  }
  // The confirmations not waited for that have come with the others (DTR,
  // RTS) are checked too; the rest of what waits is discarded after.
  const std::int64_t now = MonotonicMs() - 1;
  for (int i = 0; i < kDiscardedAtOpen; ++i) {
    TelnetEvent event;
    if (FeedTelnet(port, now, event) != SocketRead::kByte) break;
    if (confirmations.Take(event) == ComPortConfirmations::Outcome::kRefused) return kPortSettingsFailed;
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
      const bool scanning = port.scanning;
      port = SerialHandle{};
      port.scanning = scanning;
      return set;
    }
  }
  DiscardPending(port);
  return kOk;
}

void ResumeNetworkPort(SerialHandle& port) noexcept {
  port.read_wait_ms = kNormalTimeouts.LongestWaitMs();
  DiscardPending(port);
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
  return ReadTelnetByte(port, byte, deadline) == SocketRead::kByte;
}

}  // namespace toblix
