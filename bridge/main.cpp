// toblix-bridge: a local HTTP service that lets browser-based front desks
// issue and read cards on the encoder, through the library's exports.
#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "bridge.h"
#include "forms.h"
#if defined(TOBLIX_BRIDGE_PMS)
#include "pms_service.h"
#endif
#include "port_check.h"
#include "secrets.h"
#include "service.h"

namespace {

using namespace toblix::bridge;

constexpr const char* kDescription =
    "toblix-bridge: the card encoder for browser-based front desks. A JSON API (GET /v1/openapi.json)\n"
    "and a technician's page at /, on loopback; every API request carries Authorization: Bearer TOKEN.";

struct Options {
  std::string listen = "127.0.0.1:8765";
  std::string port = "3";
  std::string key_file;
  std::string token_file;
  std::string technician_token_file;
  bool technician = false;  // token --technician
  std::vector<std::string> origins;
  double queue_timeout = 30;
  bool foreground = false;
  std::string pms_file;
};

// HOST[:PORT] or [V6]:PORT; the port 0 takes any free one.
bool SplitListen(const std::string& text, std::string& host, int& port) {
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
  return !rest.empty() && rest.find_first_of("/?#*@ ") == std::string::npos &&
         (origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0);
}

int Fail(const std::string& message) {
  std::cerr << "toblix-bridge: " << message << "\n";
  return 2;
}

int PrintToken(const Options& options) {
  const TokenFiles files = FindTokenFiles(options.token_file, options.technician_token_file);
  if (!files.error.empty()) return Fail(files.error);
  const std::string& path = options.technician ? files.technician : files.desk;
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
  const TokenFiles token_files = FindTokenFiles(options.token_file, options.technician_token_file);
  if (!token_files.error.empty()) return Fail(token_files.error);
  const SecretFile token = LoadOrCreateToken(token_files.desk);
  if (!token.error.empty()) return Fail("--token-file: " + token.error);
  config.token = token.value;
  const SecretFile technician = LoadOrCreateToken(token_files.technician);
  if (!technician.error.empty()) return Fail("--technician-token-file: " + technician.error);
  config.technician_token = technician.value;
  if (config.token == config.technician_token) {
    return Fail("the desk and the technician tokens are the same: give each a token of its own");
  }
  for (const auto& origin : options.origins) {
    if (!IsOrigin(origin)) {
      return Fail("--allow-origin '" + origin + "': expected an origin such as https://pms.example.com");
    }
  }
  config.allowed_origins = options.origins;
  if (!(options.queue_timeout > 0 && options.queue_timeout <= 3600)) {
    return Fail("--queue-timeout: expected seconds, more than 0 and at most 3600");
  }
  config.queue_timeout =
      std::chrono::milliseconds(static_cast<long long>(options.queue_timeout * 1000.0 + 0.5));

  // 2. The log, and the stop requests taken by one thread alone.
  const LogLine log = service::OpenLog(options.foreground);
  service::CatchStops();

  // 3. The routes, the server before them, bound; then tell where it listens.
  http::Router router;
  Bridge bridge(std::move(config), log);
  bridge.Install(router);
  http::Limits limits;
  limits.connections = service::ConnectionRoom(limits.connections);
  http::Server server(
      router,
      [&bridge](const auto& req, const auto& match, auto& res) { return bridge.Gate(req, match, res); },
      [](http::Response& res, int status, const std::string& detail) {
        SendProblem(res, {status, detail});
      },
      [&bridge](const std::string& line) { bridge.Log(line); }, limits);
  server.AlwaysAnswerWith(AnswerHeaders());
  std::string bind_error;
  const int bound = server.Bind(bridge.config().listen_host, bridge.config().listen_port, bind_error);
  if (bound < 0) {
    return Fail("cannot listen on " + options.listen + " (" + bind_error +
                "; in use, or not an address of this machine)");
  }
  bridge.set_listen_port(bound);
  const BridgeConfig& settings = bridge.config();
  if (!IsLoopback(settings.listen_host)) {
    std::cerr << "toblix-bridge: warning: listening on " << settings.listen_host
              << ", beyond this machine: anyone on that network who learns the token can issue cards\n";
  }
  const std::string host = settings.listen_host.find(':') != std::string::npos
                               ? "[" + settings.listen_host + "]"
                               : settings.listen_host;
  std::cerr << "toblix-bridge: listening on http://" << host << ":" << bound << "/ (encoder on port "
            << settings.encoder_port << ", tokens in " << token_files.desk << " and "
            << token_files.technician << ")\n"
            << std::flush;

#if defined(TOBLIX_BRIDGE_PMS)
  PmsHandle pms;
  if (!options.pms_file.empty()) {
    std::string error;
    const std::string state_dir = std::filesystem::path(token_files.desk).parent_path().string();
    if (!StartPms(options.pms_file, state_dir, bridge, pms, error)) return Fail("--pms: " + error);
  }
#else
  if (!options.pms_file.empty()) return Fail("--pms: this build has no PMS link");
#endif

  // 4. A stop lets the operation under way finish, then closes the server.
  std::atomic<bool> served{false};
  std::thread stopper([&] {
    service::WaitForStop();
    if (served.load()) return;
    bridge.Log("stopping");
#if defined(TOBLIX_BRIDGE_PMS)
    StopPms(pms);
#endif
    bridge.Stop();
    server.Stop();
  });
  server.Run();
  served.store(true);
  service::Release(stopper);
  stopper.join();
  bridge.Log("stopped");
  service::Stopped();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{kDescription, "toblix-bridge"};
  app.add_option("--listen", options.listen, "address and port to listen on (HOST[:PORT])")
      ->capture_default_str();
  app.add_option("--port,-p", options.port, service::kPortHelp)->capture_default_str();
  app.add_option("--key-file", options.key_file, service::kKeyFileHelp);
  const std::string folder = DefaultTokenFolder();
  app.add_option(
      "--token-file", options.token_file,
      "the desk token's file (default: " + (folder.empty() ? std::string("none") : folder) + "/token)");
  app.add_option("--technician-token-file", options.technician_token_file,
                 "the technician token's file (default: technician-token beside the desk token's)");
  app.add_option("--allow-origin", options.origins,
                 "an origin whose pages may call the API; repeat for more");
  app.add_option("--queue-timeout", options.queue_timeout, "seconds a request waits for the encoder")
      ->capture_default_str();
  app.add_flag("--foreground", options.foreground, service::kForegroundHelp);
  app.add_option(
      "--pms", options.pms_file,
      "a configuration file whose [pms] table starts the FIAS link to the property-management system");
  app.fallthrough();
  auto* token = app.add_subcommand("token", "print the desk token, creating it at the first start");
  token->add_flag("--technician", options.technician,
                  "print the technician token instead: it may do everything, installation cards and raw "
                  "blocks too, and belongs to technicians alone");
  app.footer(service::kExample);
  CLI11_PARSE(app, argc, argv);
  if (token->parsed()) return PrintToken(options);
  return Serve(options);
}
