/*
 * Turns tasks and their results into JSON and back, and runs a task inside the worker process. The
 * service sends what TaskWire builds and reads the reply with ResultOf; the worker uses TaskOf,
 * RunTask and ResultWire in between, so each pair must agree on names and keys. RunTask writes the
 * worker's port into the options, picks the command by the variant's type and turns its outcome
 * into a TaskResult. For some commands AfterWrite then asks the encoder for its version, when the
 * result code leaves open what failed.
 */
#include "tasks.h"

#include <algorithm>
#include <array>
#include <utility>

#include <toblix.h>

#include "port_check.h"

// The options as the channel carries them: every member by its own name. A
// member added to one of these structs must be added here too; the sizes
// below stop the build when a text or list is added (a flag may hide in
// padding: check the list by eye).
namespace toblix::cli {
// WITH_DEFAULT gives a key that is absent from the message its default value and raises no error.
// A member left out of these lists would therefore arrive as its default, unnoticed at run time. A
// key of the wrong type does throw, and TaskOf catches that.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(GuestOptions, port, card_number, block, diversify, key,
                                                code16, code24, date, time, level, rooms, ranges, no_room,
                                                allow_wrapped_room, list_mode, date_mode, second_date,
                                                second_time, date_bytes, mode_bits, option1, option0,
                                                type_byte)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ServiceOptions, port, card_number, block, diversify, key,
                                                code16, code24, date, time, level, type_byte, value, flag,
                                                room, allow_wrapped_room)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DataRegisterOptions, port, card_number, block, diversify, key,
                                                code16, code24, date, time, level, word22, half24)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(InstallOptions, port, key, code16, values, byte38, byte30,
                                                word28, clock_flag, options, date, time)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(IssueOptions, guest, service, datareg, install)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(FormatOptions, port, sector, system_key, card_key, diversify)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ReadOptions, port, block, key, diversify, desk)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(BlockOptions, port, block, key, data, trailer)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LinkOptions, port, bound)

namespace {
// Measured rather than written as numbers, since the size of a string or vector differs between
// standard libraries and build modes.
constexpr std::size_t kText = sizeof(std::string);
constexpr std::size_t kTexts = sizeof(std::vector<std::string>);
// Texts and flags only: a struct of n texts and some flags is n texts long
// and at most one text more.
template <typename T>
constexpr bool Holds(std::size_t texts, std::size_t lists = 0) {
  // With 32-byte strings, Holds<FormatOptions>(4) accepts sizes above 128 and up to 160 bytes. A
  // fifth text beside a flag goes past 160 and stops the build. The lower bound is strict, so a
  // struct with no flag at all fails too.
  return sizeof(T) > texts * kText + lists * kTexts && sizeof(T) <= (texts + 1) * kText + lists * kTexts;
}
// The sums for guest, service and data-register options below start from this same 9; the second
// number is what each has beyond it.
static_assert(Holds<CardOptions>(9), "CardOptions changed: carry the new member over the worker channel");
static_assert(Holds<GuestOptions>(9 + 7, 2),
              "GuestOptions changed: carry the new member over the worker channel");
static_assert(Holds<ServiceOptions>(9 + 3),
              "ServiceOptions changed: carry the new member over the worker channel");
static_assert(Holds<DataRegisterOptions>(9 + 2),
              "DataRegisterOptions changed: carry it over the worker channel");
static_assert(Holds<InstallOptions>(9, 1),
              "InstallOptions changed: carry the new member over the worker channel");
static_assert(Holds<FormatOptions>(4), "FormatOptions changed: carry the new member over the worker channel");
static_assert(Holds<ReadOptions>(3), "ReadOptions changed: carry the new member over the worker channel");
static_assert(Holds<BlockOptions>(4), "BlockOptions changed: carry the new member over the worker channel");
// Two texts and no flag, so the size is compared exactly; Holds would refuse it, as it wants more
// than the texts alone.
static_assert(sizeof(LinkOptions) == 2 * kText,
              "LinkOptions changed: carry the new member over the worker channel");
}  // namespace
}  // namespace toblix::cli

namespace toblix::bridge::workers {
namespace {

// These names travel on the channel as the task's name and are read in both directions. TaskOf
// looks here before it tries "format", "read", "link" and the rest, so a kind must not take one of
// those names. The count must match the entries: a larger one would leave null names for KindOf to
// compare.
constexpr std::array<std::pair<cli::CardKind, const char*>, 10> kKinds{{
    {cli::CardKind::kGuest, "guest"},
    {cli::CardKind::kClear, "clear"},
    {cli::CardKind::kCheckout, "checkout"},
    {cli::CardKind::kStop, "stop"},
    {cli::CardKind::kBlacklist, "blacklist"},
    {cli::CardKind::kCipher, "cipher"},
    {cli::CardKind::kDelete, "delete"},
    {cli::CardKind::kInstall, "install"},
    {cli::CardKind::kClock, "clock"},
    {cli::CardKind::kDataRegister, "datareg"},
}};

const char* KindText(cli::CardKind kind) {
  for (const auto& [k, name] : kKinds) {
    if (k == kind) return name;
  }
  // A kind missing from the table gets this name, which TaskOf does not know, so the worker would
  // answer such a task with status 2.
  return "card";
}

std::optional<cli::CardKind> KindOf(const std::string& text) {
  for (const auto& [k, name] : kKinds) {
    if (text == name) return k;
  }
  return std::nullopt;
}

// The port the worker talks to, into the options that name one.
void OnPort(Task& task, int port) {
  const std::string text = std::to_string(port);
  std::visit(
      [&](auto& t) {
        using T = std::decay_t<decltype(t)>;
        // Issue options hold four sets, each with its own port, so all four are filled whatever
        // the kind. A LinkTask is left alone on purpose: its empty port carries a meaning that
        // RunTask still has to see.
        if constexpr (std::is_same_v<T, IssueTask>) {
          t.options.guest.port = t.options.service.port = t.options.datareg.port = t.options.install.port =
              text;
        } else if constexpr (std::is_same_v<T, FormatTask> || std::is_same_v<T, ReadTask> ||
                             std::is_same_v<T, BlockTask>) {
          t.options.port = text;
        }
      },
      task);
}

TaskResult FromOutcome(const cli::Outcome& outcome, int port) {
  TaskResult result;
  result.status = outcome.status;
  // The report comes as JSON text; parsing it into ordered_json keeps its members in the order
  // they were written.
  result.report = Json::parse(outcome.report.Json());
  result.port = port;
  return result;
}

// The library gives one code for a failed exchange whatever failed, the card
// or the encoder: 212 any block write, 223 the serial read, 104 the trailer
// read and 105 the trailer write of a preparation. Asking the encoder for its
// version at once tells the two apart.
constexpr std::array<std::int32_t, 4> kAmbiguous{TOBLIX_BLOCK_WRITE_FAILED, TOBLIX_SERIAL_READ_FAILED,
                                                 TOBLIX_CARD_KEY_REFUSED, TOBLIX_TRAILER_WRITE_FAILED};

TaskResult AfterWrite(TaskResult result) {
  // value() throws on anything but an object, so such a report passes through unasked.
  if (!result.report.is_object()) return result;
  // A report without a result code reads as 0, which is none of the ambiguous codes.
  const auto code = result.report.value("result", std::int32_t{0});
  if (std::find(kAmbiguous.begin(), kAmbiguous.end(), code) != kAmbiguous.end()) {
    // The first reply: one that came garbled says the line was disturbed, even if a second came sound.
    result.version_after_write = cli::CheckEncoder(result.port).first_code;
  }
  return result;
}

}  // namespace

std::string TaskName(const Task& task) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CheckTask>) return "check";
        if constexpr (std::is_same_v<T, IssueTask>) return KindText(t.kind);
        if constexpr (std::is_same_v<T, FormatTask>) return "format";
        // The name also carries the task's flag: events and write are not sent as keys of their
        // own, and TaskOf sets them from the name. Changing a name here means changing it there.
        if constexpr (std::is_same_v<T, ReadTask>) return t.events ? "events" : "read";
        if constexpr (std::is_same_v<T, BlockTask>) return t.write ? "block write" : "block read";
        if constexpr (std::is_same_v<T, LinkTask>) return "link";
      },
      task);
}

Wire TaskWire(const Task& task) {
  Wire wire{{"task", TaskName(task)}};
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        // CheckTask has no options member, so this line must be dropped at compile time for it,
        // not merely skipped.
        if constexpr (!std::is_same_v<T, CheckTask>) wire["options"] = t.options;
      },
      task);
  return wire;
}

// Gives nullopt for an unknown name, a missing key or a value of the wrong type: at() and get()
// throw, and the catch below takes them all to the same return.
std::optional<Task> TaskOf(const Wire& wire) {
  try {
    const std::string name = wire.at("task").get<std::string>();
    // Answered before the options are looked up, because a check sends none and at() would throw.
    if (name == "check") return Task{CheckTask{}};
    const Wire& options = wire.at("options");
    if (const auto kind = KindOf(name)) return Task{IssueTask{*kind, options.get<cli::IssueOptions>()}};
    if (name == "format") return Task{FormatTask{options.get<cli::FormatOptions>()}};
    if (name == "read" || name == "events")
      return Task{ReadTask{options.get<cli::ReadOptions>(), name == "events"}};
    if (name == "block read" || name == "block write") {
      return Task{BlockTask{options.get<cli::BlockOptions>(), name == "block write"}};
    }
    if (name == "link") return Task{LinkTask{options.get<cli::LinkOptions>()}};
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

Wire ResultWire(const TaskResult& r) {
  // The report goes as text inside the message, since Wire sorts the keys of its objects and would
  // lose the report's order if it were nested.
  Wire wire{{"status", r.status},     {"report", r.report.dump()}, {"usage", r.usage},  {"port", r.port},
            {"answered", r.answered}, {"version", r.version},      {"device", r.device}};
  // Left out when the version was not asked, so ResultOf can tell that from a code of 0.
  if (r.version_after_write) wire["version_after_write"] = *r.version_after_write;
  return wire;
}

// Every key but version_after_write is required. A reply lacking one gives nullopt, which
// Worker::Run treats like a worker that died during the operation.
std::optional<TaskResult> ResultOf(const Wire& wire) {
  try {
    TaskResult r;
    r.status = wire.at("status").get<int>();
    r.report = Json::parse(wire.at("report").get<std::string>());
    r.usage = wire.at("usage").get<std::string>();
    r.port = wire.at("port").get<int>();
    r.answered = wire.at("answered").get<bool>();
    r.version = wire.at("version").get<std::string>();
    r.device = wire.at("device").get<std::string>();
    if (wire.contains("version_after_write"))
      r.version_after_write = wire["version_after_write"].get<std::int32_t>();
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// task is a copy because the port is written into it. port is the caller's own variable: a link
// that succeeds changes it, and RunWorker uses the new value for the tasks that follow.
TaskResult RunTask(Task task, int& port) {
  OnPort(task, port);
  try {
    return std::visit(
        [&](auto& t) -> TaskResult {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, CheckTask>) {
            const cli::EncoderCheck check = cli::CheckEncoder(port);
            cli::Report report("encoder");
            if (!check.Answered()) cli::ReportNoEncoder(check, report);
            TaskResult result = FromOutcome({std::move(report), check.Answered() ? 0 : 1}, port);
            result.answered = check.Answered();
            result.version = check.version;
            result.device = check.mapping.Mapped() ? check.mapping.device : "";
            return result;
          } else if constexpr (std::is_same_v<T, IssueTask>) {
            // The version is asked before the result is returned, so no other task of this worker
            // can come between the failure and the question.
            return AfterWrite(FromOutcome(cli::RunIssue(t.kind, t.options), port));
          } else if constexpr (std::is_same_v<T, FormatTask>) {
            return AfterWrite(FromOutcome(cli::RunFormat(t.options), port));
          } else if constexpr (std::is_same_v<T, ReadTask>) {
            return AfterWrite(
                FromOutcome(t.events ? cli::RunRecords(t.options) : cli::RunRead(t.options), port));
          } else if constexpr (std::is_same_v<T, BlockTask>) {
            // A block read skips AfterWrite, so its result never holds a version_after_write.
            if (!t.write) return FromOutcome(cli::RunBlockRead(t.options), port);
            return AfterWrite(FromOutcome(cli::RunBlockWrite(t.options), port));
          } else {
            // Without a port the encoder's own is probed alone; a scan keeps what it found.
            if (t.options.port.empty()) {
              t.options.port = std::to_string(port);
              t.options.bound.clear();
            }
            // With an empty port and the worker on port 3, the link runs with "3" and no bound. A
            // port given by the service is used as it came, together with its bound.
            cli::Outcome outcome = cli::RunLink(t.options);
            TaskResult result = FromOutcome(outcome, port);
            // Only a successful link moves the worker, and a report that names no port leaves it
            // where it was. The result's port is set again afterwards, because FromOutcome filled
            // in the old one.
            if (outcome.status == 0) port = result.report.value("port", port);
            result.port = port;
            return result;
          }
        },
        task);
  } catch (const cli::UsageError& e) {
    // A refused option gives status 2 with the message in usage and a null report, so the caller
    // gets an answer and the worker goes on to its next task.
    TaskResult result;
    result.status = 2;
    result.usage = e.what();
    result.port = port;
    return result;
  }
}

}  // namespace toblix::bridge::workers
