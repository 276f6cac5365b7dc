// The bridge's HTTP/1.1 server: one event loop holds every connection, so a
// slow or idle client costs a few kilobytes and no thread; a request whose
// head and body have come runs its route on a thread of its own and is
// answered in order. What a client may send is bounded before it is read:
// the request line and headers together, their number, the body, the time
// from a request's first byte to its last, and the connections held.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/message.h"
#include "http/router.h"

namespace toblix::bridge::http {

struct Limits {
  std::size_t head_bytes = 16 * 1024;        // request line and headers: 431 past it
  std::size_t header_count = 100;            // 431 past it
  std::size_t body_bytes = 16 * 1024;        // 413 past it
  std::size_t connections = 2048;            // beyond it the idle ones go first
  std::size_t routes = 256;                  // routes running at once, each on a thread: 503 past it
  std::chrono::milliseconds idle{5000};      // a kept-alive connection waiting for a request
  std::chrono::milliseconds request{10000};  // a request's first byte to its last
  std::chrono::milliseconds write{10000};    // an answer to a client that does not read
};

// What the service decides once a request's head has come, before its body
// is read: true lets the route run; false answers with res (filled in) and
// closes the connection, the body unread. match.route is null for a path no
// route has, or a method the path does not take; the server answers 404 or
// 405 for those when the gate lets them pass.
using Gate = std::function<bool(const Request&, const Router::Match&, Response&)>;

// Writes the answer of a refusal the server makes itself (431, 400, ...).
using Refusal = std::function<void(Response&, int status, const std::string& detail)>;

// One line of the service's log; the server gives it "METHOD PATH STATUS".
using Logger = std::function<void(const std::string&)>;

class Server {
 public:
  Server(const Router& router, Gate gate, Refusal refusal, Logger log, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Headers every answer carries unless its route set them.
  void AlwaysAnswerWith(Fields headers);
  // Sees every answer, refusals included, just before it goes out; may change it.
  void LookAtEveryAnswer(std::function<void(const Request&, Response&)> look);

  // Binds host:port (0 for any free one); the port bound, or -1 with why in error.
  int Bind(const std::string& host, int port, std::string& error);
  // Serves on the calling thread until Stop; the routes that run then end
  // first and their answers go out.
  void Run();
  // From any thread, at any time (before Run too): no new connection or
  // request is taken; Run returns once those under way are answered.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace toblix::bridge::http
