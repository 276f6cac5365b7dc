// The FIAS link above the records: link start, keep-alive, link end and the
// silence that ends a link. Pure: records and the clock in, records to send
// and what to do out; the connection itself is the caller's.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "fias_record.h"
#include "forms.h"

namespace toblix::pms {

using Clock = std::chrono::steady_clock;

// The machine's local date and time, for the DA and TI fields.
struct WallTime {
  cli::Date date;
  cli::TimeOfDay time;
};

// A PMS that sends nothing for this many keep-alive periods is gone.
inline constexpr int kSilentPeriods = 3;

class LinkSession {
 public:
  LinkSession(std::chrono::milliseconds keep_alive, std::string interface_type, std::string version);

  struct Step {
    std::vector<Record> send;      // in this order
    std::vector<Record> requests;  // key records for the encoders
    bool close = false;            // end the connection
    std::string event;             // what happened, for the service's log
  };

  // The connection is up: the lock system starts the link (LS, LD, one LR
  // per record type it takes, LA).
  Step Start(Clock::time_point now, const WallTime& wall);
  Step Receive(const Record& record, Clock::time_point now, const WallTime& wall);
  // Keep-alive due, or the PMS silent for too long.
  Step Tick(Clock::time_point now, const WallTime& wall);

  // When Tick has something to do next.
  [[nodiscard]] Clock::time_point NextDeadline() const;
  // The PMS has answered the link start (any link record of its own).
  [[nodiscard]] bool linked() const { return linked_; }
  // Nothing heard for longer than one keep-alive period: a new connection may take over.
  [[nodiscard]] bool Silent(Clock::time_point now) const { return now - last_heard_ > keep_alive_; }

 private:
  void Describe(Step& step, const WallTime& wall);
  Record Stamped(std::string type, const WallTime& wall) const;

  std::chrono::milliseconds keep_alive_;
  std::string interface_type_, version_;
  Clock::time_point last_heard_{}, last_sent_{};
  bool linked_ = false;
  bool ended_ = false;
};

// The LR records the link sends: the key records it takes and their fields.
std::vector<Record> LinkRecords();

}  // namespace toblix::pms
