// The key log: one row for every card operation of every route, in SQLite
// (WAL, synchronous = FULL). A row is committed as "started" before the
// encoder is touched and completed as "made" or "failed" after it; a row
// left "started" means the service died with the operation under way, and
// the card may exist. Never a key, a token or a guest's name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace toblix::bridge::log {

// The file's name in the state folder.
inline constexpr const char* kFileName = "key-log.sqlite";
// The schema this release writes; older files are upgraded in place.
inline constexpr int kSchemaVersion = 2;

// What is known of an operation before it starts.
struct Operation {
  std::string route;               // "POST /v1/cards/guest"
  std::string caller;              // the token's name (later: the PMS workstation)
  std::string encoder;             // the encoder's configured name
  std::string operation;           // "guest", "checkout", "format", ...
  std::vector<std::string> rooms;  // "1-2-003" or "1-2-001..1-2-020", as on the card
  std::string valid_until;         // the machine's local time, as on the card: "2025-06-14 12:00:00"
  std::optional<std::int64_t> card_number;
  std::string reference;  // the PMS's reservation (G#) the card is for; empty from other routes
};

// How it ended.
struct Completion {
  bool made = false;
  std::optional<std::int32_t> code;  // the library's result when it failed
  std::string uid;                   // the card's UID where the operation read it
};

struct Row {
  std::int64_t id = 0;
  std::string when_utc;    // "2026-01-02T10:15:30.123Z"
  std::string utc_offset;  // the machine's offset then: "+01:00"
  Operation op;
  std::string state;  // "started", "made", "failed"
  std::optional<std::int32_t> code;
  std::string uid;
  std::optional<std::int64_t> duration_ms;
};

struct Filter {
  std::optional<std::string> room;  // rows whose rooms hold this room ("1-2-003")
  std::optional<std::string> encoder;
  std::optional<std::int64_t> card_number;
  std::optional<std::int64_t> from_ms, to_ms;  // Unix milliseconds, both ends included
  std::optional<std::string> state;
  std::optional<std::int64_t> before_id;  // paging: rows older than this one
  int limit = 50;
};

// A failure of the log, in words for an operator: the file and the cause.
struct Failure {
  std::string message;
};

class KeyLog {
 public:
  // Opens (creating it when missing) and checks the file; a damaged file is
  // left in place and named, a file of a later release refused.
  static std::unique_ptr<KeyLog> Open(const std::string& path, std::string& error);
  ~KeyLog();
  KeyLog(const KeyLog&) = delete;
  KeyLog& operator=(const KeyLog&) = delete;

  // Commits the "started" row; its id, or why the log cannot take it (then
  // the operation must not run).
  std::optional<std::int64_t> Start(const Operation& op, Failure& failure);
  // Commits the outcome into the row Start gave.
  std::optional<Failure> Finish(std::int64_t id, const Completion& completion);

  // Newest first.
  std::vector<Row> Query(const Filter& filter, Failure& failure);
  // The next number of a counter kept in the log (the PMS link's card
  // numbers), committed before it is handed out, so that no number is
  // handed out twice; a counter starts at first, and moves up to first when
  // the configuration raises it.
  std::optional<std::int64_t> TakeNumber(const std::string& counter, std::int64_t first, Failure& failure);
  // Removes rows that started more than keep_days ago; how many went.
  std::optional<std::int64_t> Prune(int keep_days, Failure& failure);
  // SQLite's online backup into a new file.
  std::optional<Failure> Backup(const std::string& target);

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  KeyLog(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  std::mutex mutex_;
  sqlite3* db_;
  std::string path_;
  // When each open row started, for its duration.
  std::int64_t StartedMs(std::int64_t id);
};

// The file's integrity, as `toblix-bridge log --check` reports it: empty when sound.
std::vector<std::string> Check(const std::string& path);

// Unix milliseconds now; a row's "when" in UTC and the machine's offset.
std::int64_t NowMs();
std::string UtcText(std::int64_t ms);
std::string OffsetText(std::int64_t ms);
// "2025-06-14", "2025-06-14T12:00", "...Z" or "...+02:00" (local time when no zone) as Unix milliseconds.
std::optional<std::int64_t> ParseWhen(const std::string& text, bool end_of_day);

// A room's place for range queries: building, floor and room in one number.
std::optional<std::int64_t> RoomKey(const std::string& room);

// The rows as CSV (a header, then one line each, RFC 4180 quoting).
std::string Csv(const std::vector<Row>& rows);

}  // namespace toblix::bridge::log
