// Carries out the PMS's key records on the encoders: a key request's cards
// one after the other at its encoder, waiting between cards for the next
// card to be put on; the requests of one encoder in the order they came,
// those of different encoders at the same time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "key_requests.h"
#include "link_session.h"

namespace toblix::pms {

// What the link needs of the lock service. Each call runs one operation on
// the named encoder in its turn there, and records it in the key log.
class CardService {
 public:
  virtual ~CardService() = default;

  struct CardOnEncoder {
    bool present = false;
    std::string uid;    // block 0's serial, as hex
    bool busy = false;  // the encoder's turn did not come in time
    std::string cause;  // why no card is known to be there
  };
  // Which card lies on the encoder now.
  virtual CardOnEncoder CardPresent(const std::string& encoder) = 0;

  struct Outcome {
    bool made = false;
    bool busy = false;
    std::string cause;  // in words, when not made: "no card on the encoder", "card not prepared", ...
  };
  // One guest card on the card whose serial is uid, numbered from the
  // counter the key log keeps (never a number twice). Its key-log row is
  // committed before the card is written and completed after: the PMS
  // workstation as the caller, the reservation, a new key (the room's earlier
  // keys superseded) or a duplicate. No row, no card.
  virtual Outcome MakeGuest(const std::string& encoder, const cli::GuestOptions& guest,
                            const std::string& uid, const KeyJob& job) = 0;

  struct CardRead {
    bool read = false;
    bool busy = false;
    std::string cause;
    std::vector<cli::Room> rooms;
    cli::Date date;
    cli::TimeOfDay time;
    std::uint32_t card_number = 0;
  };
  virtual CardRead ReadCard(const std::string& encoder, const KeyJob& job) = 0;

  // The reservation (G#) a card of this number was made for; empty if none is known.
  virtual std::string ReservationOf(std::uint32_t card_number) = 0;
  // A check-out (KD), recorded.
  virtual void RecordCheckout(const KeyJob& job) = 0;
  // A key record refused before any card (unknown room, encoder, ...), recorded.
  virtual void RecordRefused(const Record& request, const Refusal& refusal) = 0;
};

using Answer = std::function<void(Record)>;

// One key job carried out to its KA, on the caller's thread.
Record RunKeyJob(const KeyJob& job, CardService& service, const PmsSettings& settings,
                 const std::function<WallTime()>& wall);

class KeyDesk {
 public:
  // Requests waiting for one encoder at most; a PMS that sends more is answered busy.
  static constexpr std::size_t kMaxWaiting = 512;

  KeyDesk(const PmsSettings& settings, CardService& service, std::function<WallTime()> wall);
  ~KeyDesk();
  KeyDesk(const KeyDesk&) = delete;
  KeyDesk& operator=(const KeyDesk&) = delete;

  // Reads the key record; a refusal is answered at once, a job goes to its
  // encoder's line. answer is called once, from any thread.
  void Submit(const Record& request, Answer answer);
  // Finishes the jobs under way; those still waiting are answered busy.
  void Stop();

 private:
  struct Line {
    std::deque<std::pair<KeyJob, Answer>> jobs;
    std::thread worker;
  };
  void Work(Line& line);

  const PmsSettings& settings_;
  CardService& service_;
  std::function<WallTime()> wall_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::unique_ptr<Line>> lines_;
  bool stopping_ = false;
};

}  // namespace toblix::pms
