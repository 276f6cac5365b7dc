/*
 * Keeps a log of card operations in an SQLite file and turns its rows into CSV. Opening checks the
 * file, switches it to WAL and upgrades its schema before a KeyLog exists. An operation is
 * recorded in two steps: Start inserts a row as 'started' and returns its id, and Finish sets that
 * row to 'made' or 'failed', so a row still 'started' has no recorded outcome. One database handle
 * serves all threads, and a mutex held for each whole call keeps their transactions apart. Times
 * are stored as milliseconds since 1970, and rooms also as number ranges that queries can compare.
 */
#include "key_log.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "forms.h"

namespace toblix::bridge::log {
namespace {

// Each entry takes the file from the version before it to its own; a file
// of version n runs the steps after n, all in one transaction.
constexpr std::array<const char*, kSchemaVersion> kUpgrades{
    R"(CREATE TABLE entries(
         id INTEGER PRIMARY KEY,
         started_ms INTEGER NOT NULL,
         when_utc TEXT NOT NULL,
         utc_offset TEXT NOT NULL,
         route TEXT NOT NULL,
         caller TEXT NOT NULL,
         encoder TEXT NOT NULL,
         operation TEXT NOT NULL,
         rooms TEXT NOT NULL,
         valid_until TEXT NOT NULL,
         card_number INTEGER,
         uid TEXT NOT NULL DEFAULT '',
         state TEXT NOT NULL CHECK (state IN ('started', 'made', 'failed')),
         code INTEGER,
         duration_ms INTEGER);
       CREATE INDEX entries_started ON entries(started_ms);
       CREATE TABLE entry_rooms(
         entry INTEGER NOT NULL REFERENCES entries(id),
         first INTEGER NOT NULL,
         last INTEGER NOT NULL);
       CREATE INDEX entry_rooms_entry ON entry_rooms(entry);)",
    // 2: the reservation a PMS card is for, and the counters of card numbers.
    R"(ALTER TABLE entries ADD COLUMN reference TEXT NOT NULL DEFAULT '';
       CREATE TABLE counters(name TEXT PRIMARY KEY, next INTEGER NOT NULL);)",
};

// A prepared statement that finalizes itself.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, so callers check ok() before they bind or step. Finalizing
  // a null statement does nothing, so the destructor needs no check.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  [[nodiscard]] bool ok() const { return stmt_ != nullptr; }
  void Bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as the result of
    // JoinRooms may be bound. Parameters count from 1, while the columns read below count from 0.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, std::int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
  void Bind(int i, const std::optional<std::int64_t>& value) {
    if (value) {
      Bind(i, *value);
    } else {
      sqlite3_bind_null(stmt_, i);
    }
  }
  int Step() { return sqlite3_step(stmt_); }
  [[nodiscard]] std::string Text(int column) const {
    // NULL reads as an empty text here; Integer keeps the two apart by returning nullopt.
    const auto* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }
  [[nodiscard]] std::optional<std::int64_t> Integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
  }
  [[nodiscard]] std::string Error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// sqlite3_errmsg describes the latest call on the handle, so the text must be built before a
// ROLLBACK or a close.
std::string Cause(sqlite3* db, const std::string& path, const char* doing) {
  return "the key log " + path + " cannot " + doing + ": " + sqlite3_errmsg(db);
}

bool Exec(sqlite3* db, const char* sql) {
  // sqlite3_exec runs every statement in the text, which the upgrade scripts need; a prepared
  // Statement compiles only the first.
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<std::int64_t> Single(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  // A query that fails, finds no row or yields NULL gives nullopt in each case.
  if (!s.ok() || s.Step() != SQLITE_ROW) return std::nullopt;
  return s.Integer(0);
}

// Days since 1970-01-01 of a civil date (the proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end. 1970-01-01 becomes year 1969
  // with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, and the last
  // subtraction makes that day 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads the fields as if they were UTC, whatever zone they came from; OffsetText relies on that.
std::int64_t AsUtcSeconds(const std::tm& tm) {
  return DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_mday)) *
             86400 +
         tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  // Both variants fill the caller's tm rather than a shared static one, so threads do not disturb
  // each other. The Windows function takes its arguments in the opposite order.
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string JoinRooms(const std::vector<std::string>& rooms) {
  std::string joined;
  for (const auto& room : rooms) joined += (joined.empty() ? "" : ",") + room;
  return joined;
}

// Undoes JoinRooms as long as no room text holds a comma. An empty text gives no rooms, not one
// empty room.
std::vector<std::string> SplitRooms(const std::string& joined) {
  std::vector<std::string> rooms;
  std::size_t start = 0;
  while (start < joined.size()) {
    const auto comma = joined.find(',', start);
    rooms.push_back(joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return rooms;
}

std::string Quoted(const std::string& field) {
  // A field with a comma, quote or line break is wrapped in quotes and its own quotes are doubled:
  // a"b becomes "a""b". Others pass unchanged.
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::int64_t NowMs() {
  // Wall-clock time, which can be set back, so a difference of two values may be negative.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string UtcText(std::int64_t ms) {
  // Rounds down for times before 1970 too: -1 ms gives second -1, and the milliseconds below come
  // out as 999 instead of a negative number.
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  std::array<char, 80> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms - seconds * 1000));
  return text.data();
}

std::string OffsetText(std::int64_t ms) {
  const auto t = static_cast<std::time_t>(ms / 1000);
  // The local clock read as UTC, less the true time, is the zone's offset at that moment, daylight
  // saving included. Where noon UTC shows as 14:00 the difference is 7200 s, which prints as
  // "+02:00".
  const std::int64_t offset = AsUtcSeconds(LocalTm(t)) - static_cast<std::int64_t>(t);
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%c%02d:%02d", offset < 0 ? '-' : '+',
                static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text.data();
}

// Takes a date, an optional time and an optional zone, each cut from the front of rest in turn;
// what remains at the end must be empty. A zone may follow a bare date as well.
std::optional<std::int64_t> ParseWhen(const std::string& text, bool end_of_day) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // %n stores how many characters were read, and 10 means full width: "2024-5-1" stops at 8 and is
  // refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) return std::nullopt;
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  std::string rest = text.substr(10);
  bool with_time = false;
  if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
    int n = 0;
    if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &h, &mi, &n) != 2 || n != 5) return std::nullopt;
    // Drops the separator and the five characters of hh:mm; what follows is seconds, a zone or
    // nothing.
    rest = rest.substr(6);
    if (rest.size() >= 3 && rest[0] == ':') {
      if (std::sscanf(rest.c_str() + 1, "%2d%n", &s, &n) != 1 || n != 2) return std::nullopt;
      rest = rest.substr(3);
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    with_time = true;
  }
  std::int64_t extra_ms = 0;
  // A date alone, used as the end of a range, means its last millisecond, 23:59:59.999, so that
  // the whole day is included.
  if (!with_time && end_of_day) {
    h = 23;
    mi = 59;
    s = 59;
    extra_ms = 999;
  }
  const std::int64_t as_utc =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
  if (rest == "Z" || rest == "z") return as_utc * 1000 + extra_ms;
  if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(rest.c_str() + 1, "%2d:%2d", &oh, &om) != 2 || oh > 23 || om > 59) return std::nullopt;
    const std::int64_t offset = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
    // Local time is ahead of UTC by a positive offset, so the offset is subtracted: 10:00+02:00
    // becomes 08:00 UTC.
    return (as_utc - offset) * 1000 + extra_ms;
  }
  if (!rest.empty()) return std::nullopt;
  // The machine's local time, as the cards carry it.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies on that date; 0 would read summer times
  // as standard time.
  tm.tm_isdst = -1;
  const std::time_t local = std::mktime(&tm);
  if (local == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(local) * 1000 + extra_ms;
}

std::optional<std::int64_t> RoomKey(const std::string& room) {
  const auto parsed = cli::ParseRoom(room);
  if (!parsed) return std::nullopt;
  // Building 1, floor 2, room 3 gives 102003. The numbers sort by building, floor and room while
  // floors stay below 100 and rooms below 1000, which the range comparison in Query builds on.
  return static_cast<std::int64_t>(parsed->building) * 100000 + parsed->floor * 1000 + parsed->room;
}

std::unique_ptr<KeyLog> KeyLog::Open(const std::string& path, std::string& error) {
#ifndef _WIN32
  // Which rooms were opened when is the guests' business: the file is this
  // user's alone, and SQLite gives its -wal and -shm files the same mode.
  const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_EXCL makes this fail when the file already exists. That is no error: the file keeps its mode
  // and is opened below.
  if (created >= 0) ::close(created);
#endif
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Each message is complete before this runs, because closing ends the handle it was read from.
  // SQLite usually hands out a handle even when opening fails, so that path closes it too.
  const auto refuse = [&](const std::string& why) {
    error = why;
    sqlite3_close(db);
    return nullptr;
  };
  if (opened != SQLITE_OK) return refuse(Cause(db, path, "be opened"));
  sqlite3_busy_timeout(db, 5000);
  // A damaged file is named and left alone: nothing is written into it.
  const auto version = Single(db, "PRAGMA user_version");
  const auto quick =
      version ? Single(db, "SELECT count(*) FROM pragma_quick_check WHERE quick_check <> 'ok'") : 0;
  if (!version || !quick || *quick != 0) {
    return refuse(
        "the key log " + path + " is damaged (" + sqlite3_errmsg(db) +
        "): it is left as it is; move it away or repair it (toblix-bridge log --check), then start again");
  }
  if (*version > kSchemaVersion) {
    return refuse("the key log " + path + " has schema " + std::to_string(*version) +
                  ", written by a later release (this one knows " + std::to_string(kSchemaVersion) + ")");
  }
  {
    Statement wal(db, "PRAGMA journal_mode = WAL");
    if (!wal.ok() || wal.Step() != SQLITE_ROW || wal.Text(0) != "wal")
      return refuse(Cause(db, path, "use WAL"));
  }
  if (!Exec(db, "PRAGMA synchronous = FULL")) return refuse(Cause(db, path, "be set up"));
  if (*version < kSchemaVersion) {
    // Takes the write lock at the start, so that waiting for another writer happens here and not
    // halfway through the steps.
    if (!Exec(db, "BEGIN IMMEDIATE")) return refuse(Cause(db, path, "be upgraded"));
    // kUpgrades[v] leads from version v to v + 1: a file of version 1 runs only the second entry.
    for (auto v = static_cast<std::size_t>(*version); v < kUpgrades.size(); ++v) {
      if (!Exec(db, kUpgrades[v])) {
        const std::string why = Cause(db, path, "be upgraded");
        Exec(db, "ROLLBACK");
        return refuse(why);
      }
    }
    // The version is part of the same transaction as the tables, so an interrupted upgrade leaves
    // the old schema with its old number.
    const std::string set = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    if (!Exec(db, set.c_str()) || !Exec(db, "COMMIT")) {
      const std::string why = Cause(db, path, "be upgraded");
      Exec(db, "ROLLBACK");
      return refuse(why);
    }
  }
  return std::unique_ptr<KeyLog>(new KeyLog(db, path));
}

KeyLog::~KeyLog() {
  sqlite3_close(db_);
}

// Writes the entry and its room ranges in one transaction, so a query sees both or neither. On
// nullopt nothing has been recorded and failure says why.
std::optional<std::int64_t> KeyLog::Start(const Operation& op, Failure& failure) {
  const std::lock_guard lock(mutex_);
  const std::int64_t now = NowMs();
  if (!Exec(db_, "BEGIN IMMEDIATE")) {
    failure = {Cause(db_, path_, "record the operation")};
    return std::nullopt;
  }
  Statement insert(
      db_,
      "INSERT INTO entries(started_ms, when_utc, utc_offset, route, caller, encoder, operation, rooms, "
      "valid_until, card_number, reference, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "'started')");
  bool ok = insert.ok();
  if (ok) {
    insert.Bind(1, now);
    insert.Bind(2, UtcText(now));
    insert.Bind(3, OffsetText(now));
    insert.Bind(4, op.route);
    insert.Bind(5, op.caller);
    insert.Bind(6, op.encoder);
    insert.Bind(7, op.operation);
    insert.Bind(8, JoinRooms(op.rooms));
    insert.Bind(9, op.valid_until);
    insert.Bind(10, op.card_number);
    insert.Bind(11, op.reference);
    ok = insert.Step() == SQLITE_DONE;
  }
  // Read before the loop, because each insert into entry_rooms changes the last row id.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  for (const auto& room : op.rooms) {
    if (!ok) break;
    // A text with ".." is a span with a key for each end; a single room is a span whose two ends
    // are equal.
    const auto dots = room.find("..");
    const auto first = RoomKey(room.substr(0, dots));
    const auto last = dots == std::string::npos ? first : RoomKey(room.substr(dots + 2));
    if (!first || !last) continue;  // kept in the row's text; not found by a room query
    Statement span(db_, "INSERT INTO entry_rooms(entry, first, last) VALUES (?1, ?2, ?3)");
    ok = span.ok();
    if (!ok) break;
    span.Bind(1, id);
    span.Bind(2, *first);
    span.Bind(3, *last);
    ok = span.Step() == SQLITE_DONE;
  }
  if (!ok || !Exec(db_, "COMMIT")) {
    // The cause is taken before the ROLLBACK, which would replace SQLite's message with its own.
    failure = {Cause(db_, path_, "record the operation")};
    Exec(db_, "ROLLBACK");
    return std::nullopt;
  }
  return id;
}

// Takes no lock itself: Finish calls it with mutex_ held. Without a row to read it returns the
// current time, so the duration comes out near 0.
std::int64_t KeyLog::StartedMs(std::int64_t id) {
  Statement s(db_, "SELECT started_ms FROM entries WHERE id = ?1");
  if (!s.ok()) return NowMs();
  s.Bind(1, id);
  return s.Step() == SQLITE_ROW ? s.Integer(0).value_or(NowMs()) : NowMs();
}

std::optional<Failure> KeyLog::Finish(std::int64_t id, const Completion& completion) {
  const std::lock_guard lock(mutex_);
  const std::int64_t took = NowMs() - StartedMs(id);
  Statement update(db_, "UPDATE entries SET state = ?2, code = ?3, uid = ?4, duration_ms = ?5 WHERE id = ?1");
  if (!update.ok()) return Failure{Cause(db_, path_, "record the outcome")};
  update.Bind(1, id);
  update.Bind(2, std::string(completion.made ? "made" : "failed"));
  update.Bind(3, completion.code ? std::optional<std::int64_t>(*completion.code) : std::nullopt);
  update.Bind(4, completion.uid);
  // The clock may have been set back since Start; the duration is then stored as 0, not as a
  // negative number.
  update.Bind(5, took < 0 ? 0 : took);
  if (update.Step() != SQLITE_DONE) return Failure{Cause(db_, path_, "record the outcome")};
  return std::nullopt;
}

std::vector<Row> KeyLog::Query(const Filter& filter, Failure& failure) {
  // The handle is shared, so the lock is held until the last row has been read.
  const std::lock_guard lock(mutex_);
  // Every condition is a bound parameter; an absent one matches all rows.
  Statement q(
      db_,
      "SELECT id, when_utc, utc_offset, route, caller, encoder, operation, rooms, valid_until, card_number, "
      "state, code, uid, duration_ms, reference FROM entries e WHERE "
      "(?1 IS NULL OR EXISTS (SELECT 1 FROM entry_rooms r WHERE r.entry = e.id AND r.first <= ?1 AND "
      "r.last >= ?1)) AND (?2 IS NULL OR encoder = ?2) AND (?3 IS NULL OR card_number = ?3) AND "
      "(?4 IS NULL OR started_ms >= ?4) AND (?5 IS NULL OR started_ms <= ?5) AND (?6 IS NULL OR state = ?6) "
      "AND (?7 IS NULL OR id < ?7) ORDER BY id DESC LIMIT ?8");
  std::vector<Row> rows;
  if (!q.ok()) {
    failure = {Cause(db_, path_, "be read")};
    return rows;
  }
  if (filter.room) {
    const auto key = RoomKey(*filter.room);
    // A room that cannot be parsed is bound as -1. Left unbound, the parameter would be NULL and
    // the condition would match every row.
    q.Bind(1, key ? *key : -1);
  }
  // A parameter that is never bound is NULL in SQLite, so an absent filter needs no else branch.
  if (filter.encoder) q.Bind(2, *filter.encoder);
  q.Bind(3, filter.card_number);
  q.Bind(4, filter.from_ms);
  q.Bind(5, filter.to_ms);
  if (filter.state) q.Bind(6, *filter.state);
  // Ids come newest first, so passing the last id of one page gives the page after it.
  q.Bind(7, filter.before_id);
  q.Bind(8, static_cast<std::int64_t>(filter.limit));
  int step = 0;
  while ((step = q.Step()) == SQLITE_ROW) {
    Row row;
    row.id = q.Integer(0).value_or(0);
    row.when_utc = q.Text(1);
    row.utc_offset = q.Text(2);
    // Filled by position, so the order must follow the fields of Operation. The reference is
    // column 14 because it stands last in the SELECT.
    row.op = {q.Text(3), q.Text(4),    q.Text(5), q.Text(6), SplitRooms(q.Text(7)),
              q.Text(8), q.Integer(9), q.Text(14)};
    row.state = q.Text(10);
    if (const auto code = q.Integer(11)) row.code = static_cast<std::int32_t>(*code);
    row.uid = q.Text(12);
    row.duration_ms = q.Integer(13);
    rows.push_back(std::move(row));
  }
  // A read that breaks off sets failure but still returns the rows read so far, so callers have to
  // look at failure too.
  if (step != SQLITE_DONE) failure = {Cause(db_, path_, "be read")};
  return rows;
}

// Hands out the larger of first and the stored next number, and stores the one after it. With
// first 100 a new counter gives 100, then 101; if first is raised to 500 the next is 500, and
// lowering it again does not bring numbers back.
std::optional<std::int64_t> KeyLog::TakeNumber(const std::string& counter, std::int64_t first,
                                               Failure& failure) {
  const std::lock_guard lock(mutex_);
  const auto fail = [&] {
    failure = {Cause(db_, path_, "count the card numbers")};
    // After a failed BEGIN there is no transaction to roll back; this then fails too, and its
    // result is ignored.
    Exec(db_, "ROLLBACK");
    return std::nullopt;
  };
  if (!Exec(db_, "BEGIN IMMEDIATE")) return fail();
  Statement take(db_,
                 "INSERT INTO counters(name, next) VALUES (?1, ?2 + 1) ON CONFLICT(name) DO UPDATE SET "
                 "next = max(next, ?2) + 1 RETURNING next - 1");
  if (!take.ok()) return fail();
  take.Bind(1, counter);
  take.Bind(2, first);
  if (take.Step() != SQLITE_ROW) return fail();
  const auto number = take.Integer(0);
  // Steps past the returned row so that the statement is finished; SQLite refuses to commit while
  // a writing statement is still in progress.
  take.Step();
  if (!number || !Exec(db_, "COMMIT")) return fail();
  return number;
}

std::optional<std::int64_t> KeyLog::Prune(int keep_days, Failure& failure) {
  const std::lock_guard lock(mutex_);
  // Widened before multiplying: 30 days are 2592000000 ms, more than a 32-bit int holds.
  const std::int64_t cut = NowMs() - static_cast<std::int64_t>(keep_days) * 86400000;
  const auto fail = [&] {
    failure = {Cause(db_, path_, "remove old rows")};
    Exec(db_, "ROLLBACK");
    return std::nullopt;
  };
  if (!Exec(db_, "BEGIN IMMEDIATE")) return fail();
  std::int64_t removed = 0;
  for (const char* sql :
       {"DELETE FROM entry_rooms WHERE entry IN (SELECT id FROM entries WHERE started_ms < ?1)",
        "DELETE FROM entries WHERE started_ms < ?1"}) {
    Statement remove(db_, sql);
    if (!remove.ok()) return fail();
    remove.Bind(1, cut);
    if (remove.Step() != SQLITE_DONE) return fail();
    // Overwritten in each pass, so what remains is the number of entries removed, without their
    // ranges.
    removed = sqlite3_changes(db_);
  }
  if (!Exec(db_, "COMMIT")) return fail();
  return removed;
}

std::optional<Failure> KeyLog::Backup(const std::string& target) {
  const std::lock_guard lock(mutex_);
  sqlite3* out = nullptr;
  if (sqlite3_open_v2(target.c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    Failure failure{"the backup " + target + " cannot be opened: " + sqlite3_errmsg(out)};
    sqlite3_close(out);
    return failure;
  }
  sqlite3_backup* backup = sqlite3_backup_init(out, "main", db_, "main");
  // Stays an error if sqlite3_backup_init returns null, so that case is reported below as well.
  int step = SQLITE_ERROR;
  if (backup != nullptr) {
    // -1 copies all pages in one step. The mutex is held meanwhile, so other calls on this log
    // wait until the copy is done.
    step = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
  }
  std::optional<Failure> failure;
  // SQLite leaves backup errors on the destination handle, so the message is read from out and
  // before it is closed.
  if (step != SQLITE_DONE) failure = Failure{"the backup " + target + " failed: " + sqlite3_errmsg(out)};
  sqlite3_close(out);
  return failure;
}

std::vector<std::string> Check(const std::string& path) {
  std::vector<std::string> problems;
  sqlite3* db = nullptr;
  // Opened read-only, so a check neither creates a missing file nor upgrades an old one.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    problems.push_back(path + ": " + sqlite3_errmsg(db));
    sqlite3_close(db);
    return problems;
  }
  Statement check(db, "PRAGMA integrity_check");
  if (!check.ok()) {
    problems.push_back(path + ": " + sqlite3_errmsg(db));
  } else {
    int step = 0;
    while ((step = check.Step()) == SQLITE_ROW) {
      // A sound file yields the single row "ok"; otherwise each row describes one problem.
      if (check.Text(0) != "ok") problems.push_back(path + ": " + check.Text(0));
    }
    if (step != SQLITE_DONE) problems.push_back(path + ": " + sqlite3_errmsg(db));
  }
  // The schema number is looked at only when the pages passed. An older schema is no problem, as
  // Open upgrades it.
  if (problems.empty()) {
    const auto version = Single(db, "PRAGMA user_version");
    if (!version || *version > kSchemaVersion) problems.push_back(path + ": schema unknown to this release");
  }
  sqlite3_close(db);
  return problems;
}

std::string Csv(const std::vector<Row>& rows) {
  // The names must stay in the order of the fields list below, which fills the columns by
  // position.
  std::string out =
      "id,when_utc,utc_offset,route,caller,encoder,operation,rooms,valid_until,card_number,state,code,uid,"
      "duration_ms\r\n";
  for (const auto& r : rows) {
    const std::vector<std::string> fields{std::to_string(r.id),
                                          r.when_utc,
                                          r.utc_offset,
                                          r.op.route,
                                          r.op.caller,
                                          r.op.encoder,
                                          r.op.operation,
                                          JoinRooms(r.op.rooms),
                                          r.op.valid_until,
                                          r.op.card_number ? std::to_string(*r.op.card_number) : "",
                                          r.state,
                                          r.code ? std::to_string(*r.code) : "",
                                          r.uid,
                                          r.duration_ms ? std::to_string(*r.duration_ms) : ""};
    std::string line;
    // The id comes first and is never empty, so an empty line reliably means that no comma is due
    // yet.
    for (const auto& f : fields) line += (line.empty() ? "" : ",") + Quoted(f);
    out += line + "\r\n";
  }
  return out;
}

}  // namespace toblix::bridge::log
