// The routes of the API and the page: method, path, the token a route needs
// and whether it takes a body. Every route is registered with its scope; there
// is no default, so a route added later says who may use it.
#pragma once

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "http/message.h"

namespace toblix::bridge::http {

// Who may use a route: anyone (the page's own files), the front desk's token
// or the technician's (which may do everything the desk's may), or the
// technician's alone.
enum class Scope { kPublic, kDesk, kTechnician };

// The scope's name, as the OpenAPI document and the refusals give it.
const char* ScopeName(Scope scope);

// A route with kJson takes a JSON body and refuses a request without a
// Content-Length at once (411); kNone reads no body of its own.
enum class Body { kNone, kJson };

using Handler = std::function<void(const Request&, Response&)>;

struct Route {
  std::string method;
  std::string pattern;  // the whole path; groups land in Request::matches
  Scope scope;
  Body body;
  Handler handler;
  std::regex regex;
};

class Router {
 public:
  void Add(std::string method, std::string pattern, Scope scope, Body body, Handler handler);

  struct Match {
    const Route* route = nullptr;     // the route of this method and path
    std::vector<std::string> groups;  // its pattern's groups
    std::string allow;                // the methods of this path, when route is null
  };
  [[nodiscard]] Match Find(const std::string& method, const std::string& path) const;
  [[nodiscard]] const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace toblix::bridge::http
