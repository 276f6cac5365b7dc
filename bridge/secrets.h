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

// The folder the tokens live in by default: $STATE_DIRECTORY under systemd,
// else $XDG_STATE_HOME/toblix-bridge or ~/.local/state/toblix-bridge (on
// Windows %LOCALAPPDATA%\toblix-bridge); empty when none of these is set.
std::string DefaultTokenFolder();

// The two token files: the desk's (--token-file, else FOLDER/token) and the
// technician's (--technician-token-file, else technician-token beside the
// desk's); error says which option to give when no folder is known.
struct TokenFiles {
  std::string desk;
  std::string technician;
  std::string error;
};
TokenFiles FindTokenFiles(const std::string& desk_option, const std::string& technician_option);

// Compares in time that depends only on the expected token's length.
bool SameToken(std::string_view given, std::string_view expected);

}  // namespace toblix::bridge
