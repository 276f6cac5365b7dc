// toblix-bridge: a local HTTP service that lets browser-based front desks
// issue and read cards on the encoder, through the library's exports.
#include <CLI/CLI.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <tuple>

#include "bridge.h"
#include "config/config.h"
#include "forms.h"
#include "log/key_log.h"
#include "log/log_json.h"
#if defined(TOBLIX_BRIDGE_PMS)
#include "pms_service.h"
#endif
#include "port_check.h"
#include "secrets.h"
#include "service.h"
#include "workers/worker.h"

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
  bool technician = false;              // token --technician
  std::string new_token, revoke_token;  // token --new NAME, token --revoke NAME
  std::vector<std::string> origins;
  double queue_timeout = 30;
  bool foreground = false;
  std::string config_file;
  std::string pms_file;
};

// toblix-bridge log: what the command line asks of the key log.
struct LogOptions {
  std::string room, encoder, since, until, state;
  std::int64_t card_number = -1;
  int limit = 50;
  bool json = false;
  bool csv = false;
  bool check = false;
  std::string backup;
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

// What the service does: the configuration file, if one is given, with every
// option given beside it in its place; checked whole. nullopt once the
// refusal is printed.
std::optional<config::Service> Settings(const Options& options, const CLI::App& app) {
  config::Service service;
  if (!options.config_file.empty()) {
    if (auto refusal = config::Load(options.config_file, service)) {
      Fail(refusal->message);
      return std::nullopt;
    }
  }
  const auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
  if (given("--listen") || options.config_file.empty()) service.listen = options.listen;
  if (given("--key-file")) service.key_file = options.key_file;
  if (given("--allow-origin")) service.allowed_origins = options.origins;
  if (given("--queue-timeout") || options.config_file.empty()) service.queue_timeout = options.queue_timeout;
  if (service.encoders.empty()) {
    service.encoders.push_back({config::kDefaultEncoder, options.port, {}, 0});
  } else if (given("--port")) {
    if (service.encoders.size() > 1) {
      Fail("--port names one encoder, and " + options.config_file + " configures " +
           std::to_string(service.encoders.size()) + ": leave --port out, or edit the file");
      return std::nullopt;
    }
    service.encoders.front().port = options.port;
  }
  if (auto refusal = config::CheckEncoders(service)) {
    Fail(refusal->message);
    return std::nullopt;
  }
  return service;
}

// The token files: the options', else those of the configured state
// folder, else the default folder's.
TokenFiles Tokens(const Options& options, const config::Service& service) {
  std::string desk = options.token_file;
  if (desk.empty() && !service.state_dir.empty()) desk = service.state_dir + "/token";
  return FindTokenFiles(desk, options.technician_token_file);
}

// The folder of the tokens and the key log: state_dir, else the token's folder.
std::string StateFolder(const Options& options, const config::Service& settings) {
  if (!settings.state_dir.empty()) return settings.state_dir;
  const std::string token = Tokens(options, settings).desk;
  const auto slash = token.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : token.substr(0, slash);
}

std::string KeyLogFile(const Options& options, const config::Service& settings) {
  return StateFolder(options, settings) + "/" + log::kFileName;
}

std::string RowLine(const log::Row& row) {
  std::string line = row.when_utc + " (" + row.utc_offset + ") " + row.state;
  if (row.code) line += " " + std::to_string(*row.code);
  line += "  " + row.op.operation + " on " + row.op.encoder + " by " + row.op.caller;
  for (const auto& room : row.op.rooms) line += "  " + room;
  if (!row.op.valid_until.empty()) line += "  until " + row.op.valid_until;
  if (row.op.card_number) line += "  card " + std::to_string(*row.op.card_number);
  if (!row.uid.empty()) line += "  uid " + row.uid;
  if (row.duration_ms) line += "  " + std::to_string(*row.duration_ms) + " ms";
  return line;
}

int ShowLog(const Options& options, const LogOptions& ask, const CLI::App& app) {
  const auto settings = Settings(options, app);
  if (!settings) return 2;
  const std::string path = KeyLogFile(options, *settings);
  if (ask.check) {
    const auto problems = log::Check(path);
    for (const auto& problem : problems) std::cout << problem << "\n";
    if (problems.empty()) std::cout << path << ": sound\n";
    return problems.empty() ? 0 : 1;
  }
  if (!std::filesystem::exists(path)) return Fail("no key log at " + path + "");
  std::string error;
  const auto key_log = log::KeyLog::Open(path, error);
  if (!key_log) return Fail(error);
  if (!ask.backup.empty()) {
    if (std::filesystem::exists(ask.backup))
      return Fail("--backup " + ask.backup + ": the file exists already");
    if (auto failure = key_log->Backup(ask.backup)) return Fail(failure->message);
    std::cout << "the key log is copied to " << ask.backup << "\n";
    return 0;
  }
  log::Filter filter;
  filter.limit = ask.limit;
  if (!ask.room.empty()) {
    if (!log::RoomKey(ask.room)) return Fail("--room '" + ask.room + "': expected a room such as 1-2-003");
    filter.room = ask.room;
  }
  if (!ask.encoder.empty()) filter.encoder = ask.encoder;
  if (!ask.state.empty()) filter.state = ask.state;
  if (ask.card_number >= 0) filter.card_number = ask.card_number;
  for (const auto& [text, end, out] :
       {std::tuple{ask.since, false, &filter.from_ms}, {ask.until, true, &filter.to_ms}}) {
    if (text.empty()) continue;
    *out = log::ParseWhen(text, end);
    if (!*out)
      return Fail(
          "'" + text +
          "': expected a date such as 2026-01-02 or 2026-01-02T10:15 (local time), or with Z or +01:00");
  }
  log::Failure failure;
  const auto rows = key_log->Query(filter, failure);
  if (!failure.message.empty()) return Fail(failure.message);
  if (ask.csv) {
    std::cout << log::Csv(rows);
  } else if (ask.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& row : rows) list.push_back(log::RowJson(row));
    std::cout << nlohmann::ordered_json{{"command", "log"}, {"rows", list}}.dump(2) << "\n";
  } else {
    for (const auto& row : rows) std::cout << RowLine(row) << "\n";
  }
  return 0;
}

// The configured encoders' names, which the PMS link's encoder numbers name.
[[maybe_unused]] std::vector<std::string> EncoderNames(const config::Service& settings) {
  std::vector<std::string> names;
  for (const auto& encoder : settings.encoders) names.push_back(encoder.name);
  return names;
}

int CheckConfig(const Options& options, const CLI::App& app) {
  const auto settings = Settings(options, app);
  if (!settings) return 2;
  if (settings->key_file.empty()) return Fail("no key file: set key_file in the file, or give --key-file");
  if (const SecretFile key = ReadKeyFile(settings->key_file); !key.error.empty())
    return Fail("key_file: " + key.error);
  for (const auto& line : config::Describe(*settings)) std::cout << line << "\n";
  const std::string pms_file = !options.pms_file.empty() ? options.pms_file
                               : settings->has_pms       ? settings->file
                                                         : "";
#if defined(TOBLIX_BRIDGE_PMS)
  if (!pms_file.empty()) {
    std::vector<std::string> lines;
    if (const auto refused = DescribePmsFile(pms_file, EncoderNames(*settings), lines)) return Fail(*refused);
    for (const auto& line : lines) std::cout << line << "\n";
  }
#else
  if (!pms_file.empty()) return Fail("the [pms] table: this build has no PMS link");
#endif
  const TokenFiles tokens = Tokens(options, *settings);
  std::cout << "tokens: " << tokens.desk << ", " << tokens.technician << "\n"
            << "key log: " << KeyLogFile(options, *settings) << "\n"
            << "the configuration is sound\n";
  return 0;
}

int PrintToken(const Options& options, const CLI::App& app) {
  const auto settings = Settings(options, app);
  if (!settings) return 2;
  const TokenFiles files = Tokens(options, *settings);
  if (!files.error.empty()) return Fail(files.error);
  const std::string named = StateFolder(options, *settings) + "/" + kNamedTokensFile;
  if (!options.new_token.empty()) {
    std::string error;
    const auto made = NamedTokens::Create(named, options.new_token, options.technician, error);
    if (!made) return Fail("--new " + options.new_token + ": " + error);
    std::cout << *made << "\n";
    return 0;
  }
  if (!options.revoke_token.empty()) {
    std::string error;
    if (!NamedTokens::Revoke(named, options.revoke_token, error)) return Fail("--revoke: " + error);
    std::cout << "the token " << options.revoke_token << " is withdrawn\n";
    return 0;
  }
  const std::string& path = options.technician ? files.technician : files.desk;
  const SecretFile token = LoadOrCreateToken(path);
  if (!token.error.empty()) return Fail(token.error);
  std::cout << token.value << "\n";
  return 0;
}

// How a refusal names a setting: the option when it was given or no file
// was, else the file's key.
std::string Named(const CLI::App& app, const Options& options, const char* option, const char* key) {
  if (options.config_file.empty() || app.get_option(option)->count() > 0) return option;
  return options.config_file + ": " + key;
}

// Removes key-log rows older than keep_days at the start and once a day after.
class DailyPrune {
 public:
  DailyPrune(log::KeyLog& key_log, int keep_days, LogLine log)
      : thread_([this, &key_log, keep_days, log = std::move(log)] {
          std::unique_lock lock(mutex_);
          do {
            log::Failure failure;
            const auto removed = key_log.Prune(keep_days, failure);
            if (!removed) log("key log: " + failure.message);
            if (removed && *removed > 0) {
              log("key log: " + std::to_string(*removed) + " rows older than " + std::to_string(keep_days) +
                  " days removed");
            }
          } while (!changed_.wait_for(lock, std::chrono::hours(24), [this] { return stop_; }));
        }) {}
  ~DailyPrune() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  DailyPrune(const DailyPrune&) = delete;
  DailyPrune& operator=(const DailyPrune&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

int Serve(const Options& options, const CLI::App& app) {
  // 1. The settings, each checked before anything starts.
  const auto service_settings = Settings(options, app);
  if (!service_settings) return 2;
  const config::Service& wanted = *service_settings;
  const auto named = [&](const char* option, const char* key) { return Named(app, options, option, key); };
  BridgeConfig config;
  if (!SplitListen(wanted.listen, config.listen_host, config.listen_port)) {
    return Fail(named("--listen", "listen") + " '" + wanted.listen +
                "': expected HOST[:PORT] such as 127.0.0.1:8765");
  }
  // Each encoder's port is resolved by its worker; the first one's here too,
  // for the start-up line and the PMS link, which still calls the exports itself.
  const auto& encoder = wanted.encoders.front();
  const auto port = toblix::cli::ResolvePort(encoder.port);
  if (!port) {
    const std::string where = encoder.line == 0 ? std::string("--port")
                                                : options.config_file + ":" + std::to_string(encoder.line) +
                                                      ": encoders." + encoder.name + ".port";
    return Fail(where + " '" + encoder.port + "': " + port.error());
  }
  config.encoder_port = *port;
  if (wanted.key_file.empty()) {
    return Fail(
        "--key-file FILE is required (or key_file in the configuration): a file only this user can read, "
        "holding the system key (12 hexadecimal digits)");
  }
  const SecretFile key = ReadKeyFile(wanted.key_file);
  if (!key.error.empty()) return Fail(named("--key-file", "key_file") + ": " + key.error);
  config.system_key = key.value;
  const TokenFiles token_files = Tokens(options, wanted);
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
  for (const auto& origin : wanted.allowed_origins) {
    if (!IsOrigin(origin)) {
      return Fail(named("--allow-origin", "allow_origins") + " '" + origin +
                  "': expected an origin such as https://pms.example.com");
    }
  }
  config.allowed_origins = wanted.allowed_origins;
  if (!(wanted.queue_timeout > 0 && wanted.queue_timeout <= 3600)) {
    return Fail("--queue-timeout: expected seconds, more than 0 and at most 3600");
  }
  config.queue_timeout =
      std::chrono::milliseconds(static_cast<long long>(wanted.queue_timeout * 1000.0 + 0.5));

  // The key log: a damaged one stops the start, named, and is left as it is.
  const std::string key_log_path = KeyLogFile(options, wanted);
  std::error_code made;
  std::filesystem::create_directories(StateFolder(options, wanted), made);
  std::string key_log_error;
  const auto key_log = log::KeyLog::Open(key_log_path, key_log_error);
  if (!key_log) return Fail(key_log_error);

  // 2. The log, and the stop requests taken by one thread alone.
  // Every part logs through this one, which escapes every line.
  const LogLine log = EscapingLog(service::OpenLog(options.foreground));
  service::CatchStops();
  const NamedTokens named_tokens(StateFolder(options, wanted) + "/" + kNamedTokensFile);
  config.named = &named_tokens;
  OperationPath path(wanted.encoders, key_log.get(), config.queue_timeout, !options.config_file.empty(), log);
  config.path = &path;
  const DailyPrune prune(*key_log, wanted.keep_days, log);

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
  server.LookAtEveryAnswer([&bridge](const auto& req, auto& res) { bridge.LastLook(req, res); });
  std::string bind_error;
  const int bound = server.Bind(bridge.config().listen_host, bridge.config().listen_port, bind_error);
  if (bound < 0) {
    return Fail("cannot listen on " + wanted.listen + " (" + bind_error +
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

  // The FIAS link: the [pms] table of --pms FILE, else of the configuration.
  const std::string pms_file = !options.pms_file.empty() ? options.pms_file
                               : wanted.has_pms          ? wanted.file
                                                         : "";
#if defined(TOBLIX_BRIDGE_PMS)
  PmsHandle pms;
  if (!pms_file.empty()) {
    std::string error;
    if (!StartPms(pms_file, EncoderNames(wanted), bridge, pms, error)) {
      return Fail("the PMS link: " + error);
    }
  }
#else
  if (!pms_file.empty()) return Fail("--pms: this build has no PMS link");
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
  app.add_option("--config", options.config_file,
                 "the service's configuration (TOML: listen, key_file, state_dir, [encoders.NAME], [log]); "
                 "an option given beside it wins");
  app.fallthrough();
  auto* token = app.add_subcommand("token", "print the desk token, creating it at the first start");
  token->add_flag("--technician", options.technician,
                  "print the technician token instead: it may do everything, installation cards and raw "
                  "blocks too, and belongs to technicians alone");
  auto* made =
      token->add_option("--new", options.new_token,
                        "make a token for the desk (or with --technician the technician) NAME and print "
                        "it; the key log records the name of every operation it asks for");
  token->add_option("--revoke", options.revoke_token, "withdraw the token NAME at once")->excludes(made);
  auto* check = app.add_subcommand("check-config", "read FILE, say what the service would do, and exit");
  check->add_option("FILE", options.config_file, "the configuration file")->required();
  std::string worker_encoder, worker_port, worker_channel;
  auto* worker = app.add_subcommand("worker", "")->group("");  // started by the service alone
  worker->add_option("--encoder", worker_encoder)->required();
  worker->add_option("--port", worker_port)->required();
  worker->add_option("--channel", worker_channel)->required();
  LogOptions log_options;
  auto* log_command = app.add_subcommand(
      "log", "the key log: the newest rows first, as filtered; or a copy of it, or its check");
  log_command->add_option("--room", log_options.room, "rows whose cards open this room (1-2-003)");
  log_command->add_option("--encoder", log_options.encoder, "rows of this encoder");
  log_command->add_option("--card-number", log_options.card_number, "rows of this card number");
  log_command->add_option("--state", log_options.state, "started, made or failed")
      ->check(CLI::IsMember({"started", "made", "failed"}));
  log_command->add_option("--since", log_options.since,
                          "rows from this date or time on (2026-01-02, 2026-01-02T10:15)");
  log_command->add_option("--until", log_options.until, "rows up to this date or time");
  log_command->add_option("--limit", log_options.limit, "at most this many rows")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  log_command->add_flag("--json", log_options.json, "the rows as JSON");
  log_command->add_flag("--csv", log_options.csv, "the rows as CSV");
  log_command->add_option("--backup", log_options.backup,
                          "copy the whole log into this new file (SQLite's online backup)");
  log_command->add_flag("--check", log_options.check, "check the file's integrity and exit (1 when damaged)");
  app.footer(service::kExample);
  CLI11_PARSE(app, argc, argv);
  if (worker->parsed()) return workers::RunWorker(worker_channel, worker_port);
  if (token->parsed()) return PrintToken(options, app);
  if (check->parsed()) return CheckConfig(options, app);
  if (log_command->parsed()) return ShowLog(options, log_options, app);
  return Serve(options, app);
}
