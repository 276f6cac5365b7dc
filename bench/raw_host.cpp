/*
 * Builds stuffed request frames and times nothing itself: it only moves bytes over a raw serial
 * line. Exchange writes a whole request, then reads into the member buffer until a closing
 * delimiter, going through Wait as the read mode asks. The reply is neither unstuffed nor checked;
 * its length on the wire is the only result.
 */
#include "raw_host.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace toblix::bench {
namespace {

constexpr std::uint8_t kDelimiter = 0x7E;
constexpr std::uint8_t kEscape = 0x7D;
constexpr int kReplyWaitMs = 2000;

std::uint16_t Check(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    // Works from the low bit up, with the polynomial bit-reversed to match; the result is not
    // inverted at the end.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return crc;
}

void PushStuffed(Bytes& out, std::uint8_t byte) {
  if (byte == kDelimiter || byte == kEscape) {
    out.push_back(kEscape);
    // 0x7E goes out as 0x7D 0x5E, and 0x7D as 0x7D 0x5D.
    out.push_back(static_cast<std::uint8_t>(byte - 0x20));
  } else {
    out.push_back(byte);
  }
}

}  // namespace

Bytes EncodeRequest(std::uint8_t command, std::span<const std::uint8_t> payload) {
  // The length field is one byte, so the payload may hold at most 255 bytes.
  Bytes body{0xFF, 0x03, 0x80, 0x31, command, static_cast<std::uint8_t>(payload.size())};
  body.insert(body.end(), payload.begin(), payload.end());
  const std::uint16_t crc = Check(body);
  Bytes wire{kDelimiter, 0xFF, 0x03, 0x80, 0x31};
  // The check value covers the unstuffed body, so stuffing comes after it; index 4 skips the
  // header bytes already in wire.
  for (std::size_t i = 4; i < body.size(); ++i) PushStuffed(wire, body[i]);
  PushStuffed(wire, static_cast<std::uint8_t>(crc >> 8));
  PushStuffed(wire, static_cast<std::uint8_t>(crc & 0xFF));
  wire.push_back(kDelimiter);
  return wire;
}

RawHost::RawHost(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (fd_ < 0 || ::tcgetattr(fd_, &settings) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  ::cfmakeraw(&settings);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  ::cfsetspeed(&settings, B57600);
  ::tcsetattr(fd_, TCSANOW, &settings);
  ::tcflush(fd_, TCIFLUSH);
}

RawHost::~RawHost() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawHost::Wait() {
  // The time limit applies to each wait, not to the whole reply, and starts again after an
  // interrupting signal.
  for (;;) {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kReplyWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

std::size_t RawHost::Exchange(const Bytes& request, Reads reads) {
  std::size_t done = 0;
  while (done < request.size()) {
    const ssize_t n = ::write(fd_, request.data() + done, request.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  const std::size_t piece = reads == Reads::kBulk ? buffer_.size() : 1;
  std::size_t on_wire = 0;  // from the opening delimiter on
  bool opened = false;
  // With VMIN and VTIME 0 a read of an empty line returns 0 at once.
  bool wait_first = reads != Reads::kOneByteReadFirst;
  for (;;) {
    if (wait_first && !Wait()) return 0;
    const ssize_t n = ::read(fd_, buffer_.data(), piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // An empty read without a poll before it only means that no byte has come yet, so the next
    // round polls. An empty read after a poll ends the exchange with 0.
    if (n == 0 && !wait_first) {
      wait_first = true;
      continue;
    }
    if (n <= 0) return 0;
    wait_first = reads != Reads::kOneByteReadFirst;
    for (ssize_t i = 0; i < n; ++i) {
      const bool delimiter = buffer_[static_cast<std::size_t>(i)] == kDelimiter;
      if (!opened) {
        opened = delimiter;
        on_wire = opened ? 1 : 0;
        continue;
      }
      ++on_wire;
      // Two delimiters in a row do not end the reply: 0x7E 0x7E leaves on_wire at 2 and reading
      // goes on. Bytes behind the closing delimiter in the same read are dropped.
      if (delimiter && on_wire > 2) return on_wire;
    }
  }
}

}  // namespace toblix::bench
