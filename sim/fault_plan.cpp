/*
 * Turns fault texts such as delay:5000@1x2 into plans and plans back into text. One table,
 * kFaultKinds, drives it all: the parser looks up names, arguments and defaults there, and the
 * list of kinds in its error message, the plan texts and the help are built from its rows.
 * ParseFaultPlan cuts the count and the request number off the end of the text before it looks at
 * the name. On failure it returns nullopt and puts the reason in error; on success it leaves error
 * alone.
 */
#include "fault_plan.h"

#include <algorithm>
#include <charconv>

namespace toblix::sim {

// A row gives the name, the kind, the argument's label, its default value, the help and an
// example. A null label means the kind takes no argument, which the parser, FaultPlanText and
// FaultHelp all go by. The array size must equal the number of rows: a spare entry would have a
// null name, which the name lookup cannot compare.
const std::array<FaultKindName, 15> kFaultKinds{{
    {"no-reply", Fault::Kind::kNoReply, nullptr, 0, "swallow the request, answer nothing", "no-reply@2"},
    {"status", Fault::Kind::kStatus, "BYTE", 1, "refuse with this status byte, no payload", "status:4x3"},
    {"wrong-check", Fault::Kind::kWrongCheck, nullptr, 0, "the reply's check value off by one",
     "wrong-check"},
    {"bad-header", Fault::Kind::kBadHeader, nullptr, 0, "the reply's first header byte 0xFE", "bad-header@3"},
    {"noise", Fault::Kind::kNoise, "COUNT", 8, "this many noise bytes before the reply", "noise:20"},
    {"cut-reply", Fault::Kind::kCutReply, nullptr, 0, "the reply without its closing delimiter", "cut-reply"},
    {"lone-escape", Fault::Kind::kLoneEscape, nullptr, 0, "a lone escape byte before the closing delimiter",
     "lone-escape"},
    {"oversize", Fault::Kind::kOversize, nullptr, 0, "a reply of 300 payload bytes", "oversize"},
    {"delay", Fault::Kind::kDelay, "MS", 1000, "wait this many milliseconds, then answer", "delay:5000@1x2"},
    {"hang-up", Fault::Kind::kHangUp, nullptr, 0, "close the line instead of answering: the device goes",
     "hang-up@5"},
    {"payload", Fault::Kind::kPayload, "BYTES", 0, "a wrong payload: status 0 and this many zero bytes",
     "payload:3"},
    {"header-only", Fault::Kind::kHeaderOnly, nullptr, 0, "the header and its check value alone",
     "header-only"},
    {"wrong-xor", Fault::Kind::kWrongXor, "BYTE", 0xFF, "a card serial whose fifth byte is off by this XOR",
     "wrong-xor:1"},
    {"short-reply", Fault::Kind::kShortReply, "BYTES", 0,
     "the true reply cut to this many payload bytes, its length byte unchanged", "short-reply:9"},
    {"stray-tail", Fault::Kind::kStrayTail, nullptr, 0,
     "the end of an earlier reply, its closing delimiter included, before the reply", "stray-tail"},
}};

namespace {

// A whole number in decimal, or hexadecimal after 0x, within [low, high].
std::optional<int> Number(std::string_view text, int low, int high) {
  int base = 10;
  // A bare 0x is left as decimal and fails at the x; 0x10 gives 16.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The number must use up the whole text, so 12a is refused, and a value too big for int fails
  // through ec.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<FaultPlan> ParseFaultPlan(std::string_view text, std::string& error) {
  FaultPlan plan;
  // The tail first: xCOUNT, then @N, then :ARG.
  const auto cut = [&](char mark, int low, int high, int& out, const char* what) {
    const auto at = text.rfind(mark);
    // Without the mark the part keeps its default and nothing is cut.
    if (at == std::string_view::npos) return true;
    const std::string_view tail = text.substr(at + 1);
    // An x that is not followed by digits alone belongs to the name
    // (wrong-xor), and 0x... to the ARG.
    if (mark == 'x' && (tail.empty() || tail.find_first_not_of("0123456789") != std::string_view::npos ||
                        (at > 0 && text[at - 1] == '0' && (at < 2 || text[at - 2] == ':'))))
      return true;
    const auto value = Number(tail, low, high);
    if (!value) {
      error = std::string(what) + " '" + std::string(tail) + "' in '" + std::string(text) + "'";
      return false;
    }
    out = *value;
    text = text.substr(0, at);
    return true;
  };
  const std::string whole(text);
  // For delay:5000@1x2 the first cut takes 2 and leaves delay:5000@1, the second takes 1 and
  // leaves delay:5000. The other way round, @ would find 1x2 and fail as a number.
  if (!cut('x', 1, 1000000, plan.count, "bad count") || !cut('@', 1, 1000000, plan.nth, "bad request number"))
    return std::nullopt;
  std::string_view name = text;
  std::string_view arg;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    name = text.substr(0, colon);
    arg = text.substr(colon + 1);
  }
  for (const auto& kind : kFaultKinds) {
    if (name != kind.name) continue;
    plan.fault.kind = kind.kind;
    // The default stands when there is no argument or an empty one: delay with or without a bare
    // colon gives 1000.
    plan.fault.value = kind.default_arg;
    // A refusal is its status byte: none given is no fault to guess at.
    if (kind.kind == Fault::Kind::kStatus && arg.empty()) {
      error = "status needs its BYTE, such as status:4: '" + whole + "'";
      return std::nullopt;
    }
    if (!arg.empty()) {
      if (kind.arg == nullptr) {
        error = std::string(kind.name) + " takes no argument: '" + whole + "'";
        return std::nullopt;
      }
      const int high = kind.kind == Fault::Kind::kStatus || kind.kind == Fault::Kind::kWrongXor ? 255
                       : kind.kind == Fault::Kind::kDelay                                       ? 600000
                                                                                                : 4096;
      // A status of 0 is refused, since 0 is what the card model returns for success.
      const auto value = Number(arg, kind.kind == Fault::Kind::kStatus ? 1 : 0, high);
      if (!value) {
        error = "bad " + std::string(kind.arg) + " '" + std::string(arg) + "' in '" + whole + "'";
        return std::nullopt;
      }
      plan.fault.value = *value;
    }
    return plan;
  }
  // A fault with no kind before its @N or xCOUNT ("x2" typed apart from its
  // kind) is named whole.
  error = "unknown fault '" + (name.empty() ? whole : std::string(name)) + "' (kinds: ";
  for (std::size_t i = 0; i < kFaultKinds.size(); ++i)
    error += (i == 0 ? "" : ", ") + std::string(kFaultKinds[i].name);
  error += ")";
  return std::nullopt;
}

const char* FaultKindNameOf(Fault::Kind kind) {
  for (const auto& k : kFaultKinds) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

// Always writes the request number and the count, so the text of a parsed plan parses back to the
// same plan: status 4 with nth 2 and count 3 is status:4@2x3.
std::string FaultPlanText(const FaultPlan& plan) {
  std::string text = FaultKindNameOf(plan.fault.kind);
  for (const auto& k : kFaultKinds) {
    if (k.kind == plan.fault.kind && k.arg != nullptr) text += ":" + std::to_string(plan.fault.value);
  }
  return text + "@" + std::to_string(plan.nth) + "x" + std::to_string(plan.count);
}

std::string FaultHelp() {
  std::string help;
  for (const auto& k : kFaultKinds) {
    std::string form = std::string(k.name) + (k.arg != nullptr ? std::string(":") + k.arg : "");
    // Pads to 18 columns but never shortens, as a plain resize to 18 would cut a longer form.
    form.resize(std::max<std::size_t>(form.size(), 18), ' ');
    help += "  " + form + "  " + k.help + " (e.g. --fault " + k.example + ")\n";
  }
  return help;
}

}  // namespace toblix::sim
