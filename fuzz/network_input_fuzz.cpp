// What a serial server on the network may send: the Telnet reader fed the
// fuzzer's bytes, and the same bytes as a TOBLIX_COM<n> URL. The first byte
// chooses; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "ports/network_url.h"
#include "ports/telnet.h"

namespace {

using namespace toblix;

// Every event is one the reader may give; answers are three bytes of
// negotiation; line bytes doubled on the way back read as themselves.
void ReadTelnet(std::span<const std::uint8_t> bytes) {
  TelnetOptions options{};
  TelnetReader reader(options);
  std::vector<std::uint8_t> data;
  for (std::uint8_t byte : bytes) {
    const TelnetEvent event = reader.Feed(byte);
    switch (event.kind) {
      case TelnetEvent::Kind::kData: data.push_back(event.byte); break;
      case TelnetEvent::Kind::kAnswer:
      case TelnetEvent::Kind::kComPortRefused:
        FUZZ_CHECK(event.answer[0] == kTelnetIac && event.answer[1] >= kTelnetWill &&
                   event.answer[1] <= kTelnetDont);
        break;
      case TelnetEvent::Kind::kComPortReply: FUZZ_CHECK(event.value_length <= event.value.size()); break;
      case TelnetEvent::Kind::kNone: break;
    }
  }
  FUZZ_CHECK(data.size() <= bytes.size());
  std::vector<std::uint8_t> escaped(2 * data.size());
  const std::size_t n = EscapeIac(data, escaped);
  TelnetOptions fresh{};
  TelnetReader again(fresh);
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TelnetEvent event = again.Feed(escaped[i]);
    if (event.kind == TelnetEvent::Kind::kData) {
      FUZZ_CHECK(at < data.size() && event.byte == data[at]);
      ++at;
    } else {
      FUZZ_CHECK(event.kind == TelnetEvent::Kind::kNone);
    }
  }
  FUZZ_CHECK(at == data.size());
}

// A URL that parses has a host and a port 1..65535, both terminated.
void ParseUrl(std::span<const std::uint8_t> bytes) {
  const fuzz::HeapText text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            false);
  NetworkTarget target{};
  if (!ParseNetworkUrl(text.View(), target)) return;
  FUZZ_CHECK(IsNetworkUrl(text.View()));
  const std::size_t host = ::strnlen(target.host.data(), target.host.size());
  const std::size_t service = ::strnlen(target.service.data(), target.service.size());
  FUZZ_CHECK(host > 0 && host < target.host.size());
  FUZZ_CHECK(service > 0 && service < target.service.size());
  const long port = std::strtol(target.service.data(), nullptr, 10);
  FUZZ_CHECK(port >= 1 && port <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    ReadTelnet(rest);
  } else {
    ParseUrl(rest);
  }
  return 0;
}
