/*
 * Runs an HTTP/1.1 server on Boost.Asio and Beast, with one event loop and a separate thread for
 * each running route. An accepted socket becomes a connection that reads and checks a head, reads
 * the body, runs the handler and writes the answer, then waits for the next request or drains and
 * closes. The loop alone changes the connection list, so no lock guards it; the mutex guards the
 * count of running routes. A finished route posts its connection back to the loop, which writes
 * the answer. Bind comes before Run, and a stop ends Run once connections and routes are gone.
 */
#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace toblix::bridge::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The first read of an idle connection: enough for a small request whole.
constexpr std::size_t kFirstRead = 1024;
// What a refused request may still send while its answer goes out: it is
// read and dropped, so that closing does not reset the answer away.
constexpr std::size_t kDrainBytes = 1 << 20;
// Armed once for the whole drain, not again for each read, so a client that trickles bytes cannot
// stretch it.
constexpr std::chrono::milliseconds kDrainTime{2000};
// A stop waits this long for the answers under way, then closes everything.
constexpr std::chrono::milliseconds kStopGrace{15000};
// After a failed accept (no descriptor left, say), before the next one.
constexpr std::chrono::milliseconds kAcceptPause{50};

// Where a connection is: waiting for a request, reading one, running its
// route, writing its answer, or closing after a refusal.
enum class State { kIdle, kReading, kRouting, kWriting, kClosing };

// Gives the text for a parse error and sets status: it starts as 400, and only the two size limits
// change it, to 431 and 413.
std::string RefusalOfParse(const beast::error_code& ec, int& status) {
  status = 400;
  if (ec == bhttp::error::header_limit) {
    status = 431;
    return "the request line and headers are larger than 16 KiB";
  }
  if (ec == bhttp::error::body_limit) {
    status = 413;
    return "the body is larger than 16 KiB";
  }
  if (ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length) {
    return "the Content-Length must be one decimal number, given once";
  }
  if (ec == bhttp::error::bad_transfer_encoding) {
    return "a body must come uncompressed, with its Content-Length (not chunked)";
  }
  return "the request could not be read: " + ec.message();
}

// Beast reports a peer that closed (end_of_stream, partial_message) in the same category as
// malformed input, so those two are excluded by name. Socket errors belong to other categories.
// For all of these the callers close without an answer; only a real parse error gets one.
bool IsParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

// Holds what the connections share, the accept chain and the stop sequence. refusal_ and log_ are
// called from route threads as well as from the loop, so both must bear concurrent calls.
class Server::Impl {
 public:
  class Connection;

  Impl(const Router& router, Gate gate, Refusal refusal, Logger log, Limits limits)
      : router_(router),
        gate_(std::move(gate)),
        refusal_(std::move(refusal)),
        log_(std::move(log)),
        limits_(limits) {}

  int Bind(const std::string& host, int port, std::string& error);
  void Run();
  void Stop() {
    // BeginStop touches the acceptor and the list without a lock, so it has to run on the loop.
    // Posted before Run, it stays queued until the loop starts.
    asio::post(io_, [this] { BeginStop(); });
  }

  void Accept();
  void MakeRoom();
  void Forget(std::list<std::shared_ptr<Connection>>::iterator where);
  void MaybeFinish();
  void BeginStop();

  // Held by reference, and each running route is reached through a pointer that Find returned: the
  // router must outlive the server and keep its routes in place.
  const Router& router_;
  Gate gate_;
  Refusal refusal_;
  Logger log_;
  Limits limits_;
  // This and look_ are read on the loop without a lock, so both must be set before Run.
  Fields always_;
  std::function<void(const Request&, Response&)> look_;

  // Declared before the acceptor, the timers and the connections built on it: members are
  // destroyed in reverse order, so those go first.
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer pause_{io_};
  asio::steady_timer stop_timer_{io_};
  // A list, because each connection keeps an iterator to its own entry, which must stay valid
  // while others come and go.
  std::list<std::shared_ptr<Connection>> connections_;  // the event loop's alone
  bool stopping_ = false;

  // Routes running on their own threads now; Run waits for them.
  std::mutex routing_mutex_;
  std::condition_variable routing_done_;
  // Raised on the loop in Dispatch and lowered on the route's thread, or at once when no thread
  // could start; read and changed only under routing_mutex_.
  std::size_t routing_ = 0;
};

// One client's connection. The handler of a pending read or write holds a shared_ptr to it, so it
// outlives its removal from the list until that handler has run. In kRouting, request_ and
// response_ belong to the route's thread, and the loop must leave them alone until the connection
// is posted back.
class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        timer_(server.io_),
        // A head whole, and a little more: a body streams through it.
        buffer_(server.limits_.head_bytes + kFirstRead) {}

  // Apart from the constructor because shared_from_this needs an owning shared_ptr first, and
  // where exists only once the connection is in the list.
  void Start(std::list<std::shared_ptr<Connection>>::iterator where) {
    where_ = where;
    WaitForRequest();
  }

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] Clock::time_point since() const { return since_; }

  void Close() {
    // Closing aborts the pending read or write, whose handler calls Close again. Without this
    // check where_ would be erased twice.
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    server_.Forget(where_);
  }

 private:
  // The connection closes when time runs out for what it does now.
  void Arm(std::chrono::milliseconds limit) {
    // A new expiry cancels the wait before it, whose handler then gets an error and returns, so
    // one deadline holds at a time. The weak pointer keeps a waiting timer from holding the
    // connection alive.
    timer_.expires_after(limit);
    timer_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
      if (ec) return;
      if (const auto self = weak.lock()) self->Close();
    });
  }

  void WaitForRequest() {
    if (closed_) return;
    // A stop may have begun while a kept-alive answer was being written; the connection then ends
    // here instead of taking another request.
    if (server_.stopping_) return Close();
    state_ = State::kIdle;
    since_ = Clock::now();
    if (buffer_.size() > 0) return StartRequest();  // the next of a pipelined run
    Arm(server_.limits_.idle);
    // The first bytes are awaited outside the parser, so that the idle limit covers the wait and
    // the request limit starts when they arrive. They stay in buffer_, where the parser finds
    // them.
    socket_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t got) {
                              self->buffer_.commit(got);
                              if (ec || self->closed_) return self->Close();
                              self->StartRequest();
                            });
  }

  void StartRequest() {
    state_ = State::kReading;
    since_ = Clock::now();
    Arm(server_.limits_.request);  // the whole request, head and body, within it
    request_ = Request{};
    response_ = Response{};
    // A Beast parser reads one message, so each request gets a new one, with its limits set before
    // the read. buffer_ is kept, as it may already hold bytes of this request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits_.head_bytes));
    parser_->body_limit(server_.limits_.body_bytes);
    bhttp::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->OnHead(ec); });
  }

  // Each check either answers and returns or falls through to the next. An answer given while body
  // bytes are unread must close the connection: on a kept one they would be parsed as the next
  // request.
  void OnHead(const beast::error_code& ec) {
    if (closed_) return;
    if (ec) {
      if (!IsParseError(ec)) return Close();
      int status = 400;
      const std::string detail = RefusalOfParse(ec, status);
      return Refuse(status, detail);
    }
    const auto& head = parser_->get();
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    for (const auto& field : head) {
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    const std::string_view target = request_.target;
    const auto question = target.find('?');
    // The split comes before the decoding, so an escaped question mark stays in the path. For
    // "/a/b?x=1" the path is "/a/b" and the query "x=1"; with no question mark, substr takes the
    // whole target.
    request_.path = PercentDecoded(target.substr(0, question), false);
    if (question != std::string_view::npos) ReadQuery(target.substr(question + 1));

    if (request_.headers.size() > server_.limits_.header_count) {
      return Refuse(431, "more than " + std::to_string(server_.limits_.header_count) + " header lines");
    }
    const std::size_t hosts = request_.header_count("Host");
    // Version 11 stands for HTTP/1.1, where Host is required; an HTTP/1.0 request may leave it
    // out, but two are refused in either.
    if (hosts > 1 || (hosts == 0 && head.version() >= 11)) {
      return Refuse(400, "a request names its Host exactly once");
    }
    const std::string length = request_.get_header_value("Content-Length");
    if (request_.header_count("Content-Length") > 1 ||
        length.find_first_not_of("0123456789") != std::string::npos) {
      return Refuse(400, "the Content-Length must be one decimal number, given once");
    }
    // The body is bounded only by its declared length: a chunked one is never read.
    if (request_.has_header("Transfer-Encoding")) {
      return Refuse(400, "a body must come uncompressed, with its Content-Length (not chunked)");
    }

    const Router::Match match = server_.router_.Find(request_.method, request_.path);
    if (match.route != nullptr) request_.matches = match.groups;
    // Asked ahead of the 405 and 404 below, so a request the gate turns away gets the gate's
    // answer whether or not its path has a route.
    if (!server_.gate_(request_, match, response_)) return Answer(true);
    if (match.route == nullptr && !match.allow.empty()) {
      server_.refusal_(response_, 405, "this route takes " + match.allow);
      response_.set_header("Allow", match.allow);
      // A request without a body keeps its connection after this answer; one whose body is still
      // to come loses it.
      return Answer(BodyPending());
    }
    if (match.route == nullptr) {
      server_.refusal_(response_, 404, "no such route");
      return Answer(BodyPending());
    }
    route_ = match.route;
    // A declared length of 0 is a length too: it passes here, BodyPending is false, and the route
    // runs with an empty body.
    if (route_->body == Body::kJson && !parser_->content_length()) {
      return Refuse(411, "this route takes a JSON body, sent with its Content-Length");
    }
    if (!BodyPending()) return Dispatch();
    if (SameName(request_.get_header_value("Expect"), "100-continue")) {
      // The write only refers to this text and ends after OnHead has returned, so it needs static
      // storage.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](const beast::error_code& failed, std::size_t) {
                                 if (failed) return self->Close();
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  void ReadQuery(std::string_view query) {
    // For "a=1&&b=x=y&c" this yields a as "1", b as "x=y" and c as an empty text; the empty piece
    // is skipped. Only the first equals sign divides a pair, and decoding follows the split, so an
    // escaped & or = does not break a value.
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (pair.empty()) continue;
      const auto equals = pair.find('=');
      request_.params.emplace(
          PercentDecoded(pair.substr(0, equals), true),
          equals == std::string_view::npos ? std::string() : PercentDecoded(pair.substr(equals + 1), true));
    }
  }

  [[nodiscard]] bool BodyPending() const {
    // A request that declares no length counts as having no body.
    return parser_ && !parser_->is_done() && parser_->content_length().value_or(0) > 0;
  }

  void ReadBody() {
    // Goes on with the parser that read the head and under the deadline StartRequest set; the body
    // gets no time of its own.
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec) {
                          if (!IsParseError(ec)) return self->Close();
                          int status = 400;
                          const std::string detail = RefusalOfParse(ec, status);
                          return self->Refuse(status, detail);
                        }
                        self->request_.body = std::move(self->parser_->get().body());
                        self->Dispatch();
                      });
  }

  // The route runs on a thread of its own: it may wait for the encoder.
  void Dispatch() {
    // While the route runs there is neither a deadline nor a pending read: nothing here limits its
    // time, and a client that leaves meanwhile shows only when the answer is written.
    timer_.cancel();
    state_ = State::kRouting;
    bool room = false;
    {
      const std::lock_guard lock(server_.routing_mutex_);
      // With a limit of 256, the 256th route finds a count of 255 and starts; the next request
      // finds 256 and falls through to the 503.
      room = server_.routing_ < server_.limits_.routes;
      if (room) ++server_.routing_;
    }
    if (room) {
      try {
        std::thread([self = shared_from_this()]() mutable { RunRoute(std::move(self)); }).detach();
        return;
      } catch (const std::system_error&) {
        // No thread started, so the place taken above is given back and the request gets the 503
        // below.
        const std::lock_guard lock(server_.routing_mutex_);
        --server_.routing_;
        server_.routing_done_.notify_all();
      }
    }
    response_ = Response{};
    server_.refusal_(response_, 503, "the bridge is answering too many requests at once; try again shortly");
    response_.set_header("Retry-After", "1");
    // The body has been read in full by now, so the connection may be kept.
    Answer(false);
  }

  // On the route's thread. The connection goes back to the event loop, and
  // only then is the route counted as ended: nothing here outlives the server.
  static void RunRoute(std::shared_ptr<Connection> self) {
    // An exception that left the thread's function would end the whole process. It becomes a 500,
    // built on a fresh Response so that nothing the handler half filled goes out.
    try {
      self->route_->handler(self->request_, self->response_);
    } catch (...) {
      self->response_ = Response{};
      self->server_.refusal_(self->response_, 500, "the bridge failed unexpectedly; see its log");
      self->server_.log_("an operation failed unexpectedly: " + self->request_.method + " " +
                         self->request_.path);
    }
    Impl& server = self->server_;
    // Held over both the post and the decrement: should the loop run the posted handler at once,
    // MaybeFinish waits here and then sees the lowered count. Moving self into the handler leaves
    // this thread without a reference, so the connection is not destroyed on it.
    const std::lock_guard lock(server.routing_mutex_);
    asio::post(server.io_, [connection = std::move(self)] {
      // A connection closed during its route has already left the list, and a stop may have been
      // waiting for this route alone.
      if (connection->closed_) return connection->server_.MaybeFinish();
      connection->Answer(false);
    });
    --server.routing_;
    server.routing_done_.notify_all();
  }

  // A refusal of the server's own: the rest of the request stays unread.
  void Refuse(int status, const std::string& detail) {
    response_ = Response{};
    server_.refusal_(response_, status, detail);
    Answer(true);
  }

  void Answer(bool close) {
    if (closed_) return;
    // A head that failed to parse has no version to repeat, so that answer goes out as HTTP/1.1.
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    // Kept only when the caller, the server, the client's head and the route's own Connection
    // header all allow it.
    const bool keep = !close && !server_.stopping_ && parser_ && parser_->is_header_done() &&
                      parser_->keep_alive() && !SameName(response_.get_header_value("Connection"), "close");
    // Called before answer_ is built, so a change it makes to the status, headers or body still
    // takes effect, and the log shows the final status.
    if (server_.look_) server_.look_(request_, response_);
    answer_.emplace();
    answer_->version(version);
    answer_->result(static_cast<unsigned>(response_.status));
    for (const auto& [name, value] : response_.headers) {
      // keep_alive() below writes the Connection header from keep, which already took a route's
      // "close" into account.
      if (!SameName(name, "Connection")) answer_->insert(name, value);
    }
    for (const auto& [name, value] : server_.always_) {
      if (!response_.has_header(name)) answer_->insert(name, value);
    }
    answer_->body() = std::move(response_.body);
    answer_->keep_alive(keep);
    // Derives Content-Length from the body, so it has to come after the body is set.
    answer_->prepare_payload();
    server_.log_((request_.method.empty() ? std::string("-") : request_.method) + " " +
                 (request_.path.empty() ? std::string("-") : request_.path) + " " +
                 std::to_string(response_.status));
    state_ = State::kWriting;
    Arm(server_.limits_.write);
    // The write refers to the message until it completes, which is why answer_ is a member and is
    // released in the handler.
    bhttp::async_write(socket_, *answer_,
                       [self = shared_from_this(), keep](const beast::error_code& ec, std::size_t) {
                         self->answer_.reset();
                         if (ec || self->closed_) return self->Close();
                         if (!keep) return self->Linger();
                         self->WaitForRequest();
                       });
  }

  // Closes after the answer: what the client still sends is read and dropped
  // for a moment, so that its unread bytes do not reset the answer away.
  void Linger() {
    state_ = State::kClosing;
    beast::error_code ignored;
    // Ends the sending side only: the client sees the end of the answer, while its own bytes can
    // still be read.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Arm(kDrainTime);
    drain_.resize(4096);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t got) {
                              self->drained_ += got;
                              // At 4096 bytes a read, the bound of 1048576 is reached after 256
                              // full reads.
                              if (ec || self->closed_ || self->drained_ >= kDrainBytes) return self->Close();
                              self->Drain();
                            });
  }

  Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::string_body>> answer_;
  Request request_;
  Response response_;
  const Route* route_ = nullptr;
  std::vector<char> drain_;
  std::size_t drained_ = 0;
  State state_ = State::kIdle;
  Clock::time_point since_ = Clock::now();
  bool closed_ = false;
  std::list<std::shared_ptr<Connection>>::iterator where_;
};

int Server::Impl::Bind(const std::string& host, int port, std::string& error) {
  beast::error_code ec;
  tcp::resolver resolver(io_);
  const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    error = "cannot resolve " + host + (ec ? ": " + ec.message() : std::string());
    return -1;
  }
  // Only the first address found is bound, even for a name that has several.
  const tcp::endpoint endpoint = found.begin()->endpoint();
  acceptor_.open(endpoint.protocol(), ec);
  // Has to precede bind to take effect. On POSIX systems it lets a restarted server take its port
  // while old connections are still in TIME_WAIT.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    beast::error_code ignored;
    acceptor_.close(ignored);
    return -1;
  }
  return acceptor_.local_endpoint().port();
}

void Server::Impl::Accept() {
  acceptor_.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
    // Closing the acceptor completes the pending accept with an error; returning here ends the
    // chain instead of starting the pause.
    if (stopping_ || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors, most often: try again in a moment, not in a spin.
      pause_.expires_after(kAcceptPause);
      pause_.async_wait([this](const beast::error_code& failed) {
        if (!failed) Accept();
      });
      return;
    }
    MakeRoom();
    // Still full when every connection is routing, writing or closing, since MakeRoom cuts none of
    // those; the newcomer is dropped instead.
    if (connections_.size() >= limits_.connections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      connections_.push_back(std::make_shared<Connection>(*this, std::move(socket)));
      connections_.back()->Start(std::prev(connections_.end()));
    }
    Accept();
  });
}

// At the bound, the connection idle longest goes; when none is idle, the one
// whose request has taken longest. A route under way is never cut.
void Server::Impl::MakeRoom() {
  if (connections_.size() < limits_.connections) return;
  std::shared_ptr<Connection> idle;
  std::shared_ptr<Connection> reading;
  for (const auto& connection : connections_) {
    const State state = connection->state();
    if (state != State::kIdle && state != State::kReading) continue;
    auto& pick = state == State::kIdle ? idle : reading;
    // The smaller time is the older one. With connections idle for 1 s and 4 s and a request 9 s
    // into its reading, the one idle for 4 s goes.
    if (!pick || connection->since() < pick->since()) pick = connection;
  }
  if (idle) return idle->Close();
  if (reading) reading->Close();
}

void Server::Impl::Forget(std::list<std::shared_ptr<Connection>>::iterator where) {
  // The caller holds the connection: erasing it here does not end it.
  const std::shared_ptr<Connection> keep = *where;
  connections_.erase(where);
  MaybeFinish();
}

void Server::Impl::MaybeFinish() {
  // Reached whenever a connection leaves the list and when a route returns to a closed one, so
  // whichever comes last stops the loop.
  if (!stopping_ || !connections_.empty()) return;
  const std::lock_guard lock(routing_mutex_);
  if (routing_ == 0) io_.stop();
}

void Server::Impl::BeginStop() {
  if (stopping_) return;
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  pause_.cancel();
  // What is not being answered goes now; answers under way go out first.
  std::vector<std::shared_ptr<Connection>> waiting;
  for (const auto& connection : connections_) {
    if (connection->state() == State::kIdle || connection->state() == State::kReading)
      waiting.push_back(connection);
  }
  // Close erases from connections_, so the closing runs over a copy; done inside the loop above,
  // it would invalidate that loop's iterator.
  for (const auto& connection : waiting) connection->Close();
  MaybeFinish();
  stop_timer_.expires_after(kStopGrace);
  stop_timer_.async_wait([this](const beast::error_code& ec) {
    if (ec) return;
    const std::vector<std::shared_ptr<Connection>> all(connections_.begin(), connections_.end());
    for (const auto& connection : all) connection->Close();
    // Ends the loop even with routes running. Run still waits for them to return, but their
    // answers are no longer sent.
    io_.stop();
  });
}

void Server::Impl::Run() {
  Accept();
  io_.run();
  // A route still running holds its connection: let it end before the loop goes.
  std::unique_lock lock(routing_mutex_);
  routing_done_.wait(lock, [this] { return routing_ == 0; });
}

Server::Server(const Router& router, Gate gate, Refusal refusal, Logger log, Limits limits)
    : impl_(std::make_unique<Impl>(router, std::move(gate), std::move(refusal), std::move(log), limits)) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Server::~Server() = default;

void Server::AlwaysAnswerWith(Fields headers) {
  impl_->always_ = std::move(headers);
}

void Server::LookAtEveryAnswer(std::function<void(const Request&, Response&)> look) {
  impl_->look_ = std::move(look);
}

int Server::Bind(const std::string& host, int port, std::string& error) {
  return impl_->Bind(host, port, error);
}

void Server::Run() {
  impl_->Run();
}

void Server::Stop() {
  impl_->Stop();
}

}  // namespace toblix::bridge::http
