#include "ports/telnet.h"

#include <algorithm>

namespace toblix {
namespace {

// The options this side knows: whether it does one itself when asked (we)
// and whether it lets the server do it (peer). Echo is refused both ways:
// an echoing server would hand every request back as a reply.
struct OptionRule {
  std::uint8_t option;
  std::uint8_t bit;
  bool we;
  bool peer;
};
constexpr std::array<OptionRule, 4> kOptionRules{{
    {kOptionBinary, 1U << 0, true, true},
    {kOptionEcho, 1U << 1, false, false},
    {kOptionSuppressGoAhead, 1U << 2, true, true},
    {kOptionComPort, 1U << 3, true, false},
}};

const OptionRule* RuleOf(std::uint8_t option) noexcept {
  const auto* rule = std::find_if(kOptionRules.begin(), kOptionRules.end(),
                                  [option](const OptionRule& r) { return r.option == option; });
  return rule == kOptionRules.end() ? nullptr : rule;
}

TelnetEvent Answer(std::uint8_t verb, std::uint8_t option) noexcept {
  TelnetEvent event;
  event.kind = TelnetEvent::Kind::kAnswer;
  event.answer = {kTelnetIac, verb, option};
  return event;
}

// Parity 1 is none, stop size 1 is one stop bit; control 1 is no flow
// control, 9 DTR off, 12 RTS off; purge 3 clears both of the server's buffers.
constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kOneStopBit = 1;
constexpr std::uint8_t kDataBits = 8;
constexpr std::array<std::uint8_t, 3> kControls{1, 9, 12};
constexpr std::uint8_t kPurgeBoth = 3;

class SetupWriter {
 public:
  explicit SetupWriter(std::span<std::uint8_t> out) noexcept : out_(out) {}
  void Put(std::uint8_t byte) noexcept {
    if (count_ < out_.size()) out_[count_++] = byte;
  }
  void Option(std::uint8_t verb, std::uint8_t option) noexcept {
    Put(kTelnetIac);
    Put(verb);
    Put(option);
  }
  void Command(std::uint8_t command, std::span<const std::uint8_t> value) noexcept {
    Put(kTelnetIac);
    Put(kTelnetSb);
    Put(kOptionComPort);
    Put(command);
    for (std::uint8_t byte : value) {
      Put(byte);
      if (byte == kTelnetIac) Put(byte);
    }
    Put(kTelnetIac);
    Put(kTelnetSe);
  }
  [[nodiscard]] std::size_t Count() const noexcept { return count_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t count_ = 0;
};

}  // namespace

TelnetEvent TelnetReader::Feed(std::uint8_t byte) noexcept {
  switch (parse_.state) {
    case State::kData:
      if (byte == kTelnetIac) {
        parse_.state = State::kCommand;
        return {};
      }
      return {TelnetEvent::Kind::kData, byte};
    case State::kCommand:
      if (byte == kTelnetIac) {  // a doubled IAC is one data byte 0xFF
        parse_.state = State::kData;
        return {TelnetEvent::Kind::kData, byte};
      }
      if (byte >= kTelnetWill && byte <= kTelnetDont) {
        parse_.verb = byte;
        parse_.state = State::kOption;
        return {};
      }
      if (byte == kTelnetSb) {
        parse_.sub_length = 0;
        parse_.state = State::kSub;
        return {};
      }
      parse_.state = State::kData;  // NOP, go-ahead, break and the like carry nothing for the line
      return {};
    case State::kOption: parse_.state = State::kData; return Negotiate(parse_.verb, byte);
    case State::kSub:
      if (byte == kTelnetIac) {
        parse_.state = State::kSubIac;
      } else if (parse_.sub_length < parse_.sub.size()) {
        parse_.sub[parse_.sub_length++] = byte;
      }
      return {};
    case State::kSubIac:
      if (byte == kTelnetIac) {  // a doubled IAC inside the subnegotiation
        if (parse_.sub_length < parse_.sub.size()) parse_.sub[parse_.sub_length++] = byte;
        parse_.state = State::kSub;
        return {};
      }
      if (byte == kTelnetSe) {
        parse_.state = State::kData;
        return EndSubnegotiation();
      }
      // Any other command ends a broken subnegotiation and counts as itself.
      parse_.state = State::kCommand;
      return Feed(byte);
  }
  return {};
}

TelnetEvent TelnetReader::Negotiate(std::uint8_t verb, std::uint8_t option) noexcept {
  const OptionRule* rule = RuleOf(option);
  const std::uint8_t bit = rule != nullptr ? rule->bit : 0;
  switch (verb) {
    case kTelnetDo:                             // the server asks this side to do the option
      if ((options_.we & bit) != 0) return {};  // already agreed: an acknowledgement
      if (rule != nullptr && rule->we) {
        options_.we |= bit;
        return Answer(kTelnetWill, option);
      }
      return Answer(kTelnetWont, option);
    case kTelnetDont:
      if ((options_.we & bit) == 0) return {};
      options_.we &= static_cast<std::uint8_t>(~bit);
      if (option == kOptionComPort) {
        TelnetEvent refused = Answer(kTelnetWont, option);
        refused.kind = TelnetEvent::Kind::kComPortRefused;
        return refused;
      }
      return Answer(kTelnetWont, option);
    case kTelnetWill:  // the server offers to do the option
      if ((options_.peer & bit) != 0) return {};
      if (rule != nullptr && rule->peer) {
        options_.peer |= bit;
        return Answer(kTelnetDo, option);
      }
      return Answer(kTelnetDont, option);
    default:  // WONT
      if ((options_.peer & bit) == 0) return {};
      options_.peer &= static_cast<std::uint8_t>(~bit);
      return Answer(kTelnetDont, option);
  }
}

TelnetEvent TelnetReader::EndSubnegotiation() noexcept {
  if (parse_.sub_length < 2 || parse_.sub[0] != kOptionComPort) return {};
  TelnetEvent event;
  event.kind = TelnetEvent::Kind::kComPortReply;
  event.command = parse_.sub[1];
  event.value_length = static_cast<std::uint8_t>(parse_.sub_length - 2);
  std::copy_n(parse_.sub.begin() + 2, event.value_length, event.value.begin());
  return event;
}

std::size_t EscapeIac(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) noexcept {
  std::size_t count = 0;
  for (std::uint8_t byte : bytes) {
    if (count + 2 > out.size()) break;
    out[count++] = byte;
    if (byte == kTelnetIac) out[count++] = byte;
  }
  return count;
}

std::size_t BuildComPortSetup(std::int32_t baud_rate, TelnetOptions& options,
                              std::span<std::uint8_t, kComPortSetupBytes> out) noexcept {
  SetupWriter writer(out);
  options = {};
  for (const OptionRule& rule : kOptionRules) {
    if (rule.we) {
      writer.Option(kTelnetWill, rule.option);
      options.we |= rule.bit;
    }
    if (rule.peer) {
      writer.Option(kTelnetDo, rule.option);
      options.peer |= rule.bit;
    }
  }
  const auto baud = static_cast<std::uint32_t>(baud_rate);
  const std::array<std::uint8_t, 4> speed{
      static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
      static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
  writer.Command(kComSetBaudRate, speed);
  writer.Command(kComSetDataSize, std::array{kDataBits});
  writer.Command(kComSetParity, std::array{kParityNone});
  writer.Command(kComSetStopSize, std::array{kOneStopBit});
  for (std::uint8_t control : kControls) writer.Command(kComSetControl, std::array{control});
  writer.Command(kComPurgeData, std::array{kPurgeBoth});
  return writer.Count();
}

ComPortConfirmations::ComPortConfirmations(std::int32_t baud_rate) noexcept {
  const auto baud = static_cast<std::uint32_t>(baud_rate);
  const auto one = [](std::uint8_t command, std::uint8_t value, bool required = true) {
    return Awaited{static_cast<std::uint8_t>(kComServerOffset + command), {value, 0, 0, 0}, 1, required, false};
  };
  awaited_ = {{
      {kComServerOffset + kComSetBaudRate,
       {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
        static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)},
       4,
       true,
       false},
      one(kComSetDataSize, kDataBits),
      one(kComSetParity, kParityNone),
      one(kComSetStopSize, kOneStopBit),
      one(kComSetControl, kControls[0]),
      one(kComSetControl, kControls[1], false),
      one(kComSetControl, kControls[2], false),
      one(kComPurgeData, kPurgeBoth),
  }};
}

ComPortConfirmations::Outcome ComPortConfirmations::Take(const TelnetEvent& reply) noexcept {
  if (reply.kind != TelnetEvent::Kind::kComPortReply) return Outcome::kWaiting;
  auto* next = std::find_if(awaited_.begin(), awaited_.end(),
                            [&](const Awaited& a) { return !a.confirmed && a.command == reply.command; });
  if (next == awaited_.end()) return AllConfirmed() ? Outcome::kAllConfirmed : Outcome::kWaiting;
  if (reply.value_length != next->value_length ||
      !std::equal(next->value.begin(), next->value.begin() + next->value_length, reply.value.begin())) {
    return Outcome::kRefused;
  }
  next->confirmed = true;
  return AllConfirmed() ? Outcome::kAllConfirmed : Outcome::kWaiting;
}

bool ComPortConfirmations::AllConfirmed() const noexcept {
  return std::all_of(awaited_.begin(), awaited_.end(), [](const Awaited& a) { return a.confirmed || !a.required; });
}

}  // namespace toblix
