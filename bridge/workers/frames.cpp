/*
 * Puts a 4-byte length in front of each message and takes it off again, so both ends of a byte
 * stream can tell where one message stops. Child and Channel pass their own handles to the same
 * two functions, which rely on the platform's WriteAll and ReadExactly.
 */
#include <array>

#include "process.h"

namespace toblix::bridge::workers {

bool SendFrame(std::intptr_t handle, const std::string& message) {
  if (message.size() > kMaxMessageBytes) return false;
  const auto size = static_cast<std::uint32_t>(message.size());
  const std::array<char, 4> head{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                                 static_cast<char>((size >> 16) & 0xFF),
                                 static_cast<char>((size >> 24) & 0xFF)};
  return WriteAll(handle, head.data(), head.size()) && WriteAll(handle, message.data(), message.size());
}

bool ReceiveFrame(std::intptr_t handle, std::string& message) {
  std::array<char, 4> head{};
  if (!ReadExactly(handle, head.data(), head.size())) return false;
  std::uint32_t size = 0;
  // Rebuilt from the last byte down: 2C 01 00 00 gives 0x12C, 300. Without the unsigned cast a
  // byte of 0x80 or more would sign-extend over the higher bits.
  for (int i = 3; i >= 0; --i)
    size = (size << 8) | static_cast<unsigned char>(head[static_cast<std::size_t>(i)]);
  // Checked before the buffer grows, so a garbled length cannot ask for gigabytes.
  if (size > kMaxMessageBytes) return false;
  message.assign(size, '\0');
  return size == 0 || ReadExactly(handle, message.data(), size);
}

bool Child::Send(const std::string& message) {
  return SendFrame(to_child_, message);
}
bool Child::Receive(std::string& message) {
  return ReceiveFrame(from_child_, message);
}
bool Channel::Send(const std::string& message) {
  return SendFrame(out_, message);
}
bool Channel::Receive(std::string& message) {
  return ReceiveFrame(in_, message);
}

}  // namespace toblix::bridge::workers
