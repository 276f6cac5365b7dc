// The key log on real files: what a row holds, the queries a front office
// asks, and what becomes of the log when its file is damaged, of a later
// release, or on a full or read-only disk.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "log/key_log.h"

namespace {

namespace fs = std::filesystem;
using namespace toblix::bridge::log;

// Gives each test a folder of its own and the path of a log in it, but opens nothing. A test can
// thus put a file of its own making at path_ before the first OpenLog, or point path_ at another
// disk.
class KeyLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs at the same time apart, and the test's name keeps the tests of
    // one run apart.
    folder_ = fs::temp_directory_path() / ("toblix-keylog-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a folder of the same name. Its rows would
    // upset the tests that count rows or expect ids to begin at 1.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / kFileName).string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Returns null when the log does not open, with the error already reported: an ASSERT cannot be
  // used in a function that returns a value. Tests that expect a refusal call KeyLog::Open
  // themselves, since this helper would count it as a failure.
  std::unique_ptr<KeyLog> OpenLog() {
    std::string error;
    auto log = KeyLog::Open(path_, error);
    EXPECT_TRUE(log) << error;
    return log;
  }
  // A statement on the file from a connection of the test's own.
  void Sql(const std::string& sql) {
    // sqlite3_open creates a file that does not exist yet, which the schema tests use to lay down
    // a file before the log sees it. The connection is closed again at the end, so it holds no
    // lock on the file afterwards.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  fs::path folder_;
  std::string path_;
};

// Fills the operation by position, so the order here must follow the order of its fields. The
// tests vary the rooms, the number and the encoder, and tell their rows apart by the number; the
// reference at the end stays empty.
Operation Guest(std::vector<std::string> rooms, std::int64_t number, std::string encoder = "desk1") {
  return {"POST /v1/cards/guest",
          "desk-left",
          std::move(encoder),
          "guest",
          std::move(rooms),
          "2025-06-14 12:00:00",
          number,
          ""};
}

TEST_F(KeyLogFile, ARowIsStartedThenCompletedAndSaysWhenInUtcWithTheOffset) {
  auto log = OpenLog();
  Failure failure;
  const auto id = log->Start(Guest({"1-2-003"}, 4242), failure);
  ASSERT_TRUE(id) << failure.message;
  auto rows = log->Query({}, failure);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].state, "started");
  EXPECT_FALSE(rows[0].duration_ms);
  // Finish returns something that tests false when it succeeds, hence ASSERT_FALSE on the good
  // path here and in the tests below.
  ASSERT_FALSE(log->Finish(*id, {true, std::nullopt, "A1B2C3D4"}));
  rows = log->Query({}, failure);
  EXPECT_EQ(rows[0].state, "made");
  EXPECT_EQ(rows[0].uid, "A1B2C3D4");
  EXPECT_EQ(rows[0].op.caller, "desk-left");
  EXPECT_EQ(rows[0].op.card_number, 4242);
  EXPECT_EQ(rows[0].op.valid_until, "2025-06-14 12:00:00");
  EXPECT_TRUE(rows[0].duration_ms && *rows[0].duration_ms >= 0);
  // The form is 1970-01-01T00:00:00.000Z: ten characters of date, the T, twelve of time with
  // milliseconds, and the Z make 24.
  EXPECT_EQ(rows[0].when_utc.size(), 24U);
  EXPECT_EQ(rows[0].when_utc.back(), 'Z');
  // Compared with the offset of the present moment rather than a fixed text, so the test holds in
  // whatever zone the machine is set to.
  EXPECT_EQ(rows[0].utc_offset, OffsetText(NowMs()));

  const auto failed = log->Start(Guest({"1-2-004"}, 7), failure);
  ASSERT_FALSE(log->Finish(*failed, {false, 212, ""}));
  // Rows come newest first, so rows[0] is now the second operation and no longer the one completed
  // above.
  rows = log->Query({}, failure);
  EXPECT_EQ(rows[0].state, "failed");
  EXPECT_EQ(rows[0].code, 212);
}

TEST_F(KeyLogFile, QueriesByRoomEncoderNumberStateAndPage) {
  auto log = OpenLog();
  Failure failure;
  // The file is new, so the rows get ids 1 to 4 in this order and each card number equals its
  // row's id. The expected lists below rely on that, and so does before_id.
  const std::vector<Operation> ops{Guest({"1-2-003"}, 1), Guest({"1-2-001..1-2-020"}, 2, "backoffice"),
                                   Guest({"1-3-005", "10-2-003"}, 3), Guest({}, 4)};
  for (const auto& op : ops) {
    const auto id = log->Start(op, failure);
    ASSERT_TRUE(id);
    // Number 4 is completed as a failure and the other three as made, which leaves the state
    // filter exactly one row to find.
    ASSERT_FALSE(log->Finish(*id, {op.card_number != 4, std::nullopt, ""}));
  }
  struct Case {
    const char* name;
    Filter filter;
    std::vector<std::int64_t> numbers;  // newest first
  };
  // Each filter sets one condition and leaves the rest at their defaults, apart from paged_on,
  // which needs a limit and a starting point. before_id is exclusive: with 3, the page holds rows
  // 2 and 1.
  Filter room3, room21, room_b10, encoder, number, failed, page, paged_on;
  room3.room = "1-2-003";
  room21.room = "1-2-021";
  room_b10.room = "10-2-003";
  encoder.encoder = "backoffice";
  number.card_number = 3;
  failed.state = "failed";
  page.limit = 2;
  paged_on.limit = 2;
  paged_on.before_id = 3;
  // Room 1-2-003 is found in row 1 by itself and in row 2 within 1-2-001..1-2-020, whereas 1-2-021
  // lies one past that range. Building 10's room is the second of row 3's two rooms, so the search
  // must look beyond the first.
  const Case cases[] = {
      {"a room alone and inside a range", room3, {2, 1}},
      {"a room past the range's end", room21, {}},
      {"a room of building 10, not of building 1", room_b10, {3}},
      {"encoder", encoder, {2}},
      {"card number", number, {3}},
      {"state", failed, {4}},
      {"the newest page", page, {4, 3}},
      {"the page before row 3", paged_on, {2, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> numbers;
    // A row that lost its number shows up as -1 and fails the comparison with the case's name,
    // instead of reading an empty optional.
    for (const auto& row : log->Query(c.filter, failure)) numbers.push_back(row.op.card_number.value_or(-1));
    EXPECT_EQ(numbers, c.numbers) << c.name;
  }
}

TEST_F(KeyLogFile, QueriesByTime) {
  auto log = OpenLog();
  Failure failure;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(log->Start(Guest({"1-2-003"}, i), failure));
  // Rows 1 and 2 a day and ten days ago.
  const std::int64_t now = NowMs();
  // Start stamps a row with the present time, so age can only be given to it from outside. The
  // update goes through a second connection while the log stays open, and the queries below must
  // see it.
  Sql("UPDATE entries SET started_ms = " + std::to_string(now - 10 * 86400000LL) +
      " WHERE id = 1;"
      "UPDATE entries SET started_ms = " +
      std::to_string(now - 86400000LL) + " WHERE id = 2;");
  // Row 1 is now ten days old, row 2 one day, and row 3 new. From two days ago onward there are
  // rows 2 and 3; up to five days ago there is row 1 alone.
  Filter recent, old;
  recent.from_ms = now - 2 * 86400000LL;
  old.to_ms = now - 5 * 86400000LL;
  EXPECT_EQ(log->Query(recent, failure).size(), 2U);
  ASSERT_EQ(log->Query(old, failure).size(), 1U);
  EXPECT_EQ(log->Query(old, failure)[0].id, 1);
  // Pruning takes what is older than keep_days, its rooms with it.
  EXPECT_EQ(log->Prune(5, failure), 1);
  EXPECT_EQ(log->Query({}, failure).size(), 2U);
  // The rows that remain are a day old and new, both within five days, so pruning again finds
  // nothing and reports 0.
  EXPECT_EQ(log->Prune(5, failure), 0);
}

// SIGKILL runs no destructor, so the child's log is never closed in order. The parent finds the
// rows only if Start and Finish had each committed before they returned.
TEST_F(KeyLogFile, RowsCommittedBeforeADeathAreThereAfterIt) {
  // A child process records, is killed before it completes, and the row stays "started".
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // The child makes no assertions, because their results would die with it. If a step fails there,
  // the parent sees it as a missing row or a wrong state. The kill also keeps the child from
  // returning into the test runner and running the remaining tests a second time.
  if (child == 0) {
    std::string error;
    auto log = KeyLog::Open(path_, error);
    Failure failure;
    const auto id = log ? log->Start(Guest({"1-2-003"}, 1), failure) : std::nullopt;
    if (id) log->Finish(*id, {true, std::nullopt, ""});
    if (log) log->Start(Guest({"1-2-004"}, 2), failure);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  // The child must be gone before the log is opened here. WIFSIGNALED then shows that it was
  // killed and did not exit in some other way.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto log = OpenLog();
  Failure failure;
  const auto rows = log->Query({}, failure);
  ASSERT_EQ(rows.size(), 2U);
  // Newest first: rows[0] is the operation cut off between Start and Finish, rows[1] the one that
  // was completed.
  EXPECT_EQ(rows[0].state, "started");
  EXPECT_EQ(rows[1].state, "made");
}

TEST_F(KeyLogFile, ADamagedFileIsNamedAndLeftAsItIs) {
  { auto log = OpenLog(); }
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  };
  // Returns a function that writes the bytes at the given offset. Opening with both in and out
  // keeps the rest of the file, where out alone would cut it to nothing.
  const auto overwrite = [](std::streamoff at, const std::string& bytes) {
    return [at, bytes](const std::string& path) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(at);
      f << bytes;
    };
  };
  // In an SQLite file the two bytes at offset 16 are the page size, high byte first; 0x0003 is 3,
  // which is no power of two. The header ends at byte 100, where the schema's page begins. The
  // length 2 is given because the text starts with a zero byte, which would otherwise end it.
  const Case cases[] = {
      {"not a database at all",
       [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(8192, 'x'); }},
      {"its header's page size garbled", overwrite(16, std::string("\x00\x03", 2))},
      {"its schema page overwritten", overwrite(100, std::string(3000, '\xAB'))},
  };
  for (const auto& c : cases) {
    // The side files go with the main one: a write-ahead log left from the case before could
    // otherwise be applied to the new file.
    fs::remove(path_);
    fs::remove(path_ + "-wal");
    fs::remove(path_ + "-shm");
    {
      // The inner block closes the log before the damage is done, so that no open connection
      // writes to the file after it.
      auto log = OpenLog();
      Failure failure;
      log->Start(Guest({"1-2-003"}, 1), failure);
    }
    c.damage(path_);
    std::ifstream before_file(path_, std::ios::binary);
    // The whole content is kept in order to show that neither the refused Open nor Check repairs,
    // recreates or otherwise touches the file.
    const std::string before((std::istreambuf_iterator<char>(before_file)), {});
    std::string error;
    EXPECT_FALSE(KeyLog::Open(path_, error)) << c.name;
    EXPECT_NE(error.find(path_), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("damaged"), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(Check(path_).empty()) << c.name;
    std::ifstream after_file(path_, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(after_file)), {});
    EXPECT_EQ(before, after) << c.name;
  }
}

TEST_F(KeyLogFile, SchemaVersionsOlderAreUpgradedLaterRefused) {
  // No log has been opened yet, so this works on a new file without tables. Version 0 must be
  // taken as a file to set up, not as a damaged one.
  Sql("PRAGMA user_version = 0");  // an empty file of no schema yet
  {
    auto log = OpenLog();
    ASSERT_TRUE(log);
  }
  EXPECT_TRUE(Check(path_).empty());
  // The log above is closed by now. One more than the version this code knows is the smallest that
  // must be refused.
  Sql("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
  std::string error;
  EXPECT_FALSE(KeyLog::Open(path_, error));
  EXPECT_NE(error.find("later release"), std::string::npos) << error;
}

TEST_F(KeyLogFile, AFileOfTheFirstSchemaKeepsItsRowsAndGainsTheReservation) {
  // The first release's file, with one row of its own.
  Sql("PRAGMA journal_mode = WAL; "
      "CREATE TABLE entries(id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL, when_utc TEXT NOT NULL, "
      "utc_offset TEXT NOT NULL, route TEXT NOT NULL, caller TEXT NOT NULL, encoder TEXT NOT NULL, "
      "operation TEXT NOT NULL, rooms TEXT NOT NULL, valid_until TEXT NOT NULL, card_number INTEGER, "
      "uid TEXT NOT NULL DEFAULT '', state TEXT NOT NULL CHECK (state IN ('started', 'made', 'failed')), "
      "code INTEGER, duration_ms INTEGER); CREATE INDEX entries_started ON entries(started_ms); "
      "CREATE TABLE entry_rooms(entry INTEGER NOT NULL REFERENCES entries(id), first INTEGER NOT NULL, "
      "last INTEGER NOT NULL); CREATE INDEX entry_rooms_entry ON entry_rooms(entry); "
      "INSERT INTO entries VALUES (1, 0, '1970-01-01T00:00:00.000Z', '+00:00', 'POST /v1/cards/guest', "
      "'desk', 'desk1', 'guest', '1-2-003', '', 7, '', 'made', NULL, 5); PRAGMA user_version = 1;");
  // Opening does the upgrade. The tables written above have no place for a reference, so the Start
  // below can only succeed once one has been added.
  auto log = OpenLog();
  ASSERT_TRUE(log);
  Failure failure;
  const auto id = log->Start({"FIAS KR", "PMS WS1", "desk1", "guest", {"1-2-006"}, "", 8, "16400"}, failure);
  ASSERT_TRUE(id) << failure.message;
  const auto rows = log->Query({}, failure);
  ASSERT_EQ(rows.size(), 2U);
  // The new row is first and the old one second. The old row must come through with its number 7
  // and an empty reference, as it never had one.
  EXPECT_EQ(rows[0].op.reference, "16400");
  EXPECT_EQ(rows[1].op.reference, "");
  EXPECT_EQ(rows[1].op.card_number, 7);
  EXPECT_TRUE(Check(path_).empty());
}

// The number handed out is the larger of the stored next number and the configured start. The
// steps for pms give 500, 501, 502 and 503, then jump to 900, and a start of 500 afterwards gives
// 901. Each counter has its own sequence: other begins at 1 although pms stands at 900.
TEST_F(KeyLogFile, ACounterHandsOutEachNumberOnceAcrossReopens) {
  struct Step {
    const char* counter;
    std::int64_t first;
    std::int64_t expected;
    bool reopen;  // the service restarted before this step
  };
  const Step steps[] = {
      {"pms", 500, 500, false}, {"pms", 500, 501, false},
      {"pms", 500, 502, true},  {"pms", 1, 503, false},  // a lower start in the configuration never goes back
      {"pms", 900, 900, false},                          // a higher one moves the counter up
      {"other", 1, 1, true},    {"pms", 500, 901, false},
  };
  auto log = OpenLog();
  for (const auto& step : steps) {
    if (step.reopen) {
      // The old log is closed first. The assignment alone would open the new one while the old
      // connection was still there, which is not what a restart looks like.
      log.reset();
      log = OpenLog();
    }
    Failure failure;
    const auto number = log->TakeNumber(step.counter, step.first, failure);
    ASSERT_TRUE(number) << failure.message;
    EXPECT_EQ(*number, step.expected) << step.counter << " from " << step.first;
  }
}

TEST_F(KeyLogFile, BackupHoldsEveryRowAndCsvQuotes) {
  auto log = OpenLog();
  Failure failure;
  Operation odd = Guest({"1-2-003", "1-2-004"}, 9);
  odd.caller = "desk \"left\", by the door";
  ASSERT_TRUE(log->Start(odd, failure));
  const std::string copy = (folder_ / "copy.sqlite").string();
  // The copy is taken while the log is open and its row still in the started state. It is then
  // opened as a log in its own right, so it must carry the schema as well as the rows.
  ASSERT_FALSE(log->Backup(copy));
  std::string error;
  auto restored = KeyLog::Open(copy, error);
  ASSERT_TRUE(restored) << error;
  const auto rows = restored->Query({}, failure);
  ASSERT_EQ(rows.size(), 1U);
  const std::string csv = Csv(rows);
  // A field with a comma or a quote is put in quotes, and a quote inside it is doubled. The two
  // rooms are joined by a comma into one field, which therefore needs quotes too, while desk1 and
  // guest stay bare.
  EXPECT_NE(csv.find(",\"desk \"\"left\"\", by the door\",desk1,guest,\"1-2-003,1-2-004\","),
            std::string::npos)
      << csv;
}

TEST(KeyLogTime, ParsesTheFormsAQueryTakes) {
  struct Case {
    const char* text;
    bool end_of_day;
    std::optional<std::int64_t> utc_ms;  // nullopt: refused; -1: local time, checked apart
  };
  // The forms accepted here name their zone, so the table does not depend on the machine's own.
  // 12:15:30+02:00 and 08:15:30-02:00 are both 10:15:30 UTC. A bare date with end_of_day gives the
  // day's last millisecond: 1767312000000 + 86400000 - 1 = 1767398399999.
  const Case cases[] = {
      {"2026-01-02T10:15:30Z", false, 1767348930000},
      {"2026-01-02T10:15Z", false, 1767348900000},
      {"2026-01-02T12:15:30+02:00", false, 1767348930000},
      {"2026-01-02T08:15:30-02:00", false, 1767348930000},
      {"2026-01-02Z", true, 1767398399999},
      {"2026-13-02", false, std::nullopt},
      {"2026-01-02T25:00", false, std::nullopt},
      {"2026-01-02T10:15:30+0200", false, std::nullopt},
      {"yesterday", false, std::nullopt},
      {"2026-01-02; DROP TABLE entries", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseWhen(c.text, c.end_of_day), c.utc_ms) << c.text;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Without a zone in the text the time is local, so the zone is fixed first; tzset makes the C
  // library take up the changed variable.
  EXPECT_EQ(ParseWhen("2026-01-02", false), 1767312000000);
  EXPECT_EQ(OffsetText(NowMs()), "+00:00");
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  // In a TZ value the number counts hours west of Greenwich, so EST5 is UTC-5 and local midnight
  // is 05:00 UTC, five hours later than above.
  EXPECT_EQ(ParseWhen("2026-01-02T00:00", false), 1767312000000 + 5 * 3600000LL);
  EXPECT_EQ(OffsetText(NowMs()), "-05:00");
  ::unsetenv("TZ");
  ::tzset();
}

// A disk that fills while cards are issued: the write is refused with the
// cause, every row written before is there afterwards. A small tmpfs of the
// test's own; skipped where it cannot be mounted (not root).
TEST_F(KeyLogFile, AFullOrReadOnlyDiskRefusesTheRowAndKeepsEveryEarlierOne) {
  const fs::path disk = folder_ / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  }
  // From here OpenLog works on the small disk, while folder_ still names the folder that TearDown
  // removes.
  path_ = (disk / kFileName).string();
  std::int64_t committed = 0;
  std::string cause;
  {
    auto log = OpenLog();
    ASSERT_TRUE(log);
    Failure failure;
    // Ends at the first refused row. The bound of 100000 keeps the loop finite should the disk
    // never fill; the long caller below makes each row larger, so that it fills sooner.
    for (int i = 0; i < 100000 && cause.empty(); ++i) {
      Operation op = Guest({"1-2-003", "1-2-004..1-2-090"}, i);
      op.caller = std::string(200, 'c');
      if (log->Start(op, failure)) {
        ++committed;
      } else {
        cause = failure.message;
      }
    }
    EXPECT_NE(cause.find("full"), std::string::npos) << cause;
    EXPECT_NE(cause.find(path_), std::string::npos) << cause;
    EXPECT_GT(committed, 10);
    // Every row that was committed is read back whole.
    Filter all;
    // The limit lies above the loop's 100000 rows, so that paging cannot hide a row and spoil the
    // count. The query runs on the same log that was just refused a write: it must still be able
    // to read.
    all.limit = 1000000;
    EXPECT_EQ(static_cast<std::int64_t>(log->Query(all, failure).size()), committed);
  }
  {
    // The block above has closed the log. A remount to read-only is refused as busy while a file
    // on the disk is open for writing.
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    std::string error;
    auto log = KeyLog::Open(path_, error);
    // Read-only: either refused at the start, or refused at the first row.
    if (log) {
      Failure failure;
      EXPECT_FALSE(log->Start(Guest({"1-2-003"}, 1), failure));
      EXPECT_NE(failure.message.find(path_), std::string::npos);
    } else {
      EXPECT_NE(error.find(path_), std::string::npos);
    }
  }
  // A remount keeps what a tmpfs holds, so the same file is writable again. The count below must
  // equal the committed rows: neither the row refused for lack of space nor the one tried on the
  // read-only disk may appear.
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
  {
    auto log = OpenLog();
    Failure failure;
    Filter all;
    all.limit = 1000000;
    EXPECT_EQ(static_cast<std::int64_t>(log->Query(all, failure).size()), committed);
  }
  ::umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace
