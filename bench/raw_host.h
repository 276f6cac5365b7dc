// A hand-written serial host to set the library beside: the fewest steps
// that make the same exchanges. The port is opened and set raw once, each
// request goes out in one write, each reply is read through its closing
// delimiter. Its frames are encoded here, apart from the library's codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace toblix::bench {

using Bytes = std::vector<std::uint8_t>;

// The request frame on the wire: delimiters, header, command, length,
// payload and the CRC-16/MCRF4XX check value, stuffed from the command on.
Bytes EncodeRequest(std::uint8_t command, std::span<const std::uint8_t> payload);

class RawHost {
 public:
  // kBulk takes whatever the line holds in each read; kOneByte waits in
  // poll() and then reads one byte, for every byte, as the library does;
  // kOneByteReadFirst reads one byte and waits only when the line is empty.
  enum class Reads { kBulk, kOneByte, kOneByteReadFirst };

  // Aborts when the device does not open.
  explicit RawHost(const std::string& path);
  ~RawHost();
  RawHost(const RawHost&) = delete;
  RawHost& operator=(const RawHost&) = delete;

  // Writes the request and reads the reply; the reply's bytes on the wire,
  // delimiters included, or 0 when it did not come complete within 2 s.
  std::size_t Exchange(const Bytes& request, Reads reads);

 private:
  bool Wait();
  int fd_ = -1;
  std::array<std::uint8_t, 512> buffer_{};
};

}  // namespace toblix::bench
