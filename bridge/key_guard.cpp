/*
 * Recognises a key in raw bytes or in text, so that callers can hold back data that carries it.
 * The constructor parses the key once and keeps it plain and scrambled; both searches then compare
 * against these two forms and change nothing.
 */
#include "key_guard.h"

#include <algorithm>
#include <string>

#include "keys/sector_key.h"

namespace toblix::bridge {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSeparator(char c) {
  return c == ' ' || c == ':' || c == '-' || c == ',';
}

// Whether the text at from spells form as hexadecimal pairs.
bool SpellsAt(std::string_view text, std::size_t from, const std::array<std::uint8_t, 6>& form) {
  std::size_t at = from;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // One separator is skipped, and only when a hexadecimal digit follows: "A0:B1" and "A0B1" both
    // match, "A0::B1" does not.
    if (i > 0 && at < text.size() && IsSeparator(text[at]) && at + 1 < text.size() &&
        HexValue(text[at + 1]) >= 0) {
      ++at;
    }
    if (at + 1 >= text.size()) return false;
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0 || high * 16 + low != form[i]) return false;
    at += 2;
  }
  return true;
}

}  // namespace

KeyGuard::KeyGuard(std::string_view key_text) {
  SectorKey plain{};
  ParseHexKey(key_text, plain, 12);
  SectorKey scrambled = plain;
  ScrambleKey(scrambled);
  std::copy(plain.begin(), plain.end(), forms_[0].begin());
  std::copy(scrambled.begin(), scrambled.end(), forms_[1].begin());
}

bool KeyGuard::InBytes(std::span<const std::uint8_t> bytes) const {
  return std::any_of(forms_.begin(), forms_.end(), [&](const auto& form) {
    return std::search(bytes.begin(), bytes.end(), form.begin(), form.end()) != bytes.end();
  });
}

bool KeyGuard::InText(std::string_view text) const {
  // Every offset is tried, odd ones too, since a key may follow other digits. Writing from + 1
  // avoids the wrap that size() - 1 would have on empty text.
  for (std::size_t from = 0; from + 1 < text.size(); ++from) {
    if (HexValue(text[from]) < 0) continue;
    for (const auto& form : forms_) {
      if (SpellsAt(text, from, form)) return true;
    }
  }
  return false;
}

}  // namespace toblix::bridge
