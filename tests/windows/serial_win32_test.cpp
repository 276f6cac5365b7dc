// The Windows serial backend against a fake system (its call table replaced):
// what it asks of each call, the line settings it leaves on a port whatever
// the port held before, and what it does when each call fails. Run under
// Wine by run_under_wine.sh; prints each failure and exits 1 on any.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/link_state.h"
#include "ports/win32_calls.h"

using namespace toblix;

namespace {

// Shared by EXPECT, which adds one for each failed check, and main, which compares the count
// before and after a test to print ok or FAIL and takes the exit code from the total.
int failures = 0;

// The do/while (0) makes the macro one statement, so it can follow an unbraced if. The message
// arguments are evaluated only on failure, so a call the test depends on belongs in the condition.
// A failed check does not leave the test: code that would be invalid after it needs its own guard.
#define EXPECT(condition, ...)  \
  do {                          \
    if (!(condition)) {         \
      ++failures;               \
      std::printf("  FAIL ");   \
      std::printf(__VA_ARGS__); \
      std::printf("\n");        \
    }                           \
  } while (0)

// Only a token to compare: the fakes never use it as a real handle. It has to differ from
// INVALID_HANDLE_VALUE, which the fake create_file gives on failure.
const HANDLE kPortHandle = reinterpret_cast<HANDLE>(std::intptr_t{0x7A50});

// What the fake system was asked, and how it answers.
struct FakeSystem {
  std::string failing;  // the one call that fails, or empty
  DCB port_state{};     // what GetCommState reports
  std::string path;
  DWORD access = 0, share = 0xFFFF, disposition = 0;
  std::vector<DCB> applied;
  std::vector<COMMTIMEOUTS> timeouts;
  std::vector<DWORD> purges;
  std::vector<HANDLE> closed;
  DWORD write_limit = 0xFFFF;  // bytes taken per WriteFile at most
  std::vector<std::uint8_t> written;
  int write_calls = 0;
  int read_result = 1;  // bytes a ReadFile gives (0 or 1)
  int pending = -1;     // bytes waiting, each ReadFile taking one, then none; -1: read_result always
};
// Global because the fakes are lambdas without captures and can reach only static state. They read
// it at every call, so Reset can replace the whole object without installing them again.
FakeSystem fake;

void Install(ScopedWin32Calls& calls) {
  calls->create_file = [](const char* path, DWORD access, DWORD share, DWORD disposition) noexcept {
    fake.path = path;
    fake.access = access;
    fake.share = share;
    fake.disposition = disposition;
    return fake.failing == "create_file" ? INVALID_HANDLE_VALUE : kPortHandle;
  };
  calls->get_comm_state = [](HANDLE, DCB* dcb) noexcept -> BOOL {
    if (fake.failing == "get_comm_state") return FALSE;
    *dcb = fake.port_state;
    return TRUE;
  };
  calls->set_comm_state = [](HANDLE, DCB* dcb) noexcept -> BOOL {
    fake.applied.push_back(*dcb);
    return fake.failing == "set_comm_state" ? FALSE : TRUE;
  };
  calls->set_comm_timeouts = [](HANDLE, COMMTIMEOUTS* timeouts) noexcept -> BOOL {
    fake.timeouts.push_back(*timeouts);
    return fake.failing == "set_comm_timeouts" ? FALSE : TRUE;
  };
  calls->purge_comm = [](HANDLE, DWORD flags) noexcept -> BOOL {
    fake.purges.push_back(flags);
    return fake.failing == "purge_comm" ? FALSE : TRUE;
  };
  calls->write_file = [](HANDLE, const void* bytes, DWORD count, DWORD* written) noexcept -> BOOL {
    ++fake.write_calls;
    *written = 0;
    if (fake.failing == "write_file") return FALSE;
    const DWORD taken = count < fake.write_limit ? count : fake.write_limit;
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    fake.written.insert(fake.written.end(), first, first + taken);
    *written = taken;
    return TRUE;
  };
  calls->read_file = [](HANDLE, void* bytes, DWORD, DWORD* got) noexcept -> BOOL {
    *got = 0;
    if (fake.failing == "read_file") return FALSE;
    if (fake.pending >= 0) {
      if (fake.pending == 0) return TRUE;
      --fake.pending;
      *static_cast<std::uint8_t*>(bytes) = 0xA7;
      *got = 1;
      return TRUE;
    }
    if (fake.read_result == 1) *static_cast<std::uint8_t*>(bytes) = 0xA7;
    *got = static_cast<DWORD>(fake.read_result);
    return TRUE;
  };
  calls->close_handle = [](HANDLE handle) noexcept -> BOOL {
    fake.closed.push_back(handle);
    return TRUE;
  };
}

// A port as another program may have left it: every setting on (all bits
// set), or every setting off.
DCB PortState(bool all_on) {
  DCB dcb;
  // Filling the raw bytes reaches the bit-fields too: with 0xFF, ByteSize becomes 255 and every
  // one-bit flag 1. The length is overwritten as well, so it is set again afterwards.
  std::memset(&dcb, all_on ? 0xFF : 0x00, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  return dcb;
}

void Reset(bool all_on = true) {
  ClosePort(CurrentLink().port);
  fake = FakeSystem{};
  fake.port_state = PortState(all_on);
}

// Reads the setting through a function because many DCB members are bit-fields, which have no
// address and no pointer to member.
struct Field {
  const char* name;
  DWORD (*get)(const DCB&);
  DWORD want;
};
#define FIELD(member, want)                                                           \
  {                                                                                   \
#member, [](const DCB& d) -> DWORD { return static_cast<DWORD>(d.member); }, want \
  }
// The settings an open leaves, whatever the port held: 8N1 at the link's
// speed, no handshake, DTR and RTS off, and no setting that drops, changes
// or stops bytes.
const Field kLineSettings[] = {
    FIELD(BaudRate, 57600),
    FIELD(ByteSize, 8),
    FIELD(Parity, NOPARITY),
    FIELD(StopBits, ONESTOPBIT),
    FIELD(fBinary, TRUE),
    FIELD(fParity, FALSE),
    FIELD(fOutxCtsFlow, FALSE),
    FIELD(fOutxDsrFlow, FALSE),
    FIELD(fDtrControl, DTR_CONTROL_DISABLE),
    FIELD(fRtsControl, RTS_CONTROL_DISABLE),
    FIELD(fOutX, FALSE),
    FIELD(fInX, FALSE),
    FIELD(fNull, FALSE),
    FIELD(fDsrSensitivity, FALSE),
    FIELD(fTXContinueOnXoff, TRUE),
    FIELD(fErrorChar, FALSE),
    FIELD(fAbortOnError, FALSE),
};

void TestLineSettings() {
  for (const bool all_on : {true, false}) {
    Reset(all_on);
    EXPECT(OpenPort(CurrentLink().port, 20, CurrentLink().baud_rate) == kOk,
           "open of a port with every setting %s", all_on ? "on" : "off");
    EXPECT(fake.applied.size() == 1, "SetCommState called %u times",
           static_cast<unsigned>(fake.applied.size()));
    if (fake.applied.size() != 1) continue;
    for (const Field& field : kLineSettings) {
      const DWORD got = field.get(fake.applied[0]);
      EXPECT(got == field.want, "port with every setting %s: %s is %lu, want %lu", all_on ? "on" : "off",
             field.name, static_cast<unsigned long>(got), static_cast<unsigned long>(field.want));
    }
    // What does not act on the data stays as the port had it.
    EXPECT(fake.applied[0].XonLim == fake.port_state.XonLim &&
               fake.applied[0].EvtChar == fake.port_state.EvtChar,
           "settings that do not act on the data were changed");
  }
}

void TestOpenRequests() {
  Reset();
  EXPECT(OpenPort(CurrentLink().port, 20, CurrentLink().baud_rate) == kOk, "open");
  EXPECT(fake.path == "\\\\.\\COM20", "opened \"%s\"", fake.path.c_str());
  EXPECT(
      fake.access == (GENERIC_READ | GENERIC_WRITE) && fake.share == 0 && fake.disposition == OPEN_EXISTING,
      "opened with access %lx, share %lx, disposition %lu: want read and write, exclusive, existing only",
      static_cast<unsigned long>(fake.access), static_cast<unsigned long>(fake.share),
      static_cast<unsigned long>(fake.disposition));
  EXPECT(fake.timeouts.size() == 1 && fake.timeouts[0].ReadIntervalTimeout == 2000 &&
             fake.timeouts[0].ReadTotalTimeoutMultiplier == 2000 &&
             fake.timeouts[0].ReadTotalTimeoutConstant == 2000 &&
             fake.timeouts[0].WriteTotalTimeoutMultiplier == 0 &&
             fake.timeouts[0].WriteTotalTimeoutConstant == 0,
         "the normal time-outs (2000, 2000, 2000; no write time-out) were not applied");
  EXPECT(fake.purges.size() == 1 && (fake.purges[0] & PURGE_RXCLEAR) != 0, "pending input was not discarded");
  EXPECT(CurrentLink().port.IsOpen() && CurrentLink().port.read_wait_ms == 4000, "the port is not held");

  SetScanTimeouts(CurrentLink().port);
  EXPECT(fake.timeouts.size() == 2 && fake.timeouts.back().ReadIntervalTimeout == 10 &&
             fake.timeouts.back().ReadTotalTimeoutMultiplier == 100 &&
             fake.timeouts.back().ReadTotalTimeoutConstant == 100 && CurrentLink().port.read_wait_ms == 200,
         "the scan time-outs (10, 100, 100) were not applied");
  fake.failing = "set_comm_timeouts";
  EXPECT(OpenPort(CurrentLink().port, 20, CurrentLink().baud_rate) == kPortSettingsFailed,
         "a second open whose time-outs are refused");
  fake.failing.clear();
  // A port already held is closed before the next open.
  EXPECT(fake.closed.size() == 2 && fake.closed[0] == kPortHandle, "the held port was not closed first");

  Reset();
  EXPECT(OpenPort(CurrentLink().port, 20, CurrentLink().baud_rate) == kOk, "open");
  ClosePort(CurrentLink().port);
  ClosePort(CurrentLink().port);
  EXPECT(fake.closed.size() == 1 && fake.closed[0] == kPortHandle && !CurrentLink().port.IsOpen(),
         "ClosePort closed %u handles, want the port's one", static_cast<unsigned>(fake.closed.size()));
}

// Each failing call: the open's result, and the port released (not held,
// closed once) whenever it had been opened.
void TestOpenFailures() {
  const struct {
    const char* call;
    ResultCode result;
    std::size_t closes;
  } kCases[] = {
      {"create_file", kPortOpenFailed, 0},
      {"get_comm_state", kPortOpenFailed, 1},
      {"set_comm_state", kPortSettingsFailed, 1},
      {"set_comm_timeouts", kPortSettingsFailed, 1},
      {"purge_comm", kOk, 0},
  };
  for (const auto& c : kCases) {
    Reset();
    fake.failing = c.call;
    const ResultCode result = OpenPort(CurrentLink().port, 20, CurrentLink().baud_rate);
    EXPECT(result == c.result, "%s failing: the open gives %ld, want %ld", c.call, static_cast<long>(result),
           static_cast<long>(c.result));
    EXPECT(fake.closed.size() == c.closes, "%s failing: %u handles closed, want %u", c.call,
           static_cast<unsigned>(fake.closed.size()), static_cast<unsigned>(c.closes));
    EXPECT(CurrentLink().port.IsOpen() == (c.result == kOk), "%s failing: the port is %s", c.call,
           CurrentLink().port.IsOpen() ? "held" : "not held");
  }
}

void TestWrites() {
  const struct {
    const char* what;
    const char* failing;
    DWORD limit;
    std::size_t bytes_written;
    int calls;
  } kCases[] = {
      {"all at once", "", 0xFFFF, 25, 1},
      {"one byte a call", "", 1, 25, 25},
      {"ten bytes a call", "", 10, 25, 3},
      {"nothing taken", "", 0, 0, 1},
      {"the write failing", "write_file", 0xFFFF, 0, 1},
  };
  std::array<std::uint8_t, 25> request{};
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(0x7E - i);
  for (const auto& c : kCases) {
    Reset();
    EXPECT(OpenPort(CurrentLink().port, 20, CurrentLink().baud_rate) == kOk, "open");
    fake.failing = c.failing;
    fake.write_limit = c.limit;
    WritePort(CurrentLink().port, request);
    EXPECT(fake.written.size() == c.bytes_written && fake.write_calls == c.calls,
           "%s: %u bytes in %d calls, want %u in %d", c.what, static_cast<unsigned>(fake.written.size()),
           fake.write_calls, static_cast<unsigned>(c.bytes_written), c.calls);
    EXPECT(std::memcmp(fake.written.data(), request.data(), fake.written.size()) == 0,
           "%s: the bytes written are not the request's", c.what);
  }
  Reset();
  WritePort(CurrentLink().port, request);
  EXPECT(fake.write_calls == 0, "a write with no port held reached WriteFile");
}

void TestReads() {
  const struct {
    const char* what;
    const char* failing;
    int got;
    bool want;
  } kCases[] = {
      {"a byte", "", 1, true},
      {"the time-out (no byte)", "", 0, false},
      {"the read failing", "read_file", 1, false},
  };
  for (const auto& c : kCases) {
    Reset();
    EXPECT(OpenPort(CurrentLink().port, 20, CurrentLink().baud_rate) == kOk, "open");
    fake.failing = c.failing;
    fake.read_result = c.got;
    std::uint8_t byte = 0;
    const bool read = ReadPortByte(CurrentLink().port, byte);
    EXPECT(read == c.want && (!read || byte == 0xA7), "%s: read %s, byte %02X", c.what,
           read ? "true" : "false", byte);
  }
  Reset();
  std::uint8_t byte = 0;
  EXPECT(!ReadPortByte(CurrentLink().port, byte), "a read with no port held gave a byte");
}

bool Timeouts(const COMMTIMEOUTS& t, DWORD between, DWORD per_byte, DWORD constant) {
  return t.ReadIntervalTimeout == between && t.ReadTotalTimeoutMultiplier == per_byte &&
         t.ReadTotalTimeoutConstant == constant;
}

// Letting the line go quiet: the quiet time-outs, every byte waiting read
// and dropped, then the normal time-outs again; a line that never goes
// quiet is left after the read time-out.
void TestSettle() {
  for (int waiting : {0, 5, -1}) {
    Reset();
    EXPECT(OpenPort(CurrentLink().port, 20, CurrentLink().baud_rate) == kOk, "open");
    fake.timeouts.clear();
    fake.pending = waiting;
    SettleLine(CurrentLink().port);
    EXPECT(waiting < 0 || fake.pending == 0, "%d bytes waiting: %d left unread", waiting, fake.pending);
    EXPECT(fake.timeouts.size() == 2 && Timeouts(fake.timeouts[0], 10, 250, 250) &&
               Timeouts(fake.timeouts[1], 2000, 2000, 2000) && CurrentLink().port.read_wait_ms == 4000,
           "%d bytes waiting: the time-outs are not quiet, then normal", waiting);
  }
}

void TestDevicePaths() {
  const struct {
    std::int32_t port;
    std::size_t size;
    const char* want;  // nullptr: no path
  } kCases[] = {
      {1, 32, "\\\\.\\COM1"},
      {20, 32, "\\\\.\\COM20"},
      {2147483647, 32, "\\\\.\\COM2147483647"},
      {0, 32, nullptr},
      {-3, 32, nullptr},
      {20, 9, nullptr},  // "\\.\COM20" and its terminator need 10
      {20, 10, "\\\\.\\COM20"},
  };
  for (const auto& c : kCases) {
    std::array<char, 32> path{};
    const bool made = PortDevicePath(c.port, std::span<char>(path.data(), c.size));
    EXPECT(made == (c.want != nullptr) && (!made || std::strcmp(path.data(), c.want) == 0),
           "port %ld in %u bytes: %s \"%s\"", static_cast<long>(c.port), static_cast<unsigned>(c.size),
           made ? "made" : "no path", made ? path.data() : "");
  }
  Reset();
  EXPECT(OpenPort(CurrentLink().port, 0, CurrentLink().baud_rate) == kPortOpenFailed && fake.path.empty(),
         "port 0 reached CreateFileA");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ScopedWin32Calls calls;
  Install(calls);
  const struct {
    const char* name;
    void (*run)();
  } kTests[] = {
      {"line settings", TestLineSettings},
      {"open requests", TestOpenRequests},
      {"open failures", TestOpenFailures},
      {"writes", TestWrites},
      {"reads", TestReads},
      {"settling the line", TestSettle},
      {"device paths", TestDevicePaths},
  };
  for (const auto& test : kTests) {
    const int before = failures;
    test.run();
    std::printf("%s serial backend: %s\n", failures == before ? "ok  " : "FAIL", test.name);
  }
  Reset();
  return failures == 0 ? 0 : 1;
}
