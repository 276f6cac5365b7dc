// The encoder simulator: a MIFARE Classic card model, the encoder's protocol
// as a pure state machine (request bytes in, reply bytes out), faults for the
// next requests, a lock that logs events onto a data-register card, and a
// pseudo-terminal endpoint that serves it all on the master side of a pty.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "status_bytes.h"

namespace toblix::sim {

inline constexpr std::uint16_t kDefaultVersionWord = 0x0065;  // "57EN1.01"

using Block = std::array<std::uint8_t, 16>;
using Key6 = std::array<std::uint8_t, 6>;

// MIFARE Classic 1K (16 sectors of 4 blocks) or 4K (32 of 4, then 8 of 16).
class CardModel {
 public:
  enum class Size { k1K, k4K };
  // A new card: UID (4 bytes) and BCC in block 0, zeros elsewhere, every
  // trailer FF FF FF FF FF FF  FF 07 80 69  FF FF FF FF FF FF (transport).
  CardModel(Size size, std::array<std::uint8_t, 4> uid);
  // A raw dump of 1024 or 4096 bytes, block 0 first; nullopt for another size.
  static std::optional<CardModel> FromDump(std::span<const std::uint8_t> dump);

  [[nodiscard]] Size size() const { return size_; }
  [[nodiscard]] int BlockCount() const;  // 64 or 256
  [[nodiscard]] std::array<std::uint8_t, 4> Uid() const;
  static int SectorOf(int block);
  static int TrailerOf(int sector);
  static bool IsTrailer(int block);

  // Card operations with key A as the reader presents it (plain).
  // 0, or kStatusAuthFailed / kStatusBlockRefused. Key A reads back as zeros;
  // key B as stored where the access bits make it readable, else zeros.
  std::uint8_t Read(int block, const Key6& key_a, Block& out) const;
  std::uint8_t Write(int block, const Key6& key_a, const Block& data);

  // Direct access for tests and dumps: no keys, no access rules.
  [[nodiscard]] Block Peek(int block) const;
  void Poke(int block, const Block& data);
  [[nodiscard]] std::vector<std::uint8_t> Dump() const;

 private:
  Size size_;
  std::vector<std::uint8_t> memory_;
};

// A fault for the next requests.
struct Fault {
  enum class Kind {
    kNoReply,     // swallow the request, answer nothing
    kStatus,      // answer with status byte `value` and no payload
    kWrongCheck,  // the reply's check value is off by one
    kBadHeader,   // the reply's first header byte is 0xFE
    kNoise,       // `value` noise bytes (never 0x7E) before the reply
    kCutReply,    // the reply without its closing delimiter
    kLoneEscape,  // a lone 0x7D right before the closing delimiter
    kOversize,    // a reply of 300 payload bytes
    kDelay,       // wait `value` milliseconds, then answer normally
    kHangUp,      // close the pty master instead of answering (endpoint only)
    kPayload,     // answer with status 0 and `value` zero payload bytes
    kHeaderOnly,  // answer with the header and its check value alone (FF 03 80 31 85 51)
    kWrongXor,    // a card serial whose fifth byte is the XOR of the four XOR `value` (0: 0xFF)
    kShortReply,  // the true reply with its payload cut to `value` bytes, its length byte unchanged
    kStrayTail,   // the last bytes of an earlier reply, its closing delimiter included, before the reply
  };
  Kind kind = Kind::kNoReply;
  int value = 0;
  // Apply to the request with this command only (0: any command).
  std::uint8_t command = 0;
};

// What the server answers to one complete request.
struct Reply {
  std::vector<std::uint8_t> bytes;  // on the wire, delimiters included; empty: no reply
  int delay_ms = 0;
  bool hang_up = false;
};

// One request as the server understood it.
struct RequestRecord {
  std::uint8_t command = 0;
  std::vector<std::uint8_t> payload;
};

// One exchange as the wire log tells it: the request, what the encoder made
// of it, and the fault that changed the reply, if any.
struct Exchange {
  bool well_formed = true;  // false: a damaged frame, answered with kStatusBadRequest
  bool answered = true;     // false: a silent encoder, or a fault that swallowed it
  std::uint8_t command = 0;
  std::vector<std::uint8_t> payload;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> data;  // the reply's payload before any fault
  std::optional<Fault> fault;
};

// The encoder: a pure state machine, safe to call from several threads.
class ProtocolServer {
 public:
  ProtocolServer();
  // Feeds bytes from the wire; returns the replies of the requests they completed.
  std::vector<Reply> Feed(std::span<const std::uint8_t> bytes);

  void SetVersionWord(std::uint16_t word);
  // A silent encoder records every request and answers none (a port where
  // nothing answers, for the scan).
  void SetSilent(bool silent);
  void InsertCard(std::optional<CardModel> card);  // nullopt: no card
  // Runs f on the card under the server's lock (f gets nullptr when none).
  template <typename F>
  auto WithCard(F&& f) {
    std::lock_guard lock(mutex_);
    return f(card_ ? &*card_ : static_cast<CardModel*>(nullptr));
  }
  // Runs hook on the card after every end-of-operation request (the lock).
  void OnEndOperation(std::function<void(CardModel&)> hook);
  void QueueFault(Fault fault);  // faults apply in order, one per matching request
  // A fault on the nth request from now and the count - 1 after it (after
  // any queued fault that matches first).
  void ScheduleFault(Fault fault, int nth, int count);
  void ClearFaults();  // queued and scheduled
  // Faults still to fire: queued ones, then each scheduled one with the
  // number of requests before it starts and how often it will fire.
  struct PendingFault {
    Fault fault;
    int after = 0;  // requests to go before it fires
    int count = 1;
  };
  [[nodiscard]] std::vector<PendingFault> PendingFaults() const;
  // Requests answered or swallowed since the start.
  [[nodiscard]] std::uint64_t RequestCount() const;
  // Runs hook after every complete request, under the server's lock.
  void OnExchange(std::function<void(const Exchange&)> hook);
  // The requests since the start or the last ClearHistory, oldest first: the
  // most recent kHistoryKept of them, so a simulator that runs for days
  // stays small; DroppedRequests counts the older ones no longer kept.
  static constexpr std::size_t kHistoryKept = 4096;
  [[nodiscard]] std::vector<RequestRecord> History() const;
  [[nodiscard]] std::uint64_t DroppedRequests() const;
  // Every byte that reached the encoder, as it came over the wire (the most
  // recent kReceivedKept of them).
  [[nodiscard]] std::vector<std::uint8_t> ReceivedBytes() const;
  void ClearHistory();  // requests (and the count dropped) and received bytes

 private:
  Reply Answer(std::uint8_t command, std::span<const std::uint8_t> payload);
  [[nodiscard]] std::uint8_t CardRequestStatus(std::span<const std::uint8_t> payload,
                                               std::size_t length) const;
  void Execute(std::uint8_t command, std::span<const std::uint8_t> payload, std::uint8_t& status,
               std::vector<std::uint8_t>& data);
  mutable std::mutex mutex_;
  std::uint16_t version_word_ = kDefaultVersionWord;
  std::optional<CardModel> card_;
  std::deque<Fault> faults_;
  struct Scheduled {
    Fault fault;
    std::uint64_t fires_at = 0;  // the request number it fires on next
    int remaining = 0;
  };
  std::vector<Scheduled> scheduled_;
  std::uint64_t requests_ = 0;
  std::function<void(const Exchange&)> exchange_hook_;
  std::optional<Fault> NextFault(std::uint8_t command);
  void Tell(const Exchange& exchange) const;
  void Record(std::uint8_t command, std::span<const std::uint8_t> payload);
  std::deque<RequestRecord> history_;
  std::uint64_t dropped_ = 0;
  static constexpr std::size_t kReceivedKept = 1 << 16;
  std::vector<std::uint8_t> received_;
  std::vector<std::uint8_t> pending_;  // bytes of a request not yet complete
  bool in_frame_ = false;
  bool silent_ = false;
  std::function<void(CardModel&)> end_operation_hook_;
};

// The lock: follows a data-register card's TypeByte to the register
// information block and appends event records. Works on the card directly.
struct LockEvent {
  std::uint32_t card_number = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
struct LockRegister {
  std::uint16_t code16 = 0;
  std::uint16_t room_code = 0;
  std::uint16_t info_word = 0;    // bytes 6-7
  std::uint16_t status_bits = 0;  // bits 10-0 of the status word
};
// Writes the register block and the events (two per data block, in the
// order the reader scans) and returns how many events fit; -1
// (kLockNoDataRegister, lock.h) when the card holds no data-register header
// at header_block.
int LockLogEvents(CardModel& card, int header_block, const LockRegister& reg,
                  std::span<const LockEvent> events);

struct PtyOptions {
  int baud = 0;  // 0: as fast as the pty goes; else the wire of that baud is modelled
};

// Serves a ProtocolServer on a pseudo-terminal in a thread of its own.
class PtyEndpoint {
 public:
  using Options = PtyOptions;
  explicit PtyEndpoint(ProtocolServer& server, Options options = {});
  ~PtyEndpoint();
  PtyEndpoint(const PtyEndpoint&) = delete;
  PtyEndpoint& operator=(const PtyEndpoint&) = delete;

  [[nodiscard]] const std::string& SlavePath() const { return slave_path_; }
  // A stable symlink to the slave (also usable as a Wine dosdevices link).
  // It goes before the pty closes (a hang-up fault, Stop): the next pty may
  // get the same /dev/pts number at once, and nobody must reach it by the
  // link of this one. A symlink already at link_path (one a killed
  // simulator left) is replaced; anything else there is kept and the call
  // fails with errno EEXIST. A link that another endpoint has taken over
  // since is left to it.
  bool Link(const std::string& link_path);
  void Stop();

 private:
  void Serve();
  void RemoveLink();
  bool SleepUntil(std::chrono::steady_clock::time_point deadline);
  bool Send(const std::vector<std::uint8_t>& bytes);
  ProtocolServer& server_;
  Options options_;
  int master_ = -1;
  int slave_ = -1;
  std::chrono::steady_clock::time_point in_clock_{};
  std::chrono::steady_clock::time_point out_clock_{};
  int wake_[2] = {-1, -1};
  std::string slave_path_;
  std::mutex link_mutex_;  // the serving thread removes the link on a hang-up
  std::string link_path_;
  std::thread thread_;
};

}  // namespace toblix::sim
