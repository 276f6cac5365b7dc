// toblix-sim: the encoder simulator on a pseudo-terminal, for tests, the demo
// and integrators without an encoder on their desk.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "bench.h"
#include "control_socket.h"
#include "fault_plan.h"
#include "lock.h"
#include "simulator.h"
#include "tcp_endpoint.h"

namespace {

using toblix::sim::CardModel;

// Serves a simulated card encoder on a pseudo-terminal, set up from the command line, until a
// signal ends it. Parse turns the arguments into Options or exits through Fail; main then gives
// the server its card and faults before the device exists, so the first request already meets
// them. Commands from standard input and the control socket both go through Bench::Execute, and
// quitting from either raises SIGTERM, which main collects with sigwait. Shutdown stops the
// endpoints first and saves the card last. The %...% marks in this text are filled in by Usage.
constexpr const char* kUsage = R"(usage: toblix-sim [options]

Serves a simulated card encoder on a pseudo-terminal until interrupted (or
"quit" on its console), and prints the device path and the TOBLIX_COM<n> line
that maps a port number to it.

options:
  --card 1k|4k|none     the card on the encoder (default 1k)
  --uid HEX8            the card's serial number, 8 hex digits (default A1B2C3D4)
  --dump FILE           load the card from a raw dump of 1024 or 4096 bytes
                        (not with --card or --uid: the dump holds both)
  --save FILE           write the card as a raw dump to FILE on exit
  --version-word HEX    the encoder's version word (default 0065: 57EN1.01)
  --port N              the port number to print the TOBLIX_COM<n> line for (default 3)
  --link PATH           a stable symlink to the device (also a Wine dosdevices/comN link),
                        gone before the pty closes; the TOBLIX_COM<n> line then names it.
                        A link left by a killed simulator is replaced, any other file kept
  --baud N              model the wire at N baud in both directions (default: no pacing)
  --silent              record requests and answer none
  --tcp HOST:PORT       also serve the encoder as a device server in raw TCP
                        mode, one client at a time (PORT 0: a free port,
                        printed); the TOBLIX_COM<n> line then names it
  --rfc2217 HOST:PORT   the same with Telnet and COM-port control (RFC 2217)
  --fault FAULT         a fault for the coming requests; repeat for more (below)
  --log                 print every request and reply (also: log on, on the console)
  --control PATH        the console on a Unix socket too (mode 0600), one command a
                        line, each reply ending in an empty line
  --lock-events N       act as a lock too: log N events onto the first data-register
                        card it sees, at the end of an operation (card numbers 1, 2, ...)
  --lock-header BLOCK   the block the lock looks for the header at (default: wherever
                        the card holds one)
  --lock-code HEX4      the register's Code16 the lock writes (default 1A2B)
  --lock-room HEX4      the register's room code the lock writes (default 0305)
  --help                this text

faults: --fault KIND[:ARG][@N][xCOUNT] fires on the N-th request from now
(default 1), COUNT times in a row (default 1):
%FAULTS%
console (standard input, and the --control socket):
%CONSOLE%
status bytes the simulated encoder answers with:
%STATUSES%)";

struct Options {
  std::string card = "1k";
  std::array<std::uint8_t, 4> uid{0xA1, 0xB2, 0xC3, 0xD4};
  // These tell a value typed by the user from a default, so that --dump can refuse an explicit
  // --card 1k although it equals the default.
  bool card_given = false, uid_given = false;
  std::string dump, save, link, control;
  std::uint16_t version_word = toblix::sim::kDefaultVersionWord;
  int port = 3;
  // 0 stands for no pacing; the option itself accepts only 1 and up.
  int baud = 0;
  bool silent = false;
  bool log = false;
  std::vector<toblix::sim::FaultPlan> faults;
  toblix::sim::LockSettings lock;
  std::optional<toblix::sim::TcpOptions> network;
};

// Callers count on this not returning: they go on to dereference an optional or use a value that
// the failed check would have left invalid.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "toblix-sim: " << message << "\n(see toblix-sim --help)\n";
  std::exit(2);
}

long Number(const std::string& text, int base, long low, long high, const std::string& what) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would reject a good number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, base);
  // The empty text needs its own test, as strtol would give 0 with end on the terminator. Trailing
  // characters fail too: "12x" stops at the x. The bounds are inclusive, so 255 passes for --port
  // and 256 does not.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    Fail("bad " + what + ": \"" + text + "\"");
  }
  return value;
}

std::string Usage() {
  std::string usage = kUsage;
  const auto put = [&](const std::string& mark, const std::string& text) {
    // Each mark must occur in kUsage: find would otherwise return npos and replace would throw
    // std::out_of_range.
    usage.replace(usage.find(mark), mark.size(), text);
  };
  put("%FAULTS%\n", toblix::sim::FaultHelp() + "\n");
  std::string console = toblix::sim::Bench::kHelp;
  // If there were no line break, npos + 1 wraps to 0 and nothing is erased.
  console.erase(0, console.find('\n') + 1);  // without its "commands:" line
  put("%CONSOLE%\n", console + "\n");
  std::string statuses;
  for (const auto& meaning : toblix::sim::kStatusMeanings) {
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%02X", meaning.status);
    statuses += "  " + std::string(hex.data()) + "  " + std::string(meaning.text) + "\n";
  }
  put("%STATUSES%", statuses);
  return usage;
}

// The options that take a value; anything else is unknown.
bool TakesValue(const std::string& arg) {
  // A new option with a value needs an entry here and a branch in Parse. Without the entry it is
  // rejected as unknown; without the branch its value is consumed and has no effect.
  static const char* const kValued[] = {"--card",         "--uid",       "--dump",        "--save",
                                        "--version-word", "--port",      "--link",        "--baud",
                                        "--fault",        "--control",   "--lock-events", "--lock-header",
                                        "--lock-code",    "--lock-room", "--tcp",         "--rfc2217"};
  for (const char* name : kValued) {
    if (arg == name) return true;
  }
  return false;
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Arguments are handled from left to right, so help wins over mistakes that come after it but
    // not over those before it.
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage();
      std::exit(0);
    }
    if (arg == "--silent" || arg == "--log") {
      (arg == "--silent" ? options.silent : options.log) = true;
      continue;
    }
    if (!TakesValue(arg)) Fail("unknown option " + arg);
    if (i + 1 >= argc) Fail("missing value after " + arg);
    // The next argument is taken as it stands, even if it begins with dashes. Advancing i keeps
    // the loop from reading it again as an option.
    const std::string value = argv[++i];
    if (arg == "--card") {
      if (value != "1k" && value != "4k" && value != "none") Fail("--card takes 1k, 4k or none");
      options.card = value;
      options.card_given = true;
    } else if (arg == "--uid") {
      if (value.size() != 8) Fail("--uid takes 8 hex digits");
      const auto uid = static_cast<unsigned long>(Number(value, 16, 0, 0xFFFFFFFFL, "uid"));
      // The most significant byte goes first: A1B2C3D4 is stored as A1, B2, C3, D4, the order in
      // which it is typed.
      for (int b = 0; b < 4; ++b) options.uid[b] = static_cast<std::uint8_t>(uid >> (24 - 8 * b));
      options.uid_given = true;
    } else if (arg == "--dump") {
      options.dump = value;
    } else if (arg == "--save") {
      options.save = value;
    } else if (arg == "--version-word") {
      options.version_word = static_cast<std::uint16_t>(Number(value, 16, 0, 0xFFFF, "version word"));
    } else if (arg == "--port") {
      options.port = static_cast<int>(Number(value, 10, 1, 255, "port number"));
    } else if (arg == "--link") {
      options.link = value;
    } else if (arg == "--baud") {
      options.baud = static_cast<int>(Number(value, 10, 1, 4000000, "baud rate"));
    } else if (arg == "--tcp" || arg == "--rfc2217") {
      // Both options fill the same field, so a second one of either kind is refused instead of
      // replacing the first.
      if (options.network) Fail("one of --tcp and --rfc2217, once");
      toblix::sim::TcpOptions network;
      if (!toblix::sim::ParseListenAddress(value, network.host, network.port)) {
        Fail(arg + " takes HOST:PORT or [IPv6]:PORT, not \"" + value + "\"");
      }
      network.telnet = arg == "--rfc2217";
      options.network = network;
    } else if (arg == "--fault") {
      std::string why;
      const auto plan = toblix::sim::ParseFaultPlan(value, why);
      if (!plan) Fail("--fault: " + why);
      // Faults keep their command-line order, which is the order main schedules them in.
      options.faults.push_back(*plan);
    } else if (arg == "--control") {
      options.control = value;
    } else if (arg == "--lock-events") {
      options.lock.events = static_cast<int>(Number(value, 10, 0, 1000, "event count"));
    } else if (arg == "--lock-header") {
      options.lock.header = static_cast<int>(Number(value, 10, 1, 255, "header block"));
    } else if (arg == "--lock-code") {
      options.lock.code16 = static_cast<std::uint16_t>(Number(value, 16, 0, 0xFFFF, "lock Code16"));
    } else if (arg == "--lock-room") {
      options.lock.room = static_cast<std::uint16_t>(Number(value, 16, 0, 0xFFFF, "lock room code"));
    }
  }
  // A dump holds the card's size and serial number: other ones would be ignored.
  if (!options.dump.empty() && (options.card_given || options.uid_given))
    Fail("--dump gives the card, its size and its serial number: leave out --card and --uid");
  // Checked before anything is served, so that a bad path shows up at the start and not when the
  // session's card is about to be written.
  if (!options.save.empty()) {
    if (const int error = toblix::sim::CheckWritable(options.save); error != 0)
      Fail("--save " + options.save + " cannot be written: " + std::strerror(error));
  }
  return options;
}

std::optional<CardModel> LoadCard(const Options& options) {
  if (!options.dump.empty()) {
    std::vector<std::uint8_t> bytes;
    if (const int error = toblix::sim::ReadFileBounded(options.dump, toblix::sim::kLargestDump, bytes);
        error != 0)
      Fail("cannot read " + options.dump + ": " + std::strerror(error));
    auto card = CardModel::FromDump(bytes);
    if (!card) Fail(options.dump + " holds " + std::to_string(bytes.size()) + " bytes, not 1024 or 4096");
    return card;
  }
  if (options.card == "none") return std::nullopt;
  return CardModel(options.card == "4k" ? CardModel::Size::k4K : CardModel::Size::k1K, options.uid);
}

// Sends the signal to the whole process, where it stays pending until main's sigwait takes it. A
// quit therefore follows the same path as Ctrl-C, including the save, even if it comes before main
// starts waiting.
void Quit() {
  ::kill(::getpid(), SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  toblix::sim::ProtocolServer server;
  server.SetVersionWord(options.version_word);
  server.SetSilent(options.silent);
  server.InsertCard(LoadCard(options));
  for (const auto& plan : options.faults) server.ScheduleFault(plan.fault, plan.nth, plan.count);
  toblix::sim::Bench bench(server, std::cout, options.lock, options.uid);
  bench.SetLog(options.log);

  // Signals are taken synchronously below, not by the serving threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  toblix::sim::PtyEndpoint endpoint(server, {options.baud});
  if (!options.link.empty() && !endpoint.Link(options.link)) {
    const int error = errno;
    Fail("cannot create the link " + options.link + ": " +
         (error == EEXIST ? std::string("something that is not a link is there, and is kept")
                          : std::strerror(error)));
  }
  // Past the link, a failure takes it away first: a link left behind would
  // lead to whichever pty gets this number next.
  const auto fail_serving = [&endpoint](const std::string& message) {
    endpoint.Stop();
    Fail(message);
  };
  bench.SetDevice(endpoint.SlavePath());
  toblix::sim::ControlSocket control;
  if (!options.control.empty()) {
    const std::string failure = control.Listen(options.control, [&bench](const std::string& line) {
      bool quit = false;
      std::string reply = bench.Execute(line, quit) + "\n";
      if (quit) Quit();
      return reply;
    });
    if (!failure.empty()) fail_serving("--control " + options.control + ": " + failure);
  }
  std::string banner = "device: " + endpoint.SlavePath() + "\n";
  if (!options.link.empty()) banner += "link: " + options.link + "\n";
  if (!options.control.empty()) banner += "control: " + options.control + "\n";
  std::unique_ptr<toblix::sim::TcpEndpoint> listener;
  if (options.network) {
    // Each connection opens the device afresh: by the link when there is
    // one, so that after a hang-up fault it finds nothing rather than the
    // pty that took this one's number.
    listener = std::make_unique<toblix::sim::TcpEndpoint>(
        options.link.empty() ? endpoint.SlavePath() : options.link, *options.network);
    if (!listener->Start()) fail_serving("cannot listen: " + listener->Error());
    banner += "listening: " + listener->Url() + "\n";
  }
  banner += "TOBLIX_COM" + std::to_string(options.port) + "=" +
            (listener               ? listener->Url()
             : options.link.empty() ? endpoint.SlavePath()
                                    : options.link) +
            "\n";
  bench.Print(banner);

  // The console on standard input; at its end the simulator keeps serving.
  std::thread([&bench] {
    for (std::string line; std::getline(std::cin, line);) {
      bool quit = false;
      bench.Print(bench.Execute(line, quit));
      if (quit) Quit();
    }
  }).detach();

  int signal = 0;
  sigwait(&signals, &signal);
  if (listener) listener->Stop();
  control.Stop();
  endpoint.Stop();
  if (!options.save.empty()) {
    const auto dump =
        server.WithCard([](CardModel* card) { return card ? card->Dump() : std::vector<std::uint8_t>{}; });
    if (const int error = toblix::sim::WriteFileAtomically(options.save, dump); error != 0)
      Fail("cannot write " + options.save + ": " + std::strerror(error));
  }
  std::_Exit(0);  // the console thread may still wait on standard input
}
