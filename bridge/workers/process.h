// A worker process and the private channel to it, per platform:
// process_posix.cpp (posix_spawn of this very program, a socketpair whose
// other end only the child holds) or process_win32.cpp (CreateProcess, and a
// named pipe of a random name that only the child started is let keep),
// chosen by CMake.
// Messages on the channel are framed: a 4-byte length, low byte first, then
// that many bytes of JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toblix::bridge::workers {

// The longest message either side sends or accepts.
inline constexpr std::uint32_t kMaxMessageBytes = 1 << 20;

// This program's own file, to start workers from.
std::string SelfPath();

class Child {
 public:
  Child() = default;
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts program with args (after argv[0]); the channel's far end goes to
  // the child as the argument that follows "--channel". false with the cause.
  bool Start(const std::string& program, const std::vector<std::string>& args, std::string& why);
  bool Send(const std::string& message);
  // One message; false when the child closed the channel (it died) or sent a
  // malformed frame.
  bool Receive(std::string& message);
  // Ends the child (closing the channel first, killing it if it lingers) and reaps it.
  void Stop();

 private:
  std::intptr_t process_ = -1;  // pid, or the process HANDLE
  std::intptr_t to_child_ = -1;
  std::intptr_t from_child_ = -1;
};

// The worker's side: the channel named on its command line.
class Channel {
 public:
  // false when text names no channel this process holds.
  bool Open(const std::string& text);
  bool Send(const std::string& message);
  bool Receive(std::string& message);

 private:
  std::intptr_t in_ = -1;
  std::intptr_t out_ = -1;
};

// Framing, shared by both sides' Send and Receive: WriteAll / ReadExactly
// are the platform's.
bool WriteAll(std::intptr_t handle, const char* data, std::size_t size);
bool ReadExactly(std::intptr_t handle, char* data, std::size_t size);
bool SendFrame(std::intptr_t handle, const std::string& message);
bool ReceiveFrame(std::intptr_t handle, std::string& message);

}  // namespace toblix::bridge::workers
