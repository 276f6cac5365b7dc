// Exports of the host utilities: argument marshalling only.
#include <array>
#include <cstring>
#include <span>

#include "api/args.h"
#include "link/link_state.h"
#include "link/result_codes.h"
#include "toblix.h"
#include "utils/code_derivation.h"
#include "utils/hex_text.h"
#include "utils/text_append.h"

using namespace toblix;

extern "C" {

TOBLIX_API int32_t TOBLIX_CALL XORSS(const char* first, const char* second, char* out) noexcept {
  const CallScope scope;
  if (out == nullptr) return kOk;
  // The host's buffer has no size: exactly the result and its terminator are written.
  const std::size_t length = XorssLength(api::Text(first));
  XorssText(api::Text(first), api::Text(second), std::span<char>(out, length));
  out[length] = '\0';
  return kOk;
}

TOBLIX_API int32_t TOBLIX_CALL XORDataCheck(char* text) noexcept {
  const CallScope scope;
  const std::array<char, 2> check = XorCheckText(api::Text(text));
  if (text != nullptr) {
    text[0] = check[0];
    text[1] = check[1];
    text[2] = '\0';
  }
  return kOk;
}

TOBLIX_API int32_t TOBLIX_CALL HexToDec(const char* text) noexcept {
  const CallScope scope;
  return HexTextValue(api::Text(text));
}

TOBLIX_API int32_t TOBLIX_CALL NumberAnd(int32_t a, int32_t b) noexcept {
  const CallScope scope;
  return a & b;
}

TOBLIX_API int32_t TOBLIX_CALL CalCryption(const char* text, char* out, const uint8_t* data) noexcept {
  const CallScope scope;
  const std::string_view input = api::Text(text);
  // Only 12 characters take part: a longer text would silently share the
  // code of its first 12.
  if (input.size() > kCodeLength) {
    if (out != nullptr) out[0] = '\0';
    return kTextTooLong;
  }
  std::array<std::uint8_t, kCodeLength> bytes{};  // no data counts as 12 zero bytes
  if (data != nullptr) std::memcpy(bytes.data(), data, bytes.size());
  const DerivedCode code = DeriveCode(input, bytes);
  if (out != nullptr) {
    std::memcpy(out, code.data(), code.size());
    out[code.size()] = '\0';
  }
  return kOk;
}

TOBLIX_API int32_t TOBLIX_CALL AppendTex(const char* file_name, const char* text) noexcept {
  const CallScope scope;
  return AppendText(file_name == nullptr ? "" : file_name, api::Text(text));
}

}  // extern "C"
