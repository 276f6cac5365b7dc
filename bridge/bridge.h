// toblix-bridge: the encoder for browser-based front desks. One HTTP server
// on loopback, a versioned JSON API over the library's exports, the
// technician's page, and the checks every request passes first.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

#include "encoder_queue.h"
#include "problem.h"

namespace toblix::bridge {

struct BridgeConfig {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8765;
  int encoder_port = 3;
  std::string system_key;  // never logged, echoed or returned
  std::string token;
  std::vector<std::string> allowed_origins;  // CORS for these alone
  std::chrono::milliseconds queue_timeout{30000};
};

using LogLine = std::function<void(const std::string&)>;

class Bridge {
 public:
  Bridge(BridgeConfig config, LogLine log);
  // Registers the checks, the routes and the page on server.
  void Install(httplib::Server& server);
  // Lets the operation under way finish; later ones are refused.
  void Stop() { queue_.Stop(); }

  [[nodiscard]] const BridgeConfig& config() const { return config_; }
  [[nodiscard]] int encoder_port() const { return encoder_port_.load(); }
  void set_encoder_port(int port) { encoder_port_.store(port); }
  void Log(const std::string& line) const { log_(line); }

  // Runs the request's operation in its turn on the encoder; false (and the
  // 503 sent) when the turn did not come within the queue time-out.
  bool InTurn(const httplib::Request& req, httplib::Response& res, const std::function<void()>& operation);

 private:
  httplib::Server::HandlerResponse Screen(const httplib::Request& req, httplib::Response& res) const;
  void InstallRoutes(httplib::Server& server);

  BridgeConfig config_;
  LogLine log_;
  EncoderQueue queue_;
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

}  // namespace toblix::bridge
