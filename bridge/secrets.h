// The bridge's two secrets: the hotel's system key, which it issues and reads
// cards with so that no web page ever holds it, and the bearer token every
// API request must carry. Both live in files that only their user can read.
#pragma once

#include <string>
#include <string_view>

namespace toblix::bridge {

// A value read from a secret file, or why it was refused.
struct SecretFile {
  std::string value;
  std::string error;  // empty when value holds the secret
};

// The system key: 12 hexadecimal digits (surrounding white space ignored) in
// a regular file owned by this user that nobody else may read or write.
SecretFile ReadKeyFile(const std::string& path);

// The token in path; at the first start a new one (256 random bits from the
// system's generator, as 64 hexadecimal digits) is written there with mode
// 0600, its folder created with mode 0700 when missing. A file that others
// can read, or a token shorter than 128 bits, is refused.
SecretFile LoadOrCreateToken(const std::string& path);

// Where the token lives by default: $STATE_DIRECTORY/token under systemd,
// else $XDG_STATE_HOME/toblix-bridge/token or ~/.local/state/toblix-bridge/token.
std::string DefaultTokenFile();

// Compares in time that depends only on the expected token's length.
bool SameToken(std::string_view given, std::string_view expected);

}  // namespace toblix::bridge
