// Key and data texts: parsed two digits a byte as "%x" reads them,
// scrambled and back, trimmed; and the exports that take them, on a port
// that maps to nothing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "keys/rekey.h"
#include "keys/sector_key.h"
#include "link/link_state.h"
#include "toblix.h"

namespace {

using namespace toblix;

constexpr int kUnmappedPort = 7;

// The C library's reading of each pair, the text continued with '0's.
void CompareWithCLibrary(std::string_view text, std::size_t digit_count) {
  std::array<std::uint8_t, 16> parsed{};
  ParseHexKey(text, parsed, digit_count);
  std::string padded(text.substr(0, digit_count));
  padded.resize(digit_count, '0');
  for (std::size_t i = 0; i < digit_count / 2; ++i) {
    const std::string pair = padded.substr(2 * i, 2);
    const auto expected = static_cast<std::uint8_t>(std::strtoull(pair.c_str(), nullptr, 16) & 0xFF);
    FUZZ_CHECK(parsed[i] == expected);
  }
  // Nothing past digit_count / 2 bytes is written.
  for (std::size_t i = digit_count / 2; i < parsed.size(); ++i) FUZZ_CHECK(parsed[i] == 0);
}

void CheckKeyTransforms(std::string_view text, const CardSerial& serial) {
  SectorKey key{};
  ParseHexKey(text, key, 12);
  SectorKey scrambled = key;
  ScrambleKey(scrambled);
  UnscrambleKey(scrambled);
  FUZZ_CHECK(scrambled == key);
  // The serial's share of a diversified key does not depend on the key.
  const SectorKey diversified = DiversifyKey(key, serial);
  const SectorKey share = DiversifyKey(SectorKey{}, serial);
  for (std::size_t i = 0; i < key.size(); ++i) FUZZ_CHECK((diversified[i] ^ key[i]) == share[i]);

  const std::string_view trimmed = TrimKeyText(text);
  FUZZ_CHECK(trimmed.empty() || (static_cast<unsigned char>(trimmed.front()) > 0x20 &&
                                 static_cast<unsigned char>(trimmed.back()) > 0x20));
  FUZZ_CHECK(text.find(trimmed) != std::string_view::npos);
}

// No encoder: every call fails at its first exchange, with the code its
// first step gives, and writes no output.
void CallExports(toblix::fuzz::FuzzInput& input) {
  const std::int32_t block = input.Int32();
  const std::int32_t diversify = input.Int32();
  const std::int32_t sector = input.Int32();
  const toblix::fuzz::HeapText key(input.Text(), true);
  const toblix::fuzz::HeapText other(input.Text(), true);

  CurrentLink().port_number = kUnmappedPort;
  std::array<std::uint8_t, 20> data{};
  data.fill(0xA5);
  FUZZ_CHECK(ReadMIFS(block, key.CText(), data.data()) == TOBLIX_PORT_OPEN_FAILED);
  FUZZ_CHECK(std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xA5; }));
  FUZZ_CHECK(WriteMIFS(block, key.CText(), other.CText()) == TOBLIX_PORT_OPEN_FAILED);

  const std::int32_t formatted =
      FormatNewCard(0, 0, diversify, 0, key.CText(), other.CText(), 0, sector, 0, kUnmappedPort);
  if (TrimKeyText(other.View()).size() != 12) {
    FUZZ_CHECK(formatted == TOBLIX_CARD_KEY_LENGTH);
  } else if (sector < 0 || sector > 39) {
    FUZZ_CHECK(formatted == TOBLIX_SECTOR_OUT_OF_RANGE);
  } else {
    FUZZ_CHECK(formatted == ((diversify & 0xFF) != 0 ? TOBLIX_SERIAL_READ_FAILED : TOBLIX_CARD_KEY_REFUSED));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  toblix::fuzz::UnmapPort(kUnmappedPort);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  toblix::fuzz::FuzzInput input(data, size);
  const toblix::fuzz::HeapText text(input.Text(), false);
  CompareWithCLibrary(text.View(), 12);
  CompareWithCLibrary(text.View(), 32);
  CardSerial serial{};
  for (auto& byte : serial) byte = input.Byte();
  CheckKeyTransforms(text.View(), serial);
  CallExports(input);
  return 0;
}
