// The checks every request passes once its head has come, before any route:
// the Host header, the origin, the preflight, a key in the URL, the bearer
// token and what it may do, the body's coding.
#include <algorithm>
#include <cctype>

#include "bridge.h"
#include "request_fields.h"
#include "secrets.h"

namespace toblix::bridge {
namespace {

using http::Scope;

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

}  // namespace

http::Fields AnswerHeaders() {
  return {{"Content-Security-Policy", kPagePolicy},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", "no-store"}};
}

std::optional<Scope> Bridge::TokenScope(const http::Request& req) const {
  const std::string authorization = req.get_header_value("Authorization");
  static constexpr std::string_view kBearer = "Bearer ";
  if (authorization.size() <= kBearer.size() ||
      !EqualsIgnoringCase(std::string_view(authorization).substr(0, kBearer.size()), kBearer)) {
    return std::nullopt;
  }
  const std::string_view given = std::string_view(authorization).substr(kBearer.size());
  // Both compared, whichever matches: the time taken tells nothing.
  const bool technician = SameToken(given, config_.technician_token);
  const bool desk = SameToken(given, config_.token);
  if (technician) return Scope::kTechnician;
  if (desk) return Scope::kDesk;
  if (config_.named != nullptr) {
    if (const auto named = config_.named->Find(given))
      return named->technician ? Scope::kTechnician : Scope::kDesk;
  }
  return std::nullopt;
}

bool Bridge::Gate(const http::Request& req, const http::Router::Match& match, http::Response& res) const {
  // 1. The Host header (DNS rebinding).
  if (!NamesThisBridge(config_, req.get_header_value("Host"))) {
    SendProblem(
        res, {403, "the Host header must name this bridge: localhost or its listen address, with its port"});
    return false;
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
    return false;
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
    return false;  // answered here
  }

  // 4. The page's own files need no token: the page asks for it.
  if (match.route != nullptr && match.route->scope == Scope::kPublic) return true;

  // 5. A key in the URL.
  for (const auto& [name, value] : req.params) {
    if (NamesAKey(name)) {
      SendProblem(res, {400, "a key is never taken from a URL: send it in the JSON body of a block route"});
      return false;
    }
  }

  // 6. The bearer token, and what it may do.
  const std::optional<Scope> scope = TokenScope(req);
  const bool technician = scope == Scope::kTechnician;
  const bool desk = scope == Scope::kDesk;
  if (!technician && !desk) {
    res.set_header("WWW-Authenticate", "Bearer realm=\"toblix-bridge\"");
    SendProblem(res,
                {401,
                 "a valid token is required: Authorization: Bearer TOKEN (toblix-bridge token prints the "
                 "desk token, toblix-bridge token --technician the technician's)"});
    return false;
  }
  if (match.route != nullptr && match.route->scope == Scope::kTechnician && !technician) {
    SendProblem(res, {403,
                      "this route needs the technician token (toblix-bridge token --technician); the desk "
                      "token may not use it",
                      std::nullopt,
                      {{"scope", http::ScopeName(Scope::kTechnician)}}});
    return false;
  }

  // 7. A body comes as it is: a compressed one would be read into memory
  // whatever it grows to. (A chunked one the server never reads.)
  const std::string coding = req.get_header_value("Content-Encoding");
  if (!(coding.empty() || EqualsIgnoringCase(coding, "identity"))) {
    SendProblem(res, {400, "a body must come uncompressed, with its Content-Length (not chunked)"});
    return false;
  }
  return true;
}

void Bridge::Install(http::Router& router) {
  for (const auto& file : PageFiles()) {
    router.Add(
        "GET", file.path, Scope::kPublic, http::Body::kNone,
        [&file](const http::Request&, http::Response& res) { res.set_content(file.content, file.type); });
  }
  InstallRoutes(router);
}

}  // namespace toblix::bridge
