// toblix-sim: the encoder simulator on a pseudo-terminal, for tests, the demo
// and integrators without an encoder on their desk.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "lock.h"
#include "simulator.h"
#include "tcp_endpoint.h"

namespace {

using toblix::sim::CardModel;

constexpr const char* kUsage = R"(usage: toblix-sim [options]

Serves a simulated card encoder on a pseudo-terminal until interrupted, and
prints the device path and the TOBLIX_COM<n> line that maps a port number to it.

options:
  --card 1k|4k|none     the card on the encoder (default 1k)
  --uid HEX8            the card's serial number, 8 hex digits (default A1B2C3D4)
  --dump FILE           load the card from a raw dump of 1024 or 4096 bytes
  --save FILE           write the card as a raw dump to FILE on exit
  --version-word HEX    the encoder's version word (default 0065: 57EN1.01)
  --port N              the port number to print the TOBLIX_COM<n> line for (default 3)
  --link PATH           a stable symlink to the device (also a Wine dosdevices/comN link)
  --baud N              model the wire at N baud in both directions (default: no pacing)
  --silent              record requests and answer none
  --tcp HOST:PORT       also serve the encoder as a device server in raw TCP
                        mode, one client at a time (PORT 0: a free port,
                        printed); the TOBLIX_COM<n> line then names it
  --rfc2217 HOST:PORT   the same with Telnet and COM-port control (RFC 2217)
  --lock-events N       act as a lock too: once a data-register card's header
                        is at the lock header block, log N events onto it at
                        the end of the next operation (card numbers 1, 2, ...)
  --lock-header BLOCK   the block the lock looks for the header at (default 4)
  --lock-code HEX4      the register's Code16 the lock writes (default 1A2B)
  --lock-room HEX4      the register's room code the lock writes (default 0305)
  --help                this text

status bytes the simulated encoder answers with:
  0x01  no card on the encoder
  0x04  authentication failed: the key does not open the block's sector
  0x05  block refused: the access bits forbid it, or the card has no such block
  0x09  bad request: unknown command, wrong payload length or a damaged frame
)";

struct Options {
  std::string card = "1k";
  std::array<std::uint8_t, 4> uid{0xA1, 0xB2, 0xC3, 0xD4};
  std::string dump, save, link;
  std::uint16_t version_word = toblix::sim::kDefaultVersionWord;
  int port = 3;
  int baud = 0;
  bool silent = false;
  int lock_events = -1;
  int lock_header = 4;
  std::uint16_t lock_code = 0x1A2B;
  std::uint16_t lock_room = 0x0305;
  std::optional<toblix::sim::TcpOptions> network;
};

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "toblix-sim: " << message << "\n(see toblix-sim --help)\n";
  std::exit(2);
}

long Number(const std::string& text, int base, long low, long high, const std::string& what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, base);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    Fail("bad " + what + ": \"" + text + "\"");
  }
  return value;
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (arg == "--silent") {
      options.silent = true;
      continue;
    }
    if (i + 1 >= argc) Fail("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--card") {
      if (value != "1k" && value != "4k" && value != "none") Fail("--card takes 1k, 4k or none");
      options.card = value;
    } else if (arg == "--uid") {
      if (value.size() != 8) Fail("--uid takes 8 hex digits");
      const auto uid = static_cast<unsigned long>(Number(value, 16, 0, 0xFFFFFFFFL, "uid"));
      for (int b = 0; b < 4; ++b) options.uid[b] = static_cast<std::uint8_t>(uid >> (24 - 8 * b));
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
      if (options.network) Fail("one of --tcp and --rfc2217, once");
      toblix::sim::TcpOptions network;
      if (!toblix::sim::ParseListenAddress(value, network.host, network.port)) {
        Fail(arg + " takes HOST:PORT or [IPv6]:PORT, not \"" + value + "\"");
      }
      network.telnet = arg == "--rfc2217";
      options.network = network;
    } else if (arg == "--lock-events") {
      options.lock_events = static_cast<int>(Number(value, 10, 0, 1000, "event count"));
    } else if (arg == "--lock-header") {
      options.lock_header = static_cast<int>(Number(value, 10, 1, 255, "header block"));
    } else if (arg == "--lock-code") {
      options.lock_code = static_cast<std::uint16_t>(Number(value, 16, 0, 0xFFFF, "lock Code16"));
    } else if (arg == "--lock-room") {
      options.lock_room = static_cast<std::uint16_t>(Number(value, 16, 0, 0xFFFF, "lock room code"));
    } else {
      Fail("unknown option " + arg);
    }
  }
  return options;
}

std::optional<CardModel> LoadCard(const Options& options) {
  if (!options.dump.empty()) {
    std::ifstream in(options.dump, std::ios::binary);
    if (!in) Fail("cannot read " + options.dump);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto card = CardModel::FromDump(bytes);
    if (!card) Fail(options.dump + " holds " + std::to_string(bytes.size()) + " bytes, not 1024 or 4096");
    return card;
  }
  if (options.card == "none") return std::nullopt;
  return CardModel(options.card == "4k" ? CardModel::Size::k4K : CardModel::Size::k1K, options.uid);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  toblix::sim::ProtocolServer server;
  server.SetVersionWord(options.version_word);
  server.SetSilent(options.silent);
  server.InsertCard(LoadCard(options));
  if (options.lock_events >= 0) {
    // The lock logs once, as soon as a data-register card has been issued.
    auto logged = std::make_shared<bool>(false);
    server.OnEndOperation([options, logged](CardModel& card) {
      if (*logged) return;
      const toblix::sim::LockRegister reg{options.lock_code, options.lock_room, 0, 0};
      const auto events = toblix::sim::SyntheticLockEvents(options.lock_events);
      const int fit = toblix::sim::LockLogEvents(card, options.lock_header, reg, events);
      if (fit == toblix::sim::kLockNoDataRegister) return;
      *logged = true;
      std::cout << "lock: logged " << fit << " events on the card" << std::endl;
    });
  }

  // Signals are taken synchronously below, not by the serving thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  toblix::sim::PtyEndpoint endpoint(server, {options.baud});
  if (!options.link.empty() && !endpoint.Link(options.link)) Fail("cannot create the link " + options.link);
  std::cout << "device: " << endpoint.SlavePath() << "\n";
  if (!options.link.empty()) std::cout << "link: " << options.link << "\n";
  std::unique_ptr<toblix::sim::TcpEndpoint> listener;
  if (options.network) {
    listener = std::make_unique<toblix::sim::TcpEndpoint>(endpoint.SlavePath(), *options.network);
    if (!listener->Start()) Fail("cannot listen: " + listener->Error());
    std::cout << "listening: " << listener->Url() << "\n";
  }
  std::cout << "TOBLIX_COM" << options.port << "="
            << (listener               ? listener->Url()
                : options.link.empty() ? endpoint.SlavePath()
                                       : options.link)
            << std::endl;

  int signal = 0;
  sigwait(&signals, &signal);
  if (listener) listener->Stop();
  endpoint.Stop();
  if (!options.save.empty()) {
    const auto dump =
        server.WithCard([](CardModel* card) { return card ? card->Dump() : std::vector<std::uint8_t>{}; });
    std::ofstream out(options.save, std::ios::binary);
    out.write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
    if (!out) Fail("cannot write " + options.save);
  }
  return 0;
}
