#include <gtest/gtest.h>

#include <vector>

#include "ports/telnet.h"

namespace toblix {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kIac = kTelnetIac;

// Everything the reader makes of a byte stream: the line bytes, the answers
// it would send, and the COM-port replies (command, value...).
struct Read {
  Bytes data, answers, replies;
  bool refused = false;
};
// Options come by value, so feeding one stream does not change the caller's state for the next.
// With the default argument nothing is agreed yet.
Read Feed(const Bytes& stream, TelnetOptions options = {}) {
  TelnetReader reader(options);
  Read read;
  for (std::uint8_t byte : stream) {
    const TelnetEvent event = reader.Feed(byte);
    switch (event.kind) {
      case TelnetEvent::Kind::kData: read.data.push_back(event.byte); break;
      // A refusal of COM-port control also carries an answer to send, so it sets the flag and
      // falls through to have its bytes collected.
      case TelnetEvent::Kind::kComPortRefused: read.refused = true; [[fallthrough]];
      case TelnetEvent::Kind::kAnswer:
        read.answers.insert(read.answers.end(), event.answer.begin(), event.answer.end());
        break;
      case TelnetEvent::Kind::kComPortReply:
        read.replies.push_back(event.command);
        // Only the first value_length bytes of the value belong to this reply.
        read.replies.insert(read.replies.end(), event.value.begin(),
                            event.value.begin() + event.value_length);
        break;
      case TelnetEvent::Kind::kNone: break;
    }
  }
  return read;
}

TEST(TelnetReader, LineBytesCommandsAndNegotiations) {
  struct Case {
    const char* what;
    Bytes stream;
    Bytes data, answers, replies;
  };
  const Case cases[] = {
      {"plain bytes", {0x7E, 0x31, 0x00, 0x0D, 0x7E}, {0x7E, 0x31, 0x00, 0x0D, 0x7E}, {}, {}},
      {"a doubled IAC is one 0xFF", {0x7E, kIac, kIac, 0x03}, {0x7E, 0xFF, 0x03}, {}, {}},
      {"NOP, go-ahead, data mark and break carry nothing",
       {0x01, kIac, 241, kIac, 249, kIac, 242, kIac, 243, 0x02},
       {0x01, 0x02},
       {},
       {}},
      {"echo offered: refused", {kIac, kTelnetWill, kOptionEcho}, {}, {kIac, kTelnetDont, kOptionEcho}, {}},
      {"an unknown option asked for: refused", {kIac, kTelnetDo, 24}, {}, {kIac, kTelnetWont, 24}, {}},
      {"an unknown option offered: refused", {kIac, kTelnetWill, 31}, {}, {kIac, kTelnetDont, 31}, {}},
      {"binary asked for: agreed once",
       {kIac, kTelnetDo, kOptionBinary, kIac, kTelnetDo, kOptionBinary},
       {},
       {kIac, kTelnetWill, kOptionBinary},
       {}},
      {"go-ahead suppression offered: agreed",
       {kIac, kTelnetWill, kOptionSuppressGoAhead},
       {},
       {kIac, kTelnetDo, kOptionSuppressGoAhead},
       {}},
      {"what was never agreed is not withdrawn",
       {kIac, kTelnetDont, kOptionBinary, kIac, kTelnetWont, 24},
       {},
       {},
       {}},
      {"a COM-port reply, its 0xFF doubled",
       {kIac, kTelnetSb, kOptionComPort, 101, 0x00, kIac, kIac, 0xE1, 0x00, kIac, kTelnetSe, 0x42},
       {0x42},
       {},
       {101, 0x00, 0xFF, 0xE1, 0x00}},
      {"another option's subnegotiation is passed over",
       {kIac, kTelnetSb, 24, 1, kIac, kTelnetSe, 0x42},
       {0x42},
       {},
       {}},
      {"a long subnegotiation is consumed to its end",
       {kIac, kTelnetSb, kOptionComPort, 100, 'a', 'b', 'c', 'd', 'e', 'f', 'g', kIac, kTelnetSe, 0x42},
       {0x42},
       {},
       {100, 'a', 'b', 'c', 'd'}},
      {"a COM-port subnegotiation without a command carries nothing",
       {kIac, kTelnetSb, kOptionComPort, kIac, kTelnetSe, 0x42},
       {0x42},
       {},
       {}},
      {"an empty subnegotiation carries nothing", {kIac, kTelnetSb, kIac, kTelnetSe, 0x42}, {0x42}, {}, {}},
      {"a subnegotiation broken by another command",
       {kIac, kTelnetSb, 24, 1, kIac, kTelnetWill, kOptionEcho, 0x42},
       {0x42},
       {kIac, kTelnetDont, kOptionEcho},
       {}},
  };
  for (const Case& c : cases) {
    const Read read = Feed(c.stream);
    EXPECT_EQ(read.data, c.data) << c.what;
    EXPECT_EQ(read.answers, c.answers) << c.what;
    EXPECT_EQ(read.replies, c.replies) << c.what;
  }
}

TEST(TelnetReader, AgreedOptionsAreAcknowledgedAndWithdrawn) {
  TelnetOptions options{};
  std::array<std::uint8_t, kComPortSetupBytes> setup{};
  // Called for its effect on options, which now hold what the setup announced; the bytes
  // themselves are not used here. Without this the reader would answer the server's agreement as
  // if it were a new request.
  BuildComPortSetup(57600, options, setup);
  // The server's answers to what the client announced need no answer.
  EXPECT_EQ(Feed({kIac, kTelnetDo, kOptionComPort, kIac, kTelnetWill, kOptionBinary, kIac, kTelnetDo,
                  kOptionBinary},
                 options)
                .answers,
            Bytes{});
  // Withdrawing an agreed option must be acknowledged with the opposite verb: WONT is met by DONT
  // and DONT by WONT. Losing COM-port control also counts as a refusal.
  const Read withdrawn = Feed({kIac, kTelnetWont, kOptionBinary, kIac, kTelnetDont, kOptionComPort}, options);
  EXPECT_EQ(withdrawn.answers, (Bytes{kIac, kTelnetDont, kOptionBinary, kIac, kTelnetWont, kOptionComPort}));
  EXPECT_TRUE(withdrawn.refused);
  // Each option is withdrawn on its own: no go-ahead going leaves COM-port control agreed.
  const Read one_by_one =
      Feed({kIac, kTelnetDont, kOptionSuppressGoAhead, kIac, kTelnetDont, kOptionComPort}, options);
  EXPECT_EQ(one_by_one.answers,
            (Bytes{kIac, kTelnetWont, kOptionSuppressGoAhead, kIac, kTelnetWont, kOptionComPort}));
  EXPECT_TRUE(one_by_one.refused);
}

TEST(Telnet, RequestsWithIacDoubled) {
  const Bytes request{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E};
  std::array<std::uint8_t, 32> out{};
  const std::size_t n = EscapeIac(request, out);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)),
            (Bytes{0x7E, 0xFF, 0xFF, 0x03, 0x80, 0x31, 0x8D, 0x00, 0x25, 0x3E, 0x7E}));
  const Bytes all_iac(8, 0xFF);
  EXPECT_EQ(EscapeIac(all_iac, out), 16U);
  // Seven pairs fill 14 bytes. The fifteenth stays unused, because half a pair would leave a lone
  // IAC that the server reads as the start of a command.
  EXPECT_EQ(EscapeIac(all_iac, std::span(out).first(15)), 14U) << "nothing past the buffer";
}

TEST(Telnet, TheSetupAtConnect) {
  TelnetOptions options{};
  std::array<std::uint8_t, kComPortSetupBytes> setup{};
  const std::size_t n = BuildComPortSetup(57600, options, setup);
  const Bytes expected{
      kIac, kTelnetWill, 0,  kIac, kTelnetDo, 0,  // binary both ways
      kIac, kTelnetWill, 3,  kIac, kTelnetDo, 3,  // no go-ahead both ways
      kIac, kTelnetWill, 44,                      // COM-port control
      kIac, kTelnetSb,   44, 1,    0x00,      0x00, 0xE1,      0x00, kIac, kTelnetSe,  // 57600 baud
      kIac, kTelnetSb,   44, 2,    8,         kIac, kTelnetSe,                         // 8 data bits
      kIac, kTelnetSb,   44, 3,    1,         kIac, kTelnetSe,                         // no parity
      kIac, kTelnetSb,   44, 4,    1,         kIac, kTelnetSe,                         // 1 stop bit
      kIac, kTelnetSb,   44, 5,    1,         kIac, kTelnetSe,                         // no flow control
      kIac, kTelnetSb,   44, 5,    9,         kIac, kTelnetSe,                         // DTR off
      kIac, kTelnetSb,   44, 5,    12,        kIac, kTelnetSe,                         // RTS off
      kIac, kTelnetSb,   44, 12,   3,         kIac, kTelnetSe,                         // purge both buffers
  };
  // The rate goes high byte first: 57600 is 0x0000E100.
  EXPECT_EQ(Bytes(setup.begin(), setup.begin() + static_cast<std::ptrdiff_t>(n)), expected);
  // A rate with an 0xFF byte has it doubled.
  const std::size_t odd = BuildComPortSetup(0x0001FF00, options, setup);
  // The options were already filled by the first call, yet the whole setup is written again; the
  // only extra byte is the doubled 0xFF.
  EXPECT_EQ(odd, n + 1);
  // The rate starts at index 19, after 15 bytes of negotiations and the 4 bytes that open the
  // subnegotiation.
  EXPECT_EQ(Bytes(setup.begin() + 19, setup.begin() + 24), (Bytes{0x00, 0x01, 0xFF, 0xFF, 0x00}));
}

// The open waits for every setting and the purge to come back as asked.
TEST(Telnet, TheServersConfirmationsOfTheSetup) {
  using Outcome = ComPortConfirmations::Outcome;
  using Reply = std::pair<std::uint8_t, Bytes>;  // the server's command code, its value
  const std::vector<Reply> as_asked{{101, {0x00, 0x00, 0xE1, 0x00}}, {102, {8}},  {103, {1}}, {104, {1}},
                                    {105, {1}},                      {105, {9}},  {105, {12}}, {112, {3}}};
  const auto with = [&](std::size_t index, Reply reply) {
    std::vector<Reply> replies = as_asked;
    replies[index] = std::move(reply);
    return replies;
  };
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    Outcome outcome;  // after the last reply
  };
  std::vector<Reply> no_modem_lines = as_asked;  // ser2net's order: the purge answered first
  no_modem_lines.erase(no_modem_lines.begin() + 5, no_modem_lines.begin() + 7);
  no_modem_lines.insert(no_modem_lines.begin(), no_modem_lines.back());
  no_modem_lines.pop_back();
  std::vector<Reply> no_controls = as_asked;
  no_controls.erase(no_controls.begin() + 4, no_controls.begin() + 7);
  std::vector<Reply> notified = as_asked;
  notified.insert(notified.begin() + 3, {107, {0x30}});  // a modem-state notification between them
  notified.insert(notified.begin(), {106, {0x60}});      // and a line-state one before
  std::vector<Reply> reordered = as_asked;
  std::swap(reordered[0], reordered[7]);  // other commands in another order
  const Case cases[] = {
      {"everything as asked", as_asked, Outcome::kAllConfirmed},
      {"notifications on the way", notified, Outcome::kAllConfirmed},
      {"no DTR or RTS answer, the purge answered first", no_modem_lines, Outcome::kAllConfirmed},
      {"the commands' answers in another order", reordered, Outcome::kAllConfirmed},
      {"the purge not confirmed yet", {as_asked.begin(), as_asked.end() - 1}, Outcome::kWaiting},
      {"no line control confirmed", no_controls, Outcome::kWaiting},
      {"RTS never confirmed", with(6, {106, {0x60}}), Outcome::kAllConfirmed},
      {"9600 baud for 57600", with(0, {101, {0x00, 0x00, 0x25, 0x80}}), Outcome::kRefused},
      {"90368 baud: bits 23-16 count from 16", with(0, {101, {0x00, 0x01, 0x61, 0x00}}), Outcome::kRefused},
      {"a rate of two bytes", with(0, {101, {0xE1, 0x00}}), Outcome::kRefused},
      {"7 data bits", with(1, {102, {7}}), Outcome::kRefused},
      {"odd parity", with(2, {103, {2}}), Outcome::kRefused},
      {"2 stop bits", with(3, {104, {2}}), Outcome::kRefused},
      {"XON/XOFF for no flow control", with(4, {105, {2}}), Outcome::kRefused},
      {"hardware flow control", with(4, {105, {3}}), Outcome::kRefused},
      {"DTR on", with(5, {105, {8}}), Outcome::kRefused},
      {"RTS on", with(6, {105, {11}}), Outcome::kRefused},
      {"the receive buffer purged alone", with(7, {112, {1}}), Outcome::kRefused},
      {"the transmit buffer purged alone", with(7, {112, {2}}), Outcome::kRefused},
      {"a purge answered without its value", with(7, {112, {}}), Outcome::kRefused},
  };
  for (const Case& c : cases) {
    ComPortConfirmations confirmations(57600);
    Outcome outcome = Outcome::kWaiting;
    for (const Reply& r : c.replies) {
      TelnetEvent reply;
      reply.kind = TelnetEvent::Kind::kComPortReply;
      reply.command = r.first;
      reply.value_length = static_cast<std::uint8_t>(r.second.size());
      std::copy(r.second.begin(), r.second.end(), reply.value.begin());
      outcome = confirmations.Take(reply);
      if (outcome == Outcome::kRefused) break;
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
  }
}

// Every byte of the rate counts, the top one too.
TEST(Telnet, TheRateIsConfirmedByAllFourBytes) {
  const std::pair<Bytes, ComPortConfirmations::Outcome> cases[] = {
      {{0x12, 0x34, 0x56, 0x78}, ComPortConfirmations::Outcome::kWaiting},
      {{0x13, 0x34, 0x56, 0x78}, ComPortConfirmations::Outcome::kRefused},
      {{0x12, 0x34, 0x56, 0x79}, ComPortConfirmations::Outcome::kRefused},
  };
  for (const auto& [value, outcome] : cases) {
    ComPortConfirmations confirmations(0x12345678);
    TelnetEvent reply;
    reply.kind = TelnetEvent::Kind::kComPortReply;
    reply.command = 101;
    reply.value_length = 4;
    std::copy(value.begin(), value.end(), reply.value.begin());
    EXPECT_EQ(confirmations.Take(reply), outcome) << int{value[0]} << " " << int{value[3]};
  }
}

// A command split between two reads of the connection goes on where it
// stopped when the decoder's place is kept (the discard at connect, then
// the reply's read): nothing of it is taken for line data.
TEST(TelnetReader, ACommandSplitBetweenReadsIsNotLineData) {
  const Bytes stream{kIac, kTelnetSb, 44, 107, 0x30, kIac, kTelnetSe, kIac, kTelnetWill, 5, 0x7E, kIac, kIac};
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    TelnetOptions options{};
    TelnetParse parse{};
    Bytes data, answers;
    for (std::size_t part = 0; part < 2; ++part) {
      TelnetReader reader(options, parse);  // a reader for each read, as the port makes them
      const std::size_t from = part == 0 ? 0 : cut, to = part == 0 ? cut : stream.size();
      for (std::size_t i = from; i < to; ++i) {
        const TelnetEvent event = reader.Feed(stream[i]);
        if (event.kind == TelnetEvent::Kind::kData) data.push_back(event.byte);
        if (event.kind == TelnetEvent::Kind::kAnswer)
          answers.insert(answers.end(), event.answer.begin(), event.answer.end());
      }
    }
    EXPECT_EQ(data, (Bytes{0x7E, 0xFF})) << "cut after byte " << cut;
    EXPECT_EQ(answers, (Bytes{kIac, kTelnetDont, 5})) << "cut after byte " << cut;
  }
}

}  // namespace
}  // namespace toblix
