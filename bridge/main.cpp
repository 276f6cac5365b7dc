// toblix-bridge: a local HTTP service that lets browser-based front desks
// issue and read cards on the encoder, through the library's exports.
#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "bridge.h"
#include "forms.h"
#include "port_check.h"
#include "secrets.h"
#include "service.h"

namespace {

using namespace toblix::bridge;

constexpr const char* kDescription =
    "toblix-bridge: the card encoder for browser-based front desks. A JSON API (GET /v1/openapi.json)\n"
    "and a technician's page at /, on loopback; every API request carries Authorization: Bearer TOKEN.";

// The settings as the command line gives them, still unchecked; Serve turns them into a
// BridgeConfig.
struct Options {
  std::string listen = "127.0.0.1:8765";
  std::string port = "3";
  std::string key_file;
  std::string token_file;
  std::vector<std::string> origins;
  double queue_timeout = 30;
  bool foreground = false;
};

// HOST[:PORT] or [V6]:PORT; the port 0 takes any free one.
bool SplitListen(const std::string& text, std::string& host, int& port) {
  // Stays empty when the text names no port. In that case port is left alone and the caller's
  // default holds.
  std::string port_text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port_text = text.substr(close + 2);
    }
  } else {
    const auto colon = text.find(':');
    // A second colon means an IPv6 address without brackets, so ::1:8765 is read as a host alone;
    // a port after such an address needs the bracketed form.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
      host = text;  // a bare IPv6 address
    } else {
      host = text.substr(0, colon);
      if (colon != std::string::npos) port_text = text.substr(colon + 1);
    }
  }
  if (port_text.empty()) return !host.empty();
  const auto number = toblix::cli::ParseNumber(port_text, 0, 65535);
  if (!number) return false;
  port = static_cast<int>(*number);
  return !host.empty();
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// An origin as browsers send it: scheme://host[:port], no path, no wildcard.
bool IsOrigin(const std::string& origin) {
  const auto scheme = origin.find("://");
  if (scheme == std::string::npos || scheme == 0) return false;
  const std::string rest = origin.substr(scheme + 3);
  // Even a lone trailing slash is refused, since the Origin header a browser sends has none and
  // the two texts would differ.
  return !rest.empty() && rest.find_first_of("/?#*@ ") == std::string::npos &&
         (origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0);
}

// The exit code 2 marks a refused setting, an unusable file or a failed bind; Serve returns 1 when
// the server itself fails after that.
int Fail(const std::string& message) {
  std::cerr << "toblix-bridge: " << message << "\n";
  return 2;
}

// Picks the path the same way as Serve, so both work on one file. Only the token goes to standard
// output, which lets a script capture it; errors go to standard error.
int PrintToken(const Options& options) {
  const std::string path = options.token_file.empty() ? DefaultTokenFile() : options.token_file;
  const SecretFile token = LoadOrCreateToken(path);
  if (!token.error.empty()) return Fail(token.error);
  std::cout << token.value << "\n";
  return 0;
}

int Serve(const Options& options) {
  // 1. The settings, each checked before anything starts.
  BridgeConfig config;
  if (!SplitListen(options.listen, config.listen_host, config.listen_port)) {
    return Fail("--listen '" + options.listen + "': expected HOST[:PORT] such as 127.0.0.1:8765");
  }
  const auto port = toblix::cli::ResolvePort(options.port);
  if (!port) return Fail("--port '" + options.port + "': " + port.error());
  config.encoder_port = *port;
  if (options.key_file.empty()) {
    return Fail(
        "--key-file FILE is required: a file only this user can read, holding the system key "
        "(12 hexadecimal digits)");
  }
  const SecretFile key = ReadKeyFile(options.key_file);
  if (!key.error.empty()) return Fail("--key-file: " + key.error);
  config.system_key = key.value;
  const std::string token_path = options.token_file.empty() ? DefaultTokenFile() : options.token_file;
  const SecretFile token = LoadOrCreateToken(token_path);
  if (!token.error.empty()) return Fail("--token-file: " + token.error);
  config.token = token.value;
  for (const auto& origin : options.origins) {
    if (!IsOrigin(origin)) {
      return Fail("--allow-origin '" + origin + "': expected an origin such as https://pms.example.com");
    }
  }
  config.allowed_origins = options.origins;
  // Written as a negated range so that a NaN, for which every comparison is false, is refused too.
  if (!(options.queue_timeout > 0 && options.queue_timeout <= 3600)) {
    return Fail("--queue-timeout: expected seconds, more than 0 and at most 3600");
  }
  // Adding 0.5 before the cut rounds to the nearest millisecond: 1.2345 seconds give 1235.
  config.queue_timeout =
      std::chrono::milliseconds(static_cast<long long>(options.queue_timeout * 1000.0 + 0.5));

  // 2. The log, and the stop requests taken by one thread alone.
  const LogLine log = service::OpenLog(options.foreground);
  service::CatchStops();

  // 3. Bind, then tell where the bridge listens.
  httplib::Server server;
  // A request waiting for its encoder turn blocks its pool thread, so the pool needs room for the
  // waiting ones and for requests that don't use the encoder. The server takes ownership of the
  // pool.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // An idle kept-alive connection also occupies a pool thread, hence the short limit in seconds.
  server.set_keep_alive_timeout(2);
  server.set_read_timeout(10);
  // The port the system chose is written back, so that the line printed below and the bridge's own
  // config show the real number; a negative result means the bind failed.
  if (config.listen_port == 0) {
    config.listen_port = server.bind_to_any_port(config.listen_host);
    if (config.listen_port < 0) return Fail("cannot listen on " + config.listen_host);
  } else if (!server.bind_to_port(config.listen_host, config.listen_port)) {
    return Fail("cannot listen on " + options.listen + " (in use, or not an address of this machine)");
  }
  if (!IsLoopback(config.listen_host)) {
    std::cerr << "toblix-bridge: warning: listening on " << config.listen_host
              << ", beyond this machine: anyone on that network who learns the token can issue cards\n";
  }
  // In a URL an IPv6 address needs brackets, or its colons would run into the port's.
  const std::string host =
      config.listen_host.find(':') != std::string::npos ? "[" + config.listen_host + "]" : config.listen_host;
  std::cerr << "toblix-bridge: listening on http://" << host << ":" << config.listen_port
            << "/ (encoder on port " << config.encoder_port << ", token in " << token_path << ")\n"
            << std::flush;

  // The config is moved away here, so code that reads it must stay above this line; afterwards use
  // bridge.config().
  Bridge bridge(std::move(config), log);
  bridge.Install(server);

  // 4. A stop lets the operation under way finish, then closes the server;
  // a stop that comes before the server runs is repeated until it takes.
  std::atomic<bool> served{false};
  // This thread wakes for one of two reasons: a stop request, or the Release below once the server
  // has ended by itself. The served flag tells them apart, and in the second case nothing is left
  // to stop.
  std::thread stopper([&] {
    service::WaitForStop();
    if (served.load()) return;
    bridge.Log("stopping");
    // Blocks until the running encoder operation is over, so a card being written is not cut off.
    // It has to come before server.stop().
    bridge.Stop();
    while (!served.load()) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Holds the main thread until the server is stopped or fails.
  const bool listened = server.listen_after_bind();
  // Must be set before Release, so that the stopper finds it true on waking, and it also ends the
  // stopper's repeat loop. The join has to follow before this function returns, because the
  // stopper holds references to served, bridge and server.
  served.store(true);
  service::Release(stopper);
  stopper.join();
  bridge.Log("stopped");
  service::Stopped();
  return listened ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{kDescription, "toblix-bridge"};
  app.add_option("--listen", options.listen, "address and port to listen on (HOST[:PORT])")
      ->capture_default_str();
  app.add_option("--port,-p", options.port, service::kPortHelp)->capture_default_str();
  app.add_option("--key-file", options.key_file, service::kKeyFileHelp);
  app.add_option("--token-file", options.token_file,
                 "the token's file (default: " + DefaultTokenFile() + ")");
  app.add_option("--allow-origin", options.origins,
                 "an origin whose pages may call the API; repeat for more");
  app.add_option("--queue-timeout", options.queue_timeout, "seconds a request waits for the encoder")
      ->capture_default_str();
  app.add_flag("--foreground", options.foreground, service::kForegroundHelp);
  // Lets options of the main command stand after the subcommand, as in "token --token-file FILE".
  // Subcommands inherit this setting when they are added, so it has to come before add_subcommand.
  app.fallthrough();
  auto* token = app.add_subcommand("token", "print the token, creating it at the first start");
  app.footer(service::kExample);
  // Returns from main by itself on --help or a parse error, so the lines below see only options
  // that parsed.
  CLI11_PARSE(app, argc, argv);
  if (token->parsed()) return PrintToken(options);
  return Serve(options);
}
