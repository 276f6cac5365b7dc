#include "http/router.h"

namespace toblix::bridge::http {

const char* ScopeName(Scope scope) {
  switch (scope) {
    case Scope::kPublic: return "public";
    case Scope::kDesk: return "desk";
    case Scope::kTechnician: return "technician";
  }
  return "technician";
}

void Router::Add(std::string method, std::string pattern, Scope scope, Body body, Handler handler) {
  std::regex regex(pattern, std::regex::ECMAScript | std::regex::optimize);
  routes_.push_back(
      {std::move(method), std::move(pattern), scope, body, std::move(handler), std::move(regex)});
}

Router::Match Router::Find(const std::string& method, const std::string& path) const {
  Match match;
  for (const auto& route : routes_) {
    std::smatch groups;
    if (!std::regex_match(path, groups, route.regex)) continue;
    if (route.method == method) {
      match.route = &route;
      match.groups.assign(groups.begin(), groups.end());
      match.allow.clear();
      return match;
    }
    if (match.allow.find(route.method) == std::string::npos) {
      match.allow += (match.allow.empty() ? "" : ", ") + route.method;
    }
  }
  return match;
}

}  // namespace toblix::bridge::http
