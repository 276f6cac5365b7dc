// The checks every request passes before any route: the Host header, the
// origin, the preflight, a key in the URL, the bearer token, the body's framing.
// Then the server's own refusals as problem documents, and the log line.
#include <algorithm>
#include <cctype>

#include "bridge.h"
#include "request_fields.h"
#include "secrets.h"

namespace toblix::bridge {
namespace {

using httplib::Server;

bool IsIpLiteral(std::string_view name) {
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    return std::all_of(name.begin() + 1, name.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; });
  }
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0 || c == '.'; });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool IsWildcard(std::string_view host) {
  return host == "0.0.0.0" || host == "::" || host.empty();
}

std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

// Key material is taken only from a JSON body, never from a URL that lands
// in browser histories and proxy logs.
bool NamesAKey(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("key") != std::string::npos;
}

constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A Host header names this bridge when its name is localhost, a loopback
// literal or the listen address (any IP literal when listening on all of
// them), with the listen port: a DNS name rebound to 127.0.0.1 is refused.
bool NamesThisBridge(const BridgeConfig& config, std::string_view host) {
  std::string_view name = host;
  int port = 80;
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    name = host.substr(0, colon);
    const auto number = cli::ParseNumber(host.substr(colon + 1), 1, 65535);
    if (!number) return false;
    port = static_cast<int>(*number);
  }
  if (port != config.listen_port) return false;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]") return true;
  if (IsWildcard(config.listen_host)) return IsIpLiteral(lower);
  return lower == Bracketed(config.listen_host);
}

// A request that passed: its connection may stay open.
Server::HandlerResponse Pass(httplib::Response& res) {
  res.headers.erase("Connection");
  return Server::HandlerResponse::Unhandled;
}

}  // namespace

Server::HandlerResponse Bridge::Screen(const httplib::Request& req, httplib::Response& res) const {
  // A request refused here leaves its body unread: the connection must not
  // carry another request after it, or that body would be read as one.
  res.set_header("Connection", "close");
  res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");

  // 1. The Host header (DNS rebinding).
  if (!NamesThisBridge(config_, req.get_header_value("Host"))) {
    SendProblem(
        res, {403, "the Host header must name this bridge: localhost or its listen address, with its port"});
    return Server::HandlerResponse::Handled;
  }

  // 2. The origin: this bridge's own page, the allowed origins, or none at all.
  const bool has_origin = req.has_header("Origin");
  const std::string origin = req.get_header_value("Origin");
  const bool listed = has_origin && std::find(config_.allowed_origins.begin(), config_.allowed_origins.end(),
                                              origin) != config_.allowed_origins.end();
  const bool own =
      has_origin && origin.rfind("http://", 0) == 0 && NamesThisBridge(config_, origin.substr(7));
  if (has_origin && !listed && !own) {
    SendProblem(
        res, {403, "this origin may not use the bridge (its operator allows origins with --allow-origin)"});
    return Server::HandlerResponse::Handled;
  }
  if (listed) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Expose-Headers", "Retry-After");
  }

  // 3. A preflight: answered in full for an allowed origin only.
  if (req.method == "OPTIONS") {
    if (listed) {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
      if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
        res.set_header("Access-Control-Allow-Private-Network", "true");
      }
    }
    res.status = 204;
    return Server::HandlerResponse::Handled;
  }

  // 4. The page's own files need no token: the page asks for it.
  if (req.method == "GET") {
    for (const auto& file : PageFiles()) {
      if (req.path == file.path) return Pass(res);
    }
  }

  // 5. A key in the URL.
  for (const auto& [name, value] : req.params) {
    if (NamesAKey(name)) {
      SendProblem(res, {400, "a key is never taken from a URL: send it in the JSON body of a block route"});
      return Server::HandlerResponse::Handled;
    }
  }

  // 6. The bearer token.
  const std::string authorization = req.get_header_value("Authorization");
  static constexpr std::string_view kBearer = "Bearer ";
  const bool bearer = authorization.size() > kBearer.size() &&
                      EqualsIgnoringCase(std::string_view(authorization).substr(0, kBearer.size()), kBearer);
  if (!bearer || !SameToken(std::string_view(authorization).substr(kBearer.size()), config_.token)) {
    res.set_header("WWW-Authenticate", "Bearer realm=\"toblix-bridge\"");
    SendProblem(
        res, {401, "a valid token is required: Authorization: Bearer TOKEN (toblix-bridge token prints it)"});
    return Server::HandlerResponse::Handled;
  }

  // 7. A body comes as it is, with its Content-Length: the server bounds
  // only a declared length, so a chunked body, or a small compressed one,
  // would be read into memory whatever its size. Neither is read.
  const std::string coding = req.get_header_value("Content-Encoding");
  if (req.has_header("Transfer-Encoding") || !(coding.empty() || EqualsIgnoringCase(coding, "identity"))) {
    SendProblem(res, {400, "a body must come uncompressed, with its Content-Length (not chunked)"});
    return Server::HandlerResponse::Handled;
  }
  return Pass(res);
}

void Bridge::Install(httplib::Server& server) {
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_pre_routing_handler([this](const auto& req, auto& res) { return Screen(req, res); });
  server.set_error_handler(Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return Server::HandlerResponse::Unhandled;
    std::string detail = "no such route";
    if (res.status == 413) detail = "the body is larger than 16 KiB";
    if (res.status == 400) detail = "the request could not be read (a body needs its Content-Length)";
    if (res.status != 400 && res.status != 404 && res.status != 413) detail = StatusTitle(res.status);
    SendProblem(res, {res.status, detail});
    return Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Log("an operation failed unexpectedly");
    SendProblem(res, {500, "the bridge failed unexpectedly; see its log"});
  });
  // The path only: a query may carry what does not belong in a log.
  server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    Log(req.method + " " + req.path + " " + std::to_string(res.status));
  });
  for (const auto& file : PageFiles()) {
    server.Get(file.path, [&file](const httplib::Request&, httplib::Response& res) {
      res.set_content(file.content, file.type);
    });
  }
  InstallRoutes(server);
}

}  // namespace toblix::bridge
