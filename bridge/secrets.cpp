/*
 * Reads or creates the bridge's secrets, settles where the token files lie and compares tokens.
 * Failures travel as text in the error field of the result, so a caller tests error before it uses
 * value. Both loaders read through the platform's private-file check and trim the text before
 * judging its form. A token is generated only when nothing is at its path; a file already there is
 * accepted or refused, never overwritten.
 */
#include "secrets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "forms.h"
#include "secrets_platform.h"

namespace toblix::bridge {
namespace {

constexpr std::size_t kMinTokenChars = 32;  // 128 bits as hexadecimal digits

std::string Trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  // base() of the reverse search points just past the last non-blank character. Text that was all
  // blank is already empty here, so nothing is left to erase.
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

SecretFile ReadTrimmed(const std::string& path) {
  SecretFile file = platform::ReadPrivateFile(path);
  if (file.error.empty()) file.value = Trimmed(std::move(file.value));
  return file;
}

SecretFile CreateToken(const std::string& path) {
  std::array<unsigned char, platform::kTokenBytes> bytes{};
  if (std::string error = platform::RandomBytes(bytes); !error.empty()) return {{}, error};
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    // High digit first: the byte 0xA7 becomes "a7".
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  // The newline is for the file only: ReadTrimmed drops it again at the next start.
  if (std::string error = platform::WritePrivateFile(path, token + "\n"); !error.empty()) return {{}, error};
  return {token, {}};
}

}  // namespace

SecretFile ReadKeyFile(const std::string& path) {
  SecretFile file = ReadTrimmed(path);
  if (!file.error.empty()) return file;
  const auto key = cli::ParseKey(file.value);
  // The file's text is never repeated: it may be a key with one typo.
  if (!key) return {{}, path + " does not hold a system key: " + key.error()};
  return {*key, {}};
}

SecretFile LoadOrCreateToken(const std::string& path) {
  if (platform::NothingAt(path)) return CreateToken(path);
  SecretFile file = ReadTrimmed(path);
  if (!file.error.empty()) return file;
  const bool printable = std::all_of(file.value.begin(), file.value.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
  });
  if (file.value.size() < kMinTokenChars || !printable) {
    return {{}, path + " does not hold a token of at least 32 letters and digits (128 bits)"};
  }
  return file;
}

TokenFiles FindTokenFiles(const std::string& desk_option, const std::string& technician_option) {
  TokenFiles files{desk_option, technician_option, {}};
  const std::string folder = DefaultTokenFolder();
  if (files.desk.empty()) {
    if (folder.empty()) {
      files.error = std::string("no folder for the tokens is known (") + platform::kFolderVariables +
                    " are unset): give --token-file FILE";
      return files;
    }
    files.desk = folder + platform::kSeparator + "token";
  }
  // With /srv/a/desk for the desk this gives /srv/a/technician-token; a bare file name gives
  // technician-token in the working directory.
  if (files.technician.empty()) {
    const auto slash = files.desk.find_last_of(platform::kSeparators);
    files.technician =
        (slash == std::string::npos ? std::string() : files.desk.substr(0, slash + 1)) + "technician-token";
  }
  if (files.technician == files.desk)
    files.error = "the desk and the technician tokens need files of their own";
  return files;
}

bool SameToken(std::string_view given, std::string_view expected) {
  // Differences are only ever OR-ed in, so unequal lengths already settle the result. For "ab"
  // against "abc" it starts at 1, and the missing third character is compared as '\0'.
  unsigned difference = given.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(g) ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

}  // namespace toblix::bridge
