// Tokens for a named desk or technician, beside the two unnamed ones: made
// with `toblix-bridge token --new NAME [--technician]`, withdrawn with
// `--revoke NAME`, and the key log records the name of the token an
// operation came with. One file in the state folder, this user's alone:
// one line each, "NAME SCOPE TOKEN" (desk or technician), read anew by the
// running service whenever it changed, so a revoked token stops at once.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toblix::bridge {

inline constexpr const char* kNamedTokensFile = "named-tokens";

struct NamedToken {
  std::string name;
  bool technician = false;
  std::string token;
};

class NamedTokens {
 public:
  explicit NamedTokens(std::string path) : path_(std::move(path)) {}
  // The named token given matches, if any (every entry compared, in time
  // that depends on the tokens' lengths alone).
  [[nodiscard]] std::optional<NamedToken> Find(std::string_view given) const;

  // A new token for name: its text, or an error (a name taken, a file others may read).
  static std::optional<std::string> Create(const std::string& path, const std::string& name, bool technician,
                                           std::string& error);
  // Withdraws name's token; false with the error when there is none.
  static bool Revoke(const std::string& path, const std::string& name, std::string& error);

 private:
  std::string path_;
  mutable std::mutex mutex_;
  mutable std::vector<NamedToken> tokens_;
  mutable std::string seen_;  // the file's text when last read
  mutable std::chrono::steady_clock::time_point read_at_{};
};

}  // namespace toblix::bridge
