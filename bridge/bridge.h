// toblix-bridge: the encoder for browser-based front desks. One HTTP server
// on loopback, a versioned JSON API over the library's exports, the
// technician's page, and the checks every request passes first.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encoder_queue.h"
#include "http/message.h"
#include "http/router.h"
#include "http/server.h"
#include "key_guard.h"
#include "log_line.h"
#include "named_tokens.h"
#include "operation.h"
#include "problem.h"

namespace toblix::bridge {

struct BridgeConfig {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8765;
  int encoder_port = 3;
  std::string system_key;                    // never logged, echoed or returned
  std::string token;                         // the front desk's: the desk routes
  std::string technician_token;              // every route
  std::vector<std::string> allowed_origins;  // CORS for these alone
  std::chrono::milliseconds queue_timeout{30000};
  OperationPath* path = nullptr;       // every encoder operation goes down it
  const NamedTokens* named = nullptr;  // the tokens of named desks and technicians
};

using LogLine = std::function<void(const std::string&)>;

class Bridge {
 public:
  Bridge(BridgeConfig config, LogLine log);
  // Registers the routes and the page, each with the token it needs.
  void Install(http::Router& router);
  // The checks every request passes once its head has come, before its body
  // is read: Host, origin, preflight, a key in the URL, the token and its
  // scope, the body's coding. False when res holds the refusal.
  bool Gate(const http::Request& req, const http::Router::Match& match, http::Response& res) const;
  // Which of the two tokens the request carries, if either.
  [[nodiscard]] std::optional<http::Scope> TokenScope(const http::Request& req) const;
  // Lets the operations under way finish; later ones are refused.
  void Stop() { config_.path->Stop(); }

  [[nodiscard]] const BridgeConfig& config() const { return config_; }
  // The port bound, when --listen asked for any free one; before serving.
  void set_listen_port(int port) { config_.listen_port = port; }
  [[nodiscard]] int encoder_port() const { return encoder_port_.load(); }
  void set_encoder_port(int port) { encoder_port_.store(port); }
  // The service's log, which escapes every line (log_line.h).
  void Log(const std::string& line) const { log_(line); }

  // Hands the request's task down the operation path to the named encoder;
  // nullopt (and the refusal sent) when it did not run there: no such
  // encoder, its turn did not come, the key log cannot record it, its
  // worker died. log_note: the key log could not record the outcome.
  std::optional<workers::TaskResult> Hand(const http::Request& req, http::Response& res,
                                          const std::string& encoder, const workers::Task& task,
                                          std::string& log_note);
  // Who a request is, for the key log: the name of the token it carries.
  [[nodiscard]] std::string CallerOf(const http::Request& req) const;

  // Every answer, last: one that would carry the system key in any form is
  // withheld (a fault of the route that made it) and the fact logged.
  void LastLook(const http::Request& req, http::Response& res) const;

 private:
  void InstallRoutes(http::Router& router);

  BridgeConfig config_;
  LogLine log_;
  KeyGuard guard_;
  std::atomic<int> encoder_port_;
};

// The page's files: path, content type and content.
struct PageFile {
  const char* path;
  const char* type;
  const char* content;
};
const std::vector<PageFile>& PageFiles();

// The API's OpenAPI document, as kept in the repository.
const char* OpenApiDocument();

// The headers every answer carries: the page's policy and no caching.
http::Fields AnswerHeaders();

}  // namespace toblix::bridge
