// The secret files' platform side: who may read a file, where the token
// lives, where random bytes come from. secrets_posix.cpp or secrets_win32.cpp,
// chosen by CMake.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "secrets.h"

namespace toblix::bridge::platform {

constexpr std::size_t kMaxSecretFile = 4096;
constexpr std::size_t kTokenBytes = 32;

// How paths are put together, and what names the default token folder.
extern const char* const kSeparator;
extern const char* const kSeparators;
extern const char* const kFolderVariables;

// The whole file, untrimmed, once it is known that only this user can reach
// it; at most kMaxSecretFile bytes.
SecretFile ReadPrivateFile(const std::string& path);

// Whether nothing at all is at path, so that a new token may go there.
bool NothingAt(const std::string& path);

// Creates path (never an existing file) readable by this user alone, with
// the folders above it, and writes text into it; an error text, or empty.
std::string WritePrivateFile(const std::string& path, const std::string& text);

// Fills bytes from the system's generator; an error text, or empty.
std::string RandomBytes(std::array<unsigned char, kTokenBytes>& bytes);

}  // namespace toblix::bridge::platform
