// toblix-sim as a bench device: the console that acts on a running
// simulator (from standard input or the control socket), the lock, and the
// wire log. Swapping cards, faults and the log never restart the endpoint.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "simulator.h"

namespace toblix::sim {

struct LockSettings {
  int events = -1;            // events to log at the next end of operation; -1: no lock
  std::optional<int> header;  // the header block; nullopt: wherever the card holds it
  std::uint16_t code16 = 0x1A2B;
  std::uint16_t room = 0x0305;
};

class Bench {
 public:
  // out receives the log, the lock's messages and the standard-input
  // console's replies, one whole line at a time.
  Bench(ProtocolServer& server, std::ostream& out, LockSettings lock, std::array<std::uint8_t, 4> uid);
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  void SetDevice(std::string device) { device_ = std::move(device); }
  void SetLog(bool on) { log_ = on; }

  // One console command; the reply's lines, each ending in a newline. quit
  // is set by "quit".
  std::string Execute(std::string_view line, bool& quit);
  // Writes whole lines to out.
  void Print(const std::string& lines);

  static const char* const kHelp;

 private:
  void EndOperation(CardModel& card);
  std::string Card(std::string_view args);
  std::string Status();

  ProtocolServer& server_;
  std::ostream& out_;
  std::mutex out_mutex_;
  std::mutex lock_mutex_;
  LockSettings lock_;
  bool lock_told_ = false;  // why the lock did not log, said once per arming
  std::atomic<bool> log_{false};
  std::array<std::uint8_t, 4> uid_;
  std::string device_;
};

}  // namespace toblix::sim
