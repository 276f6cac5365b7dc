// Telnet as a serial server speaks it with the COM-port control option:
// IAC (0xFF) doubled in the data both ways, option negotiations answered as
// they come, COM-port subnegotiations to set the line and purge the server.
// Pure byte work; the network port does the I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace toblix {

inline constexpr std::uint8_t kTelnetIac = 255;
inline constexpr std::uint8_t kTelnetDont = 254;
inline constexpr std::uint8_t kTelnetDo = 253;
inline constexpr std::uint8_t kTelnetWont = 252;
inline constexpr std::uint8_t kTelnetWill = 251;
inline constexpr std::uint8_t kTelnetSb = 250;
inline constexpr std::uint8_t kTelnetSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// COM-port commands as the client sends them; the server answers each with
// the command + 100.
inline constexpr std::uint8_t kComSetBaudRate = 1;
inline constexpr std::uint8_t kComSetDataSize = 2;
inline constexpr std::uint8_t kComSetParity = 3;
inline constexpr std::uint8_t kComSetStopSize = 4;
inline constexpr std::uint8_t kComSetControl = 5;
inline constexpr std::uint8_t kComPurgeData = 12;
inline constexpr std::uint8_t kComServerOffset = 100;

// Options agreed on one connection, a bit per option we know (others are
// always refused). We: what this side does; peer: what the server does.
struct TelnetOptions {
  std::uint8_t we = 0;
  std::uint8_t peer = 0;
};

// What one received byte amounts to.
struct TelnetEvent {
  enum class Kind : std::uint8_t {
    kNone,           // part of a command: nothing to hand on
    kData,           // a data byte of the line
    kAnswer,         // a negotiation to answer with the three bytes of answer
    kComPortReply,   // the server's answer to a COM-port command
    kComPortRefused  // the server will not do COM-port control
  };
  Kind kind = Kind::kNone;
  std::uint8_t byte = 0;  // kData
  std::array<std::uint8_t, 3> answer{};
  std::uint8_t command = 0;  // kComPortReply: the server's command code (client code + 100)
  std::array<std::uint8_t, 4> value{};
  std::uint8_t value_length = 0;
};

// Where the server's byte stream stands between two reads: a command may
// arrive in pieces, across the discard at connect and the reads of a reply.
struct TelnetParse {
  enum class State : std::uint8_t { kData, kCommand, kOption, kSub, kSubIac };
  State state = State::kData;
  std::uint8_t verb = 0;
  std::array<std::uint8_t, 6> sub{};  // option, command, up to four value bytes
  std::uint8_t sub_length = 0;
};

// Reads the server's byte stream one byte at a time, from where parse says
// the stream stands (a reader of its own starts in the data state).
class TelnetReader {
 public:
  explicit TelnetReader(TelnetOptions& options) noexcept : options_(options), parse_(own_) {}
  TelnetReader(TelnetOptions& options, TelnetParse& parse) noexcept : options_(options), parse_(parse) {}
  TelnetReader(const TelnetReader&) = delete;
  TelnetReader& operator=(const TelnetReader&) = delete;
  TelnetEvent Feed(std::uint8_t byte) noexcept;

 private:
  using State = TelnetParse::State;
  TelnetEvent Negotiate(std::uint8_t verb, std::uint8_t option) noexcept;
  TelnetEvent EndSubnegotiation() noexcept;
  TelnetOptions& options_;
  TelnetParse own_{};
  TelnetParse& parse_;
};

// The bytes with every IAC doubled; out must hold twice as many. Returns
// the number written.
std::size_t EscapeIac(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) noexcept;

// What the client sends at connect: its options (binary both ways, no
// go-ahead, COM-port control), then the line at baud_rate 8N1 without flow
// control, DTR and RTS off, and a purge of the server's buffers. The
// options it announces are recorded in options.
inline constexpr std::size_t kComPortSetupBytes = 96;
std::size_t BuildComPortSetup(std::int32_t baud_rate, TelnetOptions& options,
                              std::span<std::uint8_t, kComPortSetupBytes> out) noexcept;

// The server's confirmations of that setup. The open waits for the line's
// rate, data bits, parity, stop bits, flow control and the purge; DTR and
// RTS are confirmed only by servers whose line has modem controls (ser2net
// on a pseudo-terminal says nothing). Every confirmation that comes must
// carry what was asked. Answers to the same command (the three line
// controls) come in the order asked.
class ComPortConfirmations {
 public:
  enum class Outcome : std::uint8_t { kWaiting, kAllConfirmed, kRefused };
  explicit ComPortConfirmations(std::int32_t baud_rate) noexcept;
  // Takes one COM-port answer: kRefused when it answers a command of the
  // setup with another value than was asked (another rate, XON/XOFF for no
  // flow control, DTR on, one buffer purged of two); answers the setup does
  // not wait for (line and modem state notifications) change nothing.
  // kAllConfirmed once every awaited confirmation has come.
  Outcome Take(const TelnetEvent& reply) noexcept;
  [[nodiscard]] bool AllConfirmed() const noexcept;

 private:
  struct Awaited {
    std::uint8_t command;  // the server's code: client code + 100
    std::array<std::uint8_t, 4> value;
    std::uint8_t value_length;
    bool required;
    bool confirmed;
  };
  std::array<Awaited, 8> awaited_{};
};

}  // namespace toblix
