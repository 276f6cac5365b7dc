// The whole operations through the exported functions, as a host calls
// them, against the encoder simulator on a pseudo-terminal: unpaced (the
// library's own cost with the line as fast as the pty goes) and paced at
// 57600 baud in both directions (beside the time the bytes take on the
// wire). Every run of the library is set beside a hand-written host making
// the very same exchanges on the same line, and every call's heap
// allocations are counted. Medians of several runs, all in one process.
#include <toblix.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "raw_host.h"
#include "simulator.h"
#include "tcp_endpoint.h"

namespace toblix::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 57600;
constexpr double kByteSeconds = 10.0 / kBaud;  // start bit, eight data bits, stop bit
constexpr int kUnpacedPort = 3;
constexpr int kPacedPort = 4;
constexpr int kTcpPort = 5;      // paced, behind the simulator's raw TCP listener
constexpr int kTelnetPort = 6;   // paced, behind its RFC 2217 listener
constexpr int kUnmappedPorts = 64;
constexpr double kTargetMicros = 100.0;  // the most the library may add to an exchange, paced

constexpr const char* kTransportKey = "FFFFFFFFFFFF";
constexpr const char* kSystemKey = "A1B2C3D4E5F6";
constexpr std::array<std::uint8_t, 4> kUid{0xA1, 0xB2, 0xC3, 0xD4};
constexpr int kGuestBlock = 4;     // sector 1, prepared by FormatNewCard with the diversified system key
constexpr int kRawBlock = 8;       // sector 2, still under the transport key
constexpr int kRegisterBlock = 4;  // the data-register card's header block
// Ten room records: building 1, floor 2, room 3, extra numbers 5 to 14.
constexpr const char* kRooms =
    "0001020030500010200306000102003070001020030800010200309"
    "0001020031000010200311000102003120001020031300010200314";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "toblix_bench_wire: %s\n", what.c_str());
  std::exit(1);
}

void Expect(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One simulated encoder on its own pty, mapped to its own port number by a
// link in a folder of its own, which goes before the pty closes: a pty number
// reused by another program is never reached through it.
struct Encoder {
  int port;
  sim::ProtocolServer server;
  std::unique_ptr<sim::PtyEndpoint> endpoint;
  std::string folder;
  std::string link;

  Encoder(int port_number, int baud) : port(port_number) {
    endpoint = std::make_unique<sim::PtyEndpoint>(server, sim::PtyOptions{baud});
    const char* tmp = std::getenv("TMPDIR");
    folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/toblix-bench-XXXXXX";
    Expect(::mkdtemp(folder.data()) != nullptr, "cannot make a folder for the link: " + folder);
    link = folder + "/encoder";
    Expect(endpoint->Link(link), "cannot link the simulator's pty at " + link);
    ::setenv(("TOBLIX_COM" + std::to_string(port)).c_str(), link.c_str(), 1);
  }
  ~Encoder() {
    endpoint.reset();
    ::rmdir(folder.c_str());
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  void Insert(const Bytes& dump) {
    auto card = sim::CardModel::FromDump(dump);
    Expect(card.has_value(), "a card dump of a size no card has");
    server.InsertCard(std::move(card));
  }
  Bytes Dump() {
    return server.WithCard([](sim::CardModel* card) { return card != nullptr ? card->Dump() : Bytes{}; });
  }
};

// ---- The operations ------------------------------------------------------

std::int32_t LinkTo(int port) {
  std::array<char, 16> version{};
  return LinkEncoder(port + 1, 0, 0, port, 0, 0, 0, version.data(), 0, 0);
}

bool Linked(int port) {
  std::array<char, 16> version{};
  return LinkEncoder(port + 1, 0, 0, port, 0, 0, 0, version.data(), 0, 0) == port &&
         std::strcmp(version.data(), "57EN1.01") == 0;
}

// A guest card from the first block of sector 1, with the diversified key:
// the card serial, then two blocks (one room) or three (a list of ten rooms).
std::int32_t IssueGuest(int port, int blocks) {
  const std::int32_t list_mode = blocks == 2 ? 0 : 2;
  return KeyCard(port, 1001, kGuestBlock, 1, kSystemKey, "12", 0, "abc", kRooms, "", "", "09-12-31",
                 "14:30:58", 2, 1, list_mode, 10, 0, 0, 0, 0, 1, 0, 0, 7);
}

bool GuestRead(int port) {
  std::int32_t card_number = 0;
  std::int32_t level = 0;
  std::array<char, 8> code16{};
  std::array<char, 16> date{};
  return ReadMessage(port, kGuestBlock, 1, &card_number, 0, &level, kSystemKey, code16.data(), 0,
                     date.data()) == TOBLIX_OK &&
         card_number == 1001 && level == 2 && std::strcmp(code16.data(), "12") == 0 &&
         std::strcmp(date.data(), "09-12-31") == 0;
}

bool RawRead(int) {
  std::array<std::uint8_t, 20> data{};
  return ReadMIFS(kRawBlock, kTransportKey, data.data()) == TOBLIX_OK;
}

bool RawWrite(int) {
  return WriteMIFS(kRawBlock, kTransportKey, "00112233445566778899AABBCCDDEEFF") == TOBLIX_OK;
}

// The event log of a full card; expected_count is what the lock logged, and
// every event gets its 30-character line after the 17 characters of "###",
// the room and the count.
struct EventLogRead {
  std::int32_t expected_count = 0;
  std::vector<char> list = std::vector<char>(19 + 30 * 240 + 64);

  bool operator()(int port) {
    std::int32_t info_word = 0, count = 0, listed = 0, status_bits = 0, info_read = 0;
    std::array<char, 8> code16{};
    std::array<char, 32> room_count{};
    return ReadRecord(port, kRegisterBlock, 0, &info_word, &count, &listed, &status_bits, &info_read,
                      kTransportKey, code16.data(), room_count.data(), list.data()) == TOBLIX_OK &&
           count == expected_count && listed == 1 &&
           std::strlen(list.data()) == 17 + 30 * static_cast<std::size_t>(expected_count);
  }
};

// ---- The cards, prepared once through the library itself ---------------

Bytes GuestCard(Encoder& e) {
  e.server.InsertCard(sim::CardModel(sim::CardModel::Size::k1K, kUid));
  Expect(FormatNewCard(0, 0, 1, 0, kSystemKey, kTransportKey, 0, 1, 0, e.port) == TOBLIX_OK,
         "FormatNewCard did not prepare sector 1");
  Expect(IssueGuest(e.port, 3) == TOBLIX_OK, "KeyCard did not issue the guest card");
  return e.Dump();
}

// A data-register card whose lock logged as many events as the card holds.
Bytes RegisterCard(Encoder& e, sim::CardModel::Size size, std::int32_t& logged) {
  e.server.InsertCard(sim::CardModel(size, kUid));
  Expect(FormatDataRegister(e.port, 77, kRegisterBlock, 0, kTransportKey, "1A2B", 0, "1", nullptr, nullptr, 0,
                            0, 0, 0, 0, 0) == TOBLIX_OK,
         "FormatDataRegister did not issue the data-register card");
  std::vector<sim::LockEvent> events;
  for (std::uint32_t i = 0; i < 240; ++i) {
    events.push_back({12345678 + i, 9, 12, 1 + static_cast<int>(i % 28), static_cast<int>(i % 24),
                      static_cast<int>(i % 60), 2 * static_cast<int>(i % 30)});
  }
  const sim::LockRegister reg{0xAB, 103, 0x1234, 5};
  logged = e.server.WithCard(
      [&](sim::CardModel* card) { return sim::LockLogEvents(*card, kRegisterBlock, reg, events); });
  Expect(logged > 0, "the lock logged nothing");
  return e.Dump();
}

struct Operation {
  std::string name;
  const Bytes* card;
  std::function<bool(int port)> call;  // true when it gave what it should
  int unpaced_batch;                   // calls per sample, unpaced
  int paced_batch;                     // calls per sample, paced
};

// ---- Measuring -------------------------------------------------------------

struct Measured {
  std::vector<std::string> exchanges;  // the commands, in order
  std::size_t wire_bytes = 0;          // requests and replies, delimiters included
  std::uint64_t allocations = 0;       // the most any one call made
  // Seconds per operation, one sample per run: the library, and the host
  // reading in bulk, one byte after poll(), one byte before poll().
  std::vector<double> library, host, one_byte, read_first;
};

// The median of the differences of samples taken side by side.
double MedianDifference(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> d;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d.push_back(a[i] - b[i]);
  return Median(d);
}

const char* CommandName(std::uint8_t command) {
  switch (command) {
    case 0x8C: return "end";
    case 0x8D: return "version";
    case 0x90: return "serial";
    case 0x93: return "read";
    case 0x94: return "write";
    default: return "other";
  }
}

// The requests the last call made, as the hand-written host encodes them;
// each is checked against the library's own encoding.
std::vector<Bytes> RecordedRequests(Encoder& e, std::vector<std::string>& names) {
  std::vector<Bytes> requests;
  for (const sim::RequestRecord& r : e.server.History()) {
    requests.push_back(EncodeRequest(r.command, r.payload));
    names.emplace_back(CommandName(r.command));
    EncoderFrame frame;
    BuildFrame(frame, r.command, static_cast<std::uint8_t>(r.payload.size()), r.payload);
    EncodeFrame(frame);
    const auto wire = frame.Wire();
    Expect(Bytes(wire.begin(), wire.end()) == requests.back(),
           "the host's frame encoding differs from the library's");
  }
  return requests;
}

Measured Measure(Encoder& e, const Operation& op, int runs, int batch, bool one_byte_hosts) {
  Measured m;
  e.Insert(*op.card);
  Expect(Linked(e.port), "LinkEncoder did not find the encoder on port " + std::to_string(e.port));
  e.server.ClearHistory();
  bool good = false;
  {
    AllocationCount count;
    good = op.call(e.port);
    m.allocations = count.Count();
  }
  Expect(good, op.name + " failed against the simulator");
  const std::vector<Bytes> requests = RecordedRequests(e, m.exchanges);
  Expect(!requests.empty(), op.name + " made no exchange");

  RawHost host(e.link);
  for (const Bytes& request : requests) {
    const std::size_t reply = host.Exchange(request, RawHost::Reads::kBulk);
    Expect(reply > 0, op.name + ": the hand-written host got no reply");
    m.wire_bytes += request.size() + reply;
  }
  auto host_pass = [&](RawHost::Reads reads) {
    const auto start = Clock::now();
    for (int b = 0; b < batch; ++b) {
      for (const Bytes& request : requests) host.Exchange(request, reads);
    }
    return Seconds(Clock::now() - start) / batch;
  };
  for (int run = 0; run < runs; ++run) {
    e.server.ClearHistory();
    std::uint64_t most = 0;
    bool all_good = true;
    const auto start = Clock::now();
    for (int b = 0; b < batch; ++b) {
      AllocationCount count;
      all_good = op.call(e.port) && all_good;
      most = std::max(most, count.Count());
    }
    m.library.push_back(Seconds(Clock::now() - start) / batch);
    Expect(all_good, op.name + " failed in a timed run");
    m.allocations = std::max(m.allocations, most);
    Expect(e.server.History().size() == requests.size() * static_cast<std::size_t>(batch),
           op.name + " made a different number of exchanges in a timed run");
    m.host.push_back(host_pass(RawHost::Reads::kBulk));
    if (one_byte_hosts) {
      m.one_byte.push_back(host_pass(RawHost::Reads::kOneByte));
      m.read_first.push_back(host_pass(RawHost::Reads::kOneByteReadFirst));
    }
  }
  e.server.ClearHistory();
  return m;
}

// A paced encoder reached through a listener of the simulator: a device
// server in front of the same kind of line.
struct NetworkEncoder {
  Encoder encoder;
  sim::TcpEndpoint listener;
  NetworkEncoder(int port, bool telnet)
      : encoder(port, kBaud), listener(encoder.link, {"127.0.0.1", 0, telnet}) {
    Expect(listener.Start(), "the simulator cannot listen: " + listener.Error());
    ::setenv(("TOBLIX_COM" + std::to_string(port)).c_str(), listener.Url().c_str(), 1);
  }
};

struct RouteTimes {
  std::vector<double> pty, tcp, telnet;  // seconds per operation, one sample per run
  std::uint64_t allocations = 0;         // the most any network call made
};

// The same operation on the paced pty and over loopback TCP, raw and RFC
// 2217, one batch each in turn within every run.
RouteTimes MeasureRoutes(Encoder& pty, NetworkEncoder& tcp, NetworkEncoder& telnet, const Operation& op,
                         int runs) {
  RouteTimes t;
  auto sample = [&](Encoder& e, std::vector<double>& into, bool count_allocations) {
    e.Insert(*op.card);
    Expect(Linked(e.port), op.name + ": LinkEncoder did not find the encoder on port " + std::to_string(e.port));
    bool all_good = true;
    const auto start = Clock::now();
    for (int b = 0; b < op.paced_batch; ++b) {
      AllocationCount count;
      all_good = op.call(e.port) && all_good;
      if (count_allocations) t.allocations = std::max(t.allocations, count.Count());
    }
    into.push_back(Seconds(Clock::now() - start) / op.paced_batch);
    Expect(all_good, op.name + " failed on port " + std::to_string(e.port));
  };
  for (int run = 0; run < runs; ++run) {
    sample(pty, t.pty, false);
    sample(tcp.encoder, t.tcp, true);
    sample(telnet.encoder, t.telnet, true);
  }
  return t;
}

// OpenPort and ClosePort alone, on the unpaced line: what every exchange
// of the library pays before and after its bytes.
double OpenCloseSeconds(int port, int runs) {
  constexpr int kPerRun = 200;
  CurrentLink() = LinkState{};
  CurrentLink().port_number = port;
  std::vector<double> samples;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < kPerRun; ++i) {
      Expect(OpenPort(CurrentLink().port, port, CurrentLink().baud_rate) == kOk,
             "OpenPort failed on the simulator's pty");
      ClosePort(CurrentLink().port);
    }
    samples.push_back(Seconds(Clock::now() - start) / kPerRun);
  }
  return Median(samples);
}

std::string Summary(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, int>> runs;
  for (const std::string& n : names) {
    if (!runs.empty() && runs.back().first == n) {
      ++runs.back().second;
    } else {
      runs.emplace_back(n, 1);
    }
  }
  std::string text;
  for (const auto& [name, count] : runs) {
    if (!text.empty()) text += " + ";
    text += count > 1 ? std::to_string(count) + " " + name : name;
  }
  return text;
}

int Main(int argc, char** argv) {
  int runs = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]   (default 7)\n", argv[0]);
      return 2;
    }
  }
  // Only the two simulators' ports map anywhere: no real device is ever opened.
  for (int n = 1; n <= kUnmappedPorts; ++n) ::setenv(("TOBLIX_COM" + std::to_string(n)).c_str(), "", 1);
  Expect(AllocationCountWorks(), "the allocation counter does not see allocations");

  Encoder unpaced(kUnpacedPort, 0);
  Encoder paced(kPacedPort, kBaud);

  const Bytes guest = GuestCard(unpaced);
  std::int32_t logged_1k = 0;
  std::int32_t logged_4k = 0;
  const Bytes register_1k = RegisterCard(unpaced, sim::CardModel::Size::k1K, logged_1k);
  const Bytes register_4k = RegisterCard(unpaced, sim::CardModel::Size::k4K, logged_4k);

  // Paced samples of several calls, so that the simulator's pacing jitter
  // (up to a millisecond an exchange) averages out over some fifty exchanges.
  const std::vector<Operation> operations{
      {"ReadMIFS", &guest, RawRead, 100, 48},
      {"WriteMIFS", &guest, RawWrite, 50, 24},
      {"KeyCard, 2 blocks", &guest, [](int port) { return IssueGuest(port, 2) == TOBLIX_OK; }, 30, 12},
      {"KeyCard, 3 blocks", &guest, [](int port) { return IssueGuest(port, 3) == TOBLIX_OK; }, 30, 10},
      {"ReadMessage", &guest, GuestRead, 30, 12},
      {"ReadRecord, 1K", &register_1k, EventLogRead{logged_1k}, 2, 1},
      {"ReadRecord, 4K", &register_4k, EventLogRead{logged_4k}, 2, 1},
      {"LinkEncoder", &guest, [](int port) { return LinkTo(port) == port; }, 30, 16},
  };

  std::printf("TOBLIX: the library's exports against the encoder simulator on a pseudo-terminal\n");
  std::printf("median of %d runs; each run of the library beside a hand-written host making the same\n",
              runs);
  std::printf("exchanges on the same line (port opened once, one write per request, bulk reads)\n");
  std::printf("heap allocations counted on the calling thread (the counter is checked to see\n");
  std::printf("operator new and the C library's own malloc)\n\n");

  std::printf("Unpaced: the line as fast as the pty goes\n");
  std::printf("%-18s %5s %9s %11s %12s %9s %10s %7s\n", "operation", "exch", "lib op/s", "lib exch/s",
              "host exch/s", "lib/host", "lib-host", "allocs");
  std::printf("%-18s %5s %9s %11s %12s %9s %10s %7s\n", "", "", "", "", "", "", "us/exch", "");
  std::vector<Measured> unpaced_results;
  for (const Operation& op : operations) {
    Measured m = Measure(unpaced, op, runs, op.unpaced_batch, true);
    const double n = static_cast<double>(m.exchanges.size());
    const double lib = Median(m.library);
    const double host = Median(m.host);
    std::printf("%-18s %5zu %9.0f %11.0f %12.0f %9.2f %10.1f %7llu\n", op.name.c_str(), m.exchanges.size(),
                1 / lib, n / lib, n / host, lib / host, MedianDifference(m.library, m.host) / n * 1e6,
                static_cast<unsigned long long>(m.allocations));
    std::fflush(stdout);
    unpaced_results.push_back(std::move(m));
  }

  // Where the unpaced cost per exchange goes, over all the exchanges above.
  double lib_total = 0, host_total = 0, one_byte_total = 0, read_first_total = 0, exchanges = 0;
  for (const Measured& m : unpaced_results) {
    lib_total += Median(m.library);
    host_total += Median(m.host);
    one_byte_total += Median(m.one_byte);
    read_first_total += Median(m.read_first);
    exchanges += static_cast<double>(m.exchanges.size());
  }
  const double open_close = OpenCloseSeconds(kUnpacedPort, runs) * 1e6;
  const double per_lib = lib_total / exchanges * 1e6;
  const double per_host = host_total / exchanges * 1e6;
  const double one_byte = (one_byte_total - host_total) / exchanges * 1e6;
  const double read_first = (read_first_total - host_total) / exchanges * 1e6;
  std::printf("\nPer exchange, unpaced, over all %.0f exchanges above:\n", exchanges);
  std::printf("  library %.1f us, hand-written host %.1f us: the library adds %.1f us, of which\n", per_lib,
              per_host, per_lib - per_host);
  std::printf("  %7.1f us  port open, configure and close (OpenPort + ClosePort alone)\n", open_close);
  std::printf(
      "  %7.1f us  one-byte reads, read() first, poll() only on an empty line (the host reading so,"
      " less in bulk)\n",
      read_first);
  std::printf("  %7.1f us  the rest: framing, the card work, the calls\n",
              per_lib - per_host - open_close - read_first);
  std::printf("  one-byte reads with a poll() before every read(), as the library read before: %.1f us\n\n",
              one_byte);

  std::printf("Paced: %d baud in both directions, 10 bits a byte; wire = bytes on the line x 10 / %d\n",
              kBaud, kBaud);
  std::printf("%-18s %5s %6s %9s %9s %9s %9s %9s %9s %9s %9s %7s  %s\n", "operation", "exch", "bytes",
              "wire ms", "lib ms", "host ms", "lib/wire", "host/wire", "lib-wire", "sim err", "lib-host",
              "allocs", "target");
  std::printf("%-18s %5s %6s %9s %9s %9s %9s %9s %9s %9s %9s %7s  %s\n", "", "", "", "", "", "", "", "",
              "us/exch", "us/exch", "us/exch", "", "lib-host");
  std::vector<std::string> legends;
  double paced_exchanges = 0, paced_lib = 0, paced_host = 0, paced_wire = 0, paced_added = 0;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Operation& op = operations[i];
    Measured m = Measure(paced, op, runs, op.paced_batch, false);
    Expect(m.exchanges == unpaced_results[i].exchanges, op.name + ": other exchanges when paced");
    const double n = static_cast<double>(m.exchanges.size());
    const double wire = static_cast<double>(m.wire_bytes) * kByteSeconds;
    const double lib = Median(m.library);
    const double host = Median(m.host);
    const double added = MedianDifference(m.library, m.host) / n * 1e6;
    const std::string target =
        added <= kTargetMicros
            ? "met (<= 100 us)"
            : "missed by " + std::to_string(static_cast<int>(added - kTargetMicros)) + " us";
    std::printf("%-18s %5zu %6zu %9.2f %9.2f %9.2f %9.3f %9.3f %9.1f %9.1f %9.1f %7llu  %s\n",
                op.name.c_str(), m.exchanges.size(), m.wire_bytes, wire * 1e3, lib * 1e3, host * 1e3,
                lib / wire, host / wire, (lib - wire) / n * 1e6, (host - wire) / n * 1e6, added,
                static_cast<unsigned long long>(std::max(m.allocations, unpaced_results[i].allocations)),
                target.c_str());
    std::fflush(stdout);
    legends.push_back(op.name + ": " + Summary(m.exchanges));
    paced_exchanges += n;
    paced_lib += lib;
    paced_host += host;
    paced_wire += wire;
    paced_added += added * n;
  }
  const double all_added = paced_added / paced_exchanges;
  std::printf("%-18s %5.0f %6s %9.2f %9.2f %9.2f %9.3f %9.3f %9.1f %9.1f %9.1f %7s  %s\n", "all of them",
              paced_exchanges, "", paced_wire * 1e3, paced_lib * 1e3, paced_host * 1e3,
              paced_lib / paced_wire, paced_host / paced_wire,
              (paced_lib - paced_wire) / paced_exchanges * 1e6,
              (paced_host - paced_wire) / paced_exchanges * 1e6, all_added, "",
              all_added <= kTargetMicros ? "met (<= 100 us)" : "missed");
  std::printf("\nsim err: the simulator's own pacing error as the hand-written host sees it (host - wire)\n");
  std::printf("lib-host: the median of the differences of runs side by side\n");
  std::printf("exchanges:\n");
  for (const std::string& legend : legends) std::printf("  %s\n", legend.c_str());

  // The network path: the same line behind the simulator's listeners, one
  // connection for each call (connect, the Telnet settings and purge
  // answered for RFC 2217, close), the relay between socket and pty.
  NetworkEncoder tcp(kTcpPort, false);
  NetworkEncoder telnet(kTelnetPort, true);
  std::printf("\nNetwork: paced at %d baud as above, the pty beside loopback TCP (tcp://, raw) and RFC 2217\n",
              kBaud);
  std::printf("(rfc2217://) through the simulator's listeners; +tcp, +2217: what the network path adds\n");
  std::printf("%-18s %5s %9s %9s %9s %8s %9s %9s %9s %7s\n", "operation", "exch", "pty ms", "tcp ms", "2217 ms",
              "tcp/pty", "2217/pty", "+tcp", "+2217", "allocs");
  std::printf("%-18s %5s %9s %9s %9s %8s %9s %9s %9s %7s\n", "", "", "", "", "", "", "", "us/exch", "us/exch", "");
  double net_exchanges = 0, net_pty = 0, net_tcp = 0, net_telnet = 0;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Operation& op = operations[i];
    const RouteTimes t = MeasureRoutes(paced, tcp, telnet, op, runs);
    const double n = static_cast<double>(unpaced_results[i].exchanges.size());
    const double pty_s = Median(t.pty), tcp_s = Median(t.tcp), telnet_s = Median(t.telnet);
    std::printf("%-18s %5.0f %9.2f %9.2f %9.2f %8.3f %9.3f %9.1f %9.1f %7llu\n", op.name.c_str(), n, pty_s * 1e3,
                tcp_s * 1e3, telnet_s * 1e3, tcp_s / pty_s, telnet_s / pty_s,
                MedianDifference(t.tcp, t.pty) / n * 1e6, MedianDifference(t.telnet, t.pty) / n * 1e6,
                static_cast<unsigned long long>(t.allocations));
    std::fflush(stdout);
    net_exchanges += n;
    net_pty += pty_s;
    net_tcp += tcp_s;
    net_telnet += telnet_s;
  }
  std::printf("%-18s %5.0f %9.2f %9.2f %9.2f %8.3f %9.3f %9.1f %9.1f\n", "all of them", net_exchanges,
              net_pty * 1e3, net_tcp * 1e3, net_telnet * 1e3, net_tcp / net_pty, net_telnet / net_pty,
              (net_tcp - net_pty) / net_exchanges * 1e6, (net_telnet - net_pty) / net_exchanges * 1e6);
  return 0;
}

}  // namespace
}  // namespace toblix::bench

int main(int argc, char** argv) {
  return toblix::bench::Main(argc, argv);
}
