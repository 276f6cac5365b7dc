#include "named_tokens.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "secrets.h"
#include "secrets_platform.h"

namespace toblix::bridge {
namespace {

bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
  });
}

std::vector<NamedToken> Parse(const std::string& text) {
  std::vector<NamedToken> tokens;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    NamedToken t;
    std::string scope;
    if (fields >> t.name >> scope >> t.token && ValidName(t.name) &&
        (scope == "desk" || scope == "technician")) {
      t.technician = scope == "technician";
      tokens.push_back(std::move(t));
    }
  }
  return tokens;
}

std::string Text(const std::vector<NamedToken>& tokens) {
  std::string text;
  for (const auto& t : tokens) text += t.name + (t.technician ? " technician " : " desk ") + t.token + "\n";
  return text;
}

// The file as it is now; nothing there is an empty list.
bool Load(const std::string& path, std::vector<NamedToken>& tokens, std::string& error) {
  tokens.clear();
  if (platform::NothingAt(path)) return true;
  const SecretFile file = platform::ReadPrivateFile(path);
  if (!file.error.empty()) {
    error = file.error;
    return false;
  }
  tokens = Parse(file.value);
  return true;
}

// Written beside it and put in its place at once: a reader sees the old list or the new.
bool Store(const std::string& path, const std::vector<NamedToken>& tokens, std::string& error) {
  const std::string next = path + ".new";
  std::remove(next.c_str());
  if (std::string why = platform::WritePrivateFile(next, Text(tokens)); !why.empty()) {
    error = why;
    return false;
  }
#ifdef _WIN32
  std::remove(path.c_str());
#endif
  if (std::rename(next.c_str(), path.c_str()) != 0) {
    error = "cannot put " + next + " in place of " + path;
    return false;
  }
  return true;
}

}  // namespace

std::optional<NamedToken> NamedTokens::Find(std::string_view given) const {
  const std::lock_guard lock(mutex_);
  // Read anew at most ten times a second, and only used when it changed.
  const auto now = std::chrono::steady_clock::now();
  if (now - read_at_ > std::chrono::milliseconds(100)) {
    read_at_ = now;
    const SecretFile file = platform::NothingAt(path_) ? SecretFile{} : platform::ReadPrivateFile(path_);
    const std::string text = file.error.empty() ? file.value : std::string();
    if (text != seen_) {
      seen_ = text;
      tokens_ = Parse(text);
    }
  }
  std::optional<NamedToken> found;
  for (const auto& t : tokens_) {
    if (SameToken(given, t.token) && !found) found = t;
  }
  return found;
}

std::optional<std::string> NamedTokens::Create(const std::string& path, const std::string& name,
                                               bool technician, std::string& error) {
  if (!ValidName(name)) {
    error = "a token's name is 1 to 32 letters, digits, '.', '-' or '_'";
    return std::nullopt;
  }
  std::vector<NamedToken> tokens;
  if (!Load(path, tokens, error)) return std::nullopt;
  if (std::any_of(tokens.begin(), tokens.end(), [&](const NamedToken& t) { return t.name == name; })) {
    error = "there is a token named " + name + " already: revoke it first (--revoke " + name + ")";
    return std::nullopt;
  }
  std::array<unsigned char, platform::kTokenBytes> bytes{};
  if (std::string why = platform::RandomBytes(bytes); !why.empty()) {
    error = why;
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  tokens.push_back({name, technician, token});
  if (!Store(path, tokens, error)) return std::nullopt;
  return token;
}

bool NamedTokens::Revoke(const std::string& path, const std::string& name, std::string& error) {
  std::vector<NamedToken> tokens;
  if (!Load(path, tokens, error)) return false;
  const auto before = tokens.size();
  tokens.erase(
      std::remove_if(tokens.begin(), tokens.end(), [&](const NamedToken& t) { return t.name == name; }),
      tokens.end());
  if (tokens.size() == before) {
    error = "there is no token named " + name;
    return false;
  }
  return Store(path, tokens, error);
}

}  // namespace toblix::bridge
