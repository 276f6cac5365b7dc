/*
 * Carries out console commands on a running ProtocolServer and returns their replies as text.
 * Execute splits a line into words and picks the command, and Card handles the commands that swap,
 * load or save the card. Two callbacks set in the constructor work beside the console: one lets
 * the lock log onto the card at the end of an operation, the other prints the wire log.
 * lock_mutex_ guards the lock's settings and out_mutex_ the stream; EndOperation takes the second
 * while holding the first, so code must not take them the other way round.
 */
#include "bench.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "atomic_file.h"
#include "fault_plan.h"
#include "lock.h"
#include "wire_log.h"

namespace toblix::sim {
namespace {

// Splits on white space with no quoting, so a file name with a blank in it becomes two words and
// fails the callers' word counts.
std::vector<std::string> Words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::optional<std::array<std::uint8_t, 4>> ParseUid(const std::string& text) {
  if (text.size() != 8) return std::nullopt;
  std::array<std::uint8_t, 4> uid{};
  for (std::size_t i = 0; i < 4; ++i) {
    unsigned value = 0;
    // sscanf alone would accept 4G as 4, or a leading blank, so the whole text is also checked for
    // hex digits. 04A1B2C3 gives the bytes 04, A1, B2, C3.
    if (std::sscanf(text.substr(2 * i, 2).c_str(), "%2x", &value) != 1 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return std::nullopt;
    uid[i] = static_cast<std::uint8_t>(value);
  }
  return uid;
}

std::string UidText(const std::array<std::uint8_t, 4>& uid) {
  std::array<char, 12> text{};
  std::snprintf(text.data(), text.size(), "%02X%02X%02X%02X", uid[0], uid[1], uid[2], uid[3]);
  return text.data();
}

std::string Ok(const std::string& text) {
  return "ok: " + text + "\n";
}
std::string Error(const std::string& text) {
  return "error: " + text + " (help lists the commands)\n";
}

}  // namespace

const char* const Bench::kHelp =
    "commands:\n"
    "  card none|1k|4k [UID]   take the card away, or present a new one (UID: 8 hex digits)\n"
    "  card load FILE          present the card of a raw dump (1024 or 4096 bytes)\n"
    "  card save FILE          write the card on the encoder as a raw dump\n"
    "  fault FAULT...          faults for the next requests: KIND[:ARG][@N][xCOUNT]\n"
    "  fault clear             drop every fault not yet fired\n"
    "  lock events N           log N events onto the next data-register card seen\n"
    "  log on|off              the wire log\n"
    "  status                  the card, the faults to come, the log, the lock\n"
    "  help                    this text\n"
    "  quit                    end the simulator (writing --save)\n";

Bench::Bench(ProtocolServer& server, std::ostream& out, LockSettings lock, std::array<std::uint8_t, 4> uid)
    : server_(server), out_(out), lock_(lock), uid_(uid) {
  // Both callbacks hold this, so the Bench must stay alive as long as the server may call them.
  server_.OnEndOperation([this](CardModel& card) { EndOperation(card); });
  server_.OnExchange([this](const Exchange& exchange) {
    if (log_) Print(ExchangeLines(exchange, std::chrono::system_clock::now()));
  });
}

void Bench::Print(const std::string& lines) {
  std::lock_guard guard(out_mutex_);
  out_ << lines << std::flush;
}

// The lock logs once per arming, onto the first data-register card it sees.
void Bench::EndOperation(CardModel& card) {
  std::lock_guard guard(lock_mutex_);
  if (lock_.events < 0) return;
  const int header = lock_.header ? *lock_.header : FindDataRegisterHeader(card);
  const auto events = SyntheticLockEvents(lock_.events);
  const LockRegister reg{lock_.code16, lock_.room, 0, 0};
  const int fit = header < 0 ? kLockNoDataRegister : LockLogEvents(card, header, reg, events);
  if (fit == kLockNoDataRegister) {
    if (!lock_told_) {
      Print(lock_.header ? "lock: block " + std::to_string(*lock_.header) +
                               " holds no data-register header yet; nothing logged\n"
                         : std::string("lock: the card holds no data-register header yet; nothing logged\n"));
    }
    // The lock stays armed here, so each later end of operation tries again, silently, until a
    // card with a header turns up.
    lock_told_ = true;
    return;
  }
  Print("lock: logged " + std::to_string(fit) + " events on the card (header block " +
        std::to_string(header) + ")\n");
  // One success disarms the lock until the next lock events command.
  lock_.events = -1;
}

std::string Bench::Card(std::string_view args) {
  const auto words = Words(args);
  if (words.empty()) return Error("card takes none, 1k, 4k, load FILE or save FILE");
  const std::string& what = words[0];
  if (what == "none" && words.size() == 1) {
    server_.InsertCard(std::nullopt);
    return Ok("the card is taken away");
  }
  if ((what == "1k" || what == "4k") && words.size() <= 2) {
    // A copy, so a UID given here applies to this card alone and uid_ stays the default.
    auto uid = uid_;
    if (words.size() == 2) {
      const auto given = ParseUid(words[1]);
      if (!given) return Error("UID '" + words[1] + "': expected 8 hex digits");
      uid = *given;
    }
    server_.InsertCard(CardModel(what == "4k" ? CardModel::Size::k4K : CardModel::Size::k1K, uid));
    return Ok("a new " + what + " card " + UidText(uid) + " is on the encoder");
  }
  if (what == "load" && words.size() == 2) {
    std::vector<std::uint8_t> bytes;
    // InsertCard comes after both checks, so an unreadable file or one of the wrong size leaves
    // the present card in place.
    if (const int error = ReadFileBounded(words[1], kLargestDump, bytes); error != 0) {
      return Error("cannot read " + words[1] + ": " + std::strerror(error) + "; the card stays as it was");
    }
    auto card = CardModel::FromDump(bytes);
    if (!card) return Error(words[1] + " holds " + std::to_string(bytes.size()) + " bytes, not 1024 or 4096");
    // Read before the move below, after which card's content can no longer be relied on.
    const auto uid = card->Uid();
    server_.InsertCard(std::move(card));
    return Ok("the card of " + words[1] + " (" + UidText(uid) + ") is on the encoder");
  }
  if (what == "save" && words.size() == 2) {
    // The memory is copied inside WithCard and written to disk after it returns, so the file work
    // does not happen within the server's call.
    const auto dump = server_.WithCard(
        [](CardModel* card) { return card != nullptr ? std::optional(card->Dump()) : std::nullopt; });
    if (!dump) return Error("there is no card on the encoder");
    if (WriteFileAtomically(words[1], *dump) != 0) return Error("cannot write " + words[1]);
    return Ok("the card is saved to " + words[1]);
  }
  return Error("card takes none, 1k [UID], 4k [UID], load FILE or save FILE");
}

std::string Bench::Status() {
  std::string text = "device: " + device_ + "\n";
  text += "card: " + server_.WithCard([](CardModel* card) {
    if (card == nullptr) return std::string("none");
    return std::string(card->size() == CardModel::Size::k4K ? "4k " : "1k ") + UidText(card->Uid());
  }) + "\n";
  text += "requests: " + std::to_string(server_.RequestCount()) + "\n";
  const auto pending = server_.PendingFaults();
  text += "faults to come:";
  if (pending.empty()) text += " none";
  // after is one less than the N of @N, which counts from 1: an after of 2 prints as @3.
  for (const auto& p : pending) text += " " + FaultPlanText({p.fault, p.after + 1, p.count});
  text += "\nlog: " + std::string(log_ ? "on" : "off") + "\n";
  // Taken once the server calls are done, so this method never calls into the server while holding
  // the mutex that EndOperation needs.
  std::lock_guard guard(lock_mutex_);
  text += "lock: " +
          (lock_.events < 0 ? std::string("off") : "logs " + std::to_string(lock_.events) + " events next") +
          "\n";
  return text;
}

std::string Bench::Execute(std::string_view line, bool& quit) {
  const auto words = Words(line);
  if (words.empty()) return {};
  const std::string& command = words[0];
  // Card gets the text after the command word: a line of card 1k passes on the 1k with its leading
  // blank. The first match of the command is the word itself, since only white space comes before
  // it.
  const std::string_view rest = line.substr(std::min(line.find(command) + command.size(), line.size()));
  if (command == "help" && words.size() == 1) return kHelp;
  if (command == "quit" && words.size() == 1) {
    quit = true;
    return Ok("quitting");
  }
  if (command == "status" && words.size() == 1) return Status();
  if (command == "card") return Card(rest);
  if (command == "log" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    log_ = words[1] == "on";
    return Ok("the wire log is " + words[1]);
  }
  if (command == "lock" && words.size() == 3 && words[1] == "events") {
    char* end = nullptr;
    const long events = std::strtol(words[2].c_str(), &end, 10);
    // The end test refuses 12a. A count of 0 is taken and still arms the lock, since only a
    // negative one means off.
    if (*end != '\0' || events < 0 || events > 1000) return Error("lock events takes 0 to 1000");
    std::lock_guard guard(lock_mutex_);
    lock_.events = static_cast<int>(events);
    lock_told_ = false;
    return Ok("the lock logs " + words[2] + " events onto the next data-register card");
  }
  if (command == "fault") {
    if (words.size() == 2 && words[1] == "clear") {
      server_.ClearFaults();
      return Ok("no faults to come");
    }
    if (words.size() < 2) return Error("fault takes KIND[:ARG][@N][xCOUNT] or clear");
    // All words are parsed before any fault is scheduled, so one bad word leaves the server's
    // faults untouched.
    std::vector<FaultPlan> plans;
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string why;
      const auto plan = ParseFaultPlan(words[i], why);
      if (!plan) return Error(why);
      plans.push_back(*plan);
    }
    std::string text;
    for (const auto& plan : plans) {
      server_.ScheduleFault(plan.fault, plan.nth, plan.count);
      text += (text.empty() ? "" : ", ") + FaultPlanText(plan);
    }
    return Ok("fault " + text);
  }
  return Error("unknown command '" + std::string(line) + "'");
}

}  // namespace toblix::sim
