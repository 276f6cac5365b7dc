#include "commands.h"

#include <toblix.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "card_reader.h"
#include "forms.h"
#include "listing.h"
#include "port_check.h"

namespace toblix::cli {
namespace {

// Anything but TOBLIX_OK becomes 1, positive codes included, so a code with a meaning of its own
// still ends the command as a failure.
int StatusOf(std::int32_t code) {
  return code == TOBLIX_OK ? 0 : 1;
}

// Callers add these fields before they contact the encoder, so a report that ends in a missing
// encoder still shows the request. with_level is false for the delete card, whose library call
// takes no level.
void CardFields(Report& report, const CardCall& card, bool with_level = true) {
  report.Field("port", "port", static_cast<std::int64_t>(card.port));
  // The detour through uint32_t keeps a number with its top bit set positive: bits FFFFFFFF show
  // as 4294967295, where widening a signed value directly would show -1.
  report.Field("card_number", "card number",
               static_cast<std::int64_t>(static_cast<std::uint32_t>(card.card_number)));
  report.Field("block", "first block", static_cast<std::int64_t>(card.block));
  report.Field("diversify", "diversified key", card.diversify != 0);
  report.Field("date", "date", card.date);
  report.Field("time", "time", card.time);
  if (with_level) report.Field("level", "level", static_cast<std::int64_t>(card.level));
}

const char* KindTitle(CardKind kind) {
  switch (kind) {
    case CardKind::kClear: return "Clear card";
    case CardKind::kCheckout: return "Checkout card";
    case CardKind::kStop: return "Stop card";
    case CardKind::kBlacklist: return "Blacklist card";
    case CardKind::kCipher: return "Cipher card";
    case CardKind::kDelete: return "Delete card";
    case CardKind::kClock: return "Clock card";
    default: return "Card";
  }
}

// The word completes the report name, as in "issue stop". The switch lists every kind and has no
// default, so a compiler that warns about unhandled enumerators points here when a kind is added.
const char* KindName(CardKind kind) {
  switch (kind) {
    case CardKind::kGuest: return "guest";
    case CardKind::kClear: return "clear";
    case CardKind::kCheckout: return "checkout";
    case CardKind::kStop: return "stop";
    case CardKind::kBlacklist: return "blacklist";
    case CardKind::kCipher: return "cipher";
    case CardKind::kDelete: return "delete";
    case CardKind::kInstall: return "install";
    case CardKind::kClock: return "clock";
    case CardKind::kDataRegister: return "datareg";
  }
  return "";
}

Outcome IssueGuest(const GuestOptions& options) {
  const KeyCardCall call = PrepareGuest(options);
  const CardCall& c = call.card;
  Report report("issue guest");
  report.Heading("Guest key card");
  CardFields(report, c);
  report.Field("list_mode", "list mode", static_cast<std::int64_t>(call.list_mode));
  report.Field("rooms", "room records", call.rooms);
  report.Field("date_mode", "date mode", static_cast<std::int64_t>(call.date_mode));
  // On failure EncoderAnswers has already put the reason in the report, so it goes out with status
  // 1 and without Finish: there is no card result to describe.
  if (!EncoderAnswers(c.port, report)) return {std::move(report), 1};
  // The arguments are matched by position and neighbours share a type, so a swap compiles without
  // a word. Note that option1 goes before option0. The c_str() pointers borrow from call, which
  // lives until the function returns.
  const std::int32_t code = KeyCard(
      c.port, c.card_number, c.block, c.diversify, c.key.c_str(), c.code16.c_str(), 0, c.code24.c_str(),
      call.rooms.c_str(), call.second_date.c_str(), call.second_time.c_str(), c.date.c_str(), c.time.c_str(),
      c.level, call.mode_bits, call.list_mode, call.record_count, call.date_mode, call.date_bytes[0],
      call.date_bytes[1], call.date_bytes[2], call.option1, call.option0, 0, call.type_byte);
  return Finish(std::move(report), code, ResultSource::kLibrary);
}

// Serves seven kinds with one preparation and one set of common fields; the switch then adds the
// fields peculiar to a kind and picks its library function.
Outcome IssueService(CardKind kind, const ServiceOptions& options) {
  static constexpr std::array<std::pair<CardKind, ServiceKind>, 7> kKinds{{
      {CardKind::kClear, ServiceKind::kClear},
      {CardKind::kCheckout, ServiceKind::kCheckout},
      {CardKind::kStop, ServiceKind::kStop},
      {CardKind::kBlacklist, ServiceKind::kBlacklist},
      {CardKind::kCipher, ServiceKind::kCipher},
      {CardKind::kDelete, ServiceKind::kDelete},
      {CardKind::kClock, ServiceKind::kClock},
  }};
  // A kind without a row in the table would keep kClear and be prepared as a clear card, so a new
  // service kind needs a row there as well as a case in the switch below.
  ServiceKind service = ServiceKind::kClear;
  for (const auto& [card, s] : kKinds) {
    if (card == kind) service = s;
  }
  const ServiceCall call = PrepareService(service, options);
  const CardCall& c = call.card;
  Report report(std::string("issue ") + KindName(kind));
  report.Heading(KindTitle(kind));
  CardFields(report, c, kind != CardKind::kDelete);
  if (!EncoderAnswers(c.port, report)) return {std::move(report), 1};
  const char* key = c.key.c_str();
  const char* code16 = c.code16.c_str();
  const char* code24 = c.code24.c_str();
  // Stays TOBLIX_OK unless a case overwrites it, and Finish turns that into status 0, so a kind
  // routed here needs a case that assigns the code.
  std::int32_t code = TOBLIX_OK;
  switch (kind) {
    case CardKind::kClear:
    case CardKind::kCheckout: {
      report.Field("type_byte", "type byte", static_cast<std::int64_t>(call.type_byte));
      // One argument list serves both calls because ClearCard and CheckoutCard have the same
      // signature, which the conditional expression also depends on.
      const auto issue = kind == CardKind::kClear ? &ClearCard : &CheckoutCard;
      code = issue(c.port, c.card_number, c.block, c.diversify, key, code16, 0, code24, c.date.c_str(),
                   c.time.c_str(), c.level, 0, call.type_byte);
      break;
    }
    case CardKind::kStop:
      report.Field("value", "value", call.value);
      code = StopCard(c.port, c.card_number, c.block, c.diversify, key, code16, 0, code24, c.date.c_str(),
                      c.time.c_str(), c.level, 0, static_cast<std::int32_t>(call.value));
      break;
    case CardKind::kBlacklist:
      report.Field("value", "value", call.value);
      report.Field("flag", "flag", call.flag != 0);
      // The report shows the value as prepared, while the library gets its low 32 bits: 4294967295
      // passes as -1, the same bit pattern.
      code = BlacklistCard(c.port, c.card_number, c.block, c.diversify, key, code16, 0, code24,
                           c.date.c_str(), c.time.c_str(), c.level, 0,
                           static_cast<std::int32_t>(static_cast<std::uint32_t>(call.value)), call.flag);
      break;
    case CardKind::kCipher:
      report.Field("room", "room record", call.room);
      code = CipherCard(c.port, c.card_number, c.block, c.diversify, key, code16, 0, code24,
                        call.room.c_str(), c.date.c_str(), c.time.c_str(), c.level);
      break;
    case CardKind::kDelete:
      // DelCard takes neither code24 nor a level, which is why the level was left out of the
      // report above.
      code = DelCard(c.port, c.card_number, c.block, c.diversify, key, code16, 0, c.date.c_str(),
                     c.time.c_str());
      break;
    case CardKind::kClock:
      code = ClockCard(c.port, c.card_number, c.block, c.diversify, key, code16, 0, code24, c.date.c_str(),
                       c.time.c_str(), c.level, 0);
      break;
    default: break;
  }
  return Finish(std::move(report), code, ResultSource::kLibrary);
}

// Lists its fields itself instead of using CardFields, as this card gets no date or time.
Outcome IssueDataRegister(const DataRegisterOptions& options) {
  const DataRegisterCall call = PrepareDataRegister(options);
  const CardCall& c = call.card;
  Report report("issue datareg");
  report.Heading("Data-register card");
  report.Field("port", "port", static_cast<std::int64_t>(c.port));
  report.Field("card_number", "card number",
               static_cast<std::int64_t>(static_cast<std::uint32_t>(c.card_number)));
  report.Field("block", "first block", static_cast<std::int64_t>(c.block));
  // The register sits two blocks after the header, cut to one byte: first block 4 gives 6, and 254
  // gives 256 & 0xFF = 0.
  report.Field("register_block", "register block", static_cast<std::int64_t>((c.block + 2) & 0xFF));
  report.Field("level", "level", static_cast<std::int64_t>(c.level));
  if (!EncoderAnswers(c.port, report)) return {std::move(report), 1};
  // The two null pointers stand where CheckoutCard takes its date and time texts.
  const std::int32_t code =
      FormatDataRegister(c.port, c.card_number, c.block, c.diversify, c.key.c_str(), c.code16.c_str(), 0,
                         c.code24.c_str(), nullptr, nullptr, c.level, 0, call.word22, call.half24, 0, 0);
  return Finish(std::move(report), code, ResultSource::kLibrary);
}

// Works from an InstallCall with its own port and key. No first block or card number is reported,
// because the blocks are fixed at 60 to 62.
Outcome IssueInstall(const InstallOptions& options) {
  const InstallCall call = PrepareInstall(options);
  Report report("issue install");
  report.Heading("Installation card (blocks 60-62, written with the transport key)");
  report.Field("port", "port", static_cast<std::int64_t>(call.port));
  report.Field("date", "date", call.date);
  report.Field("time", "time", call.time);
  if (!EncoderAnswers(call.port, report)) return {std::move(report), 1};
  const auto& v = call.values;
  // The card order of the eight values is arguments 7, 8, 9, 10, 14, 11, 12, 13.
  const std::int32_t code = InstallationCard(
      call.port, call.byte38, call.clock_flag, call.key.c_str(), call.code16.c_str(), 0, v[0].c_str(),
      v[1].c_str(), v[2].c_str(), v[3].c_str(), v[5].c_str(), v[6].c_str(), v[7].c_str(), v[4].c_str(),
      call.date.c_str(), call.time.c_str(), 0, 0, 0, call.byte30, call.word28, call.option22, call.option23,
      call.option24, 0, call.option26, 0, 0, call.option29, call.option30, 0, call.option32, 0, 0);
  return Finish(std::move(report), code, ResultSource::kEncoderStatus);
}

}  // namespace

// The encoder answered before the card call, so a 212, 104 or 223 most
// often has one cause, which the result says besides the code.
Outcome Finish(Report report, std::int32_t code, ResultSource source) {
  // The report came in by value, so callers hand theirs over with std::move and must not use it
  // afterwards. An empty hint means there is no likely cause to name, and then no note is added.
  if (const std::string hint = CardFailureHint(code); !hint.empty()) report.Note(hint);
  report.Result(code, source);
  return {std::move(report), StatusOf(code)};
}

// Leaves the report untouched when the encoder answers. Otherwise it adds the reason, and the
// caller is left to return the report with status 1.
bool EncoderAnswers(int port, Report& report) {
  const EncoderCheck check = CheckEncoder(port);
  if (check.Answered()) return true;
  ReportNoEncoder(check, report);
  return false;
}

// Has two ways to an answer: one exchange with a named port, or LinkEncoder's scan, which starts
// at the named port or at 1. Giving --bound selects the scan even when a port is known.
Outcome RunLink(const LinkOptions& options) {
  const char* fallback = std::getenv("TOBLIX_PORT");
  // getenv gives null for an unset variable, and a variable set to nothing counts as unset too;
  // without --port, both lead to a scan from port 1.
  const bool has_port = !options.port.empty() || (fallback != nullptr && *fallback != '\0');
  const int first = has_port ? RequirePort(options.port) : 1;
  Report report("link");
  // A port of its own is the only port touched, unless a bound asks for a scan.
  if (has_port && options.bound.empty()) {
    const EncoderCheck check = CheckEncoder(first);
    if (!check.Answered()) {
      ReportNoEncoder(check, report);
      return {std::move(report), 1};
    }
    report.Heading("Encoder found");
    report.Field("port", "port", static_cast<std::int64_t>(first));
    report.Field("encoder_version", "encoder version", check.version);
    return {std::move(report), 0};
  }
  // The default goes through the same parsing as a typed bound. The bound itself is excluded, so
  // 17 covers ports 1 to 16.
  const std::string bound_text = options.bound.empty() ? "17" : options.bound;
  const int bound = static_cast<int>(Require("--bound", bound_text, ParseNumber(bound_text, 0, 256)));
  std::array<char, 16> version{};
  const std::int32_t found = LinkEncoder(bound, 0, 0, first, 0, 0, 0, version.data(), 0, 0);
  // LinkEncoder returns the port number where the encoder was found; ports start at 1, so a
  // smaller number means that none was.
  if (found < 1) {
    // std::max keeps the range readable for small bounds: 17 gives "1 to 16", while 0 and 1 give
    // "1 to 1".
    report.Note("probed port " + std::to_string(first) + ", then ports 1 to " +
                std::to_string(std::max(bound - 1, 1)));
    report.Note("toblix ports lists what each port number maps to");
    report.Result(found);
    return {std::move(report), 1};
  }
  report.Heading("Encoder found");
  report.Field("port", "port", static_cast<std::int64_t>(found));
  report.Field("encoder_version", "encoder version", std::string(version.data()));
  return {std::move(report), 0};
}

Outcome RunVersion(const VersionOptions& options) {
  Report report("version");
  std::array<char, 32> library{};
  GetDllVersion(library.data());
  report.Field("library_version", "library version", std::string(library.data()));
  // An empty option ends the command here without a look at TOBLIX_PORT, so the encoder is
  // contacted only when --port is given.
  if (options.port.empty()) return {std::move(report), 0};
  const int port = RequirePort(options.port);
  // The check is the version request itself.
  const EncoderCheck check = CheckEncoder(port);
  if (!check.Answered()) {
    ReportNoEncoder(check, report);
    return {std::move(report), 1};
  }
  report.Field("port", "port", static_cast<std::int64_t>(port));
  // An encoder can answer with a failure code; the version is then left out, and Finish reports
  // the code with status 1.
  if (check.code == TOBLIX_OK) report.Field("encoder_version", "encoder version", check.version);
  return Finish(std::move(report), check.code, ResultSource::kDeviceStatus);
}

// IssueOptions carries four option sets, and just the one that belongs to kind is read. The
// default branch takes the seven service kinds.
Outcome RunIssue(CardKind kind, const IssueOptions& options) {
  switch (kind) {
    case CardKind::kGuest: return IssueGuest(options.guest);
    case CardKind::kDataRegister: return IssueDataRegister(options.datareg);
    case CardKind::kInstall: return IssueInstall(options.install);
    default: return IssueService(kind, options.service);
  }
}

// Checks port, sector, system key and card key in that order, so with several bad values the first
// of these is the one reported.
Outcome RunFormat(const FormatOptions& options) {
  const int port = RequirePort(options.port);
  const int sector = Require("--sector", options.sector, ParseSector(options.sector));
  const std::string system_key = Require("--system-key", options.system_key, ParseKey(options.system_key));
  const std::string card_key = Require("--card-key", options.card_key, ParseKey(options.card_key));
  Report report("format");
  report.Heading("Prepare a new card: the system key becomes key A of sector " + std::to_string(sector));
  report.Field("port", "port", static_cast<std::int64_t>(port));
  report.Field("sector", "sector", static_cast<std::int64_t>(sector));
  report.Field("trailer", "trailer block", static_cast<std::int64_t>(TrailerOf(sector)));
  report.Field("diversify", "diversified key", options.diversify);
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  // FormatNewCard takes the port last, unlike the issue calls above, and the new key before the
  // key that opens the card now; both keys are plain texts, so a swap would compile.
  const std::int32_t code = FormatNewCard(0, 0, options.diversify ? 1 : 0, 0, system_key.c_str(),
                                          card_key.c_str(), 0, sector, 0, port);
  return Finish(std::move(report), code, ResultSource::kLibrary);
}

Outcome RunRead(const ReadOptions& options) {
  const int port = RequirePort(options.port);
  const int block = Require("--block", options.block, ParseBlock(options.block));
  const std::string key = Require("--key", options.key, ParseKey(options.key));
  Report report("read");
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  const CardReading reading = ReadCard(block, key, options.diversify);
  if (reading.card) {
    DescribeCard(*reading.card, report, options.desk);
    report.Result(TOBLIX_OK);
    return {std::move(report), 0};
  }
  if (reading.not_prepared) {
    report.Note("block " + std::to_string(reading.failed_block) +
                " does not open with the key: prepare the card first (toblix format), or give the key its "
                "sector opens with");
  } else if (reading.failed_block >= 0) {
    report.Note("reading block " + std::to_string(reading.failed_block) + " failed");
  }
  return Finish(std::move(report), reading.code, ResultSource::kEncoderStatus);
}

Outcome RunRecords(const ReadOptions& options) {
  const int port = RequirePort(options.port);
  const int block = Require("--block", options.block, ParseBlock(options.block));
  const std::string key = Require("--key", options.key, ParseKey(options.key));
  Report report("records");
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  std::int32_t info_word = 0, count = 0, listed = 0, status_bits = 0, info_read = 0;
  std::array<char, 16> code16{};
  std::array<char, 32> room_count{};
  // 19 characters, then 30 for each of at most 240 records a card can hold.
  std::vector<char> list(19 + 30 * 240 + 64, '\0');
  const std::int32_t code =
      ReadRecord(port, block, options.diversify ? 1 : 0, &info_word, &count, &listed, &status_bits,
                 &info_read, key.c_str(), code16.data(), room_count.data(), list.data());
  if (code == TOBLIX_OK) {
    report.Heading("Event log of the data-register card (header block " + std::to_string(block) + ")");
    const auto listing = ParseEventListing(room_count.data(), list.data());
    // Hexadecimal in upper case, as every other hex text of toblix.
    std::string code16_text(code16.data());
    std::transform(code16_text.begin(), code16_text.end(), code16_text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    report.Field("code16", "Code16", code16_text);
    report.Field("room", "room", listing ? listing->room : std::string(room_count.data()));
    report.Field("count", "events counted", static_cast<std::int64_t>(count));
    report.Field("info_word", "info word", static_cast<std::int64_t>(info_word));
    report.Field("status_bits", "status bits", static_cast<std::int64_t>(status_bits));
    std::vector<std::vector<Scalar>> rows;
    if (listing) {
      for (const auto& event : listing->events) {
        rows.push_back({static_cast<std::int64_t>(event.card_number), event.time});
      }
    } else if (listed != 0) {
      report.Note("the listing does not have the expected shape: " + std::string(list.data()));
    }
    report.Table("events", "Events", {"card_number", "time"}, {"card number", "time"}, std::move(rows));
  }
  return Finish(std::move(report), code, ResultSource::kEncoderStatus);
}

Outcome RunBlockRead(const BlockOptions& options) {
  const int port = RequirePort(options.port);
  if (options.block.empty()) throw UsageError("--block is required (a block number 0 to 255)");
  const int block = Require("--block", options.block, ParseBlock(options.block));
  const std::string key = Require("--key", options.key, ParseKey(options.key));
  Report report("block read");
  // ReadMIFS has no port argument and uses the port stored last; without this exchange it could
  // reach a different encoder than the one asked for.
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  // The reply is 20 bytes long: the block's 16, then 4 more that are reported separately as
  // hexadecimal text.
  std::array<std::uint8_t, 20> data{};
  const std::int32_t code = ReadMIFS(block, key.c_str(), data.data());
  if (code == TOBLIX_OK) {
    report.Field("block", "block", static_cast<std::int64_t>(block));
    report.Field("sector", "sector", static_cast<std::int64_t>(SectorOf(block)));
    report.Field("extra", "reply bytes 17-20", HexText(std::span(data).subspan(16)));
    report.Blocks("blocks", {{block, FirstSixteen(data), true}});
  }
  return Finish(std::move(report), code, ResultSource::kEncoderStatus);
}

Outcome RunBlockWrite(const BlockOptions& options) {
  const int port = RequirePort(options.port);
  if (options.block.empty()) throw UsageError("--block is required (a block number 0 to 255)");
  const int block = Require("--block", options.block, ParseBlock(options.block));
  const std::string key = Require("--key", options.key, ParseKey(options.key));
  if (options.data.empty())
    throw UsageError("--data is required (32 hexadecimal digits: the block's 16 bytes)");
  const std::string data = Require("--data", options.data, ParseHexText(options.data, 32, 32));
  if (IsTrailer(block) && !options.trailer) {
    throw UsageError("--block " + std::to_string(block) +
                     ": a sector trailer (keys and access bits); a wrong one locks the sector for good. "
                     "Add --trailer to write it anyway");
  }
  if (IsTrailer(block) && !SoundAccessBytes(*ParseHexBytes(data, 16))) {
    throw UsageError("--data '" + options.data + "': its access bytes " + data.substr(12, 6) +
                     " (bytes 6-8) contradict themselves; written, they would lock sector " +
                     std::to_string(SectorOf(block)) + " for good, so no tool writes them");
  }
  Report report("block write");
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  report.Field("block", "block", static_cast<std::int64_t>(block));
  report.Field("data", "data", data);
  const std::int32_t code = WriteMIFS(block, key.c_str(), data.c_str());
  return Finish(std::move(report), code, ResultSource::kEncoderStatus);
}

Outcome RunUtil(Utility utility, const UtilOptions& options) {
  switch (utility) {
    case Utility::kXorss: {
      Report report("util xorss");
      // At least 8 digits, as many as the first text, rounded up to even.
      std::vector<char> out(std::max<std::size_t>(options.first.size(), 8) + 2, '\0');
      const std::int32_t code = XORSS(options.first.c_str(), options.second.c_str(), out.data());
      report.Field("output", "XORSS", std::string(out.data()));
      return Finish(std::move(report), code, ResultSource::kLibrary);
    }
    case Utility::kXorCheck: {
      // A digit that is not hexadecimal would count as a check of its own, given as a success.
      if (options.first.empty() || !std::all_of(options.first.begin(), options.first.end(),
                                                [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        throw UsageError("TEXT '" + options.first + "': expected hexadecimal digits such as 1234");
      }
      Report report("util xorcheck");
      std::vector<char> text(options.first.begin(), options.first.end());
      text.resize(std::max<std::size_t>(text.size() + 1, 3), '\0');
      const std::int32_t code = XORDataCheck(text.data());
      report.Field("output", "XORDataCheck", std::string(text.data()));
      return Finish(std::move(report), code, ResultSource::kLibrary);
    }
    case Utility::kHexToDec: {
      // A text without hexadecimal digits would read as 0, given as a success.
      Require("TEXT", options.first, ParseHexText(options.first, 1, 8));
      Report report("util hex2dec");
      report.Field("output", "HexToDec", static_cast<std::int64_t>(HexToDec(options.first.c_str())));
      return {std::move(report), 0};
    }
    case Utility::kAnd: {
      const auto a = Require("A", options.first, ParseNumber(options.first, INT32_MIN, UINT32_MAX));
      const auto b = Require("B", options.second, ParseNumber(options.second, INT32_MIN, UINT32_MAX));
      Report report("util and");
      const std::int32_t value = NumberAnd(static_cast<std::int32_t>(static_cast<std::uint32_t>(a)),
                                           static_cast<std::int32_t>(static_cast<std::uint32_t>(b)));
      report.Field("output", "NumberAnd", static_cast<std::int64_t>(value));
      return {std::move(report), 0};
    }
    case Utility::kCode: {
      if (options.first.size() > 12) {
        throw UsageError("TEXT '" + options.first + "': expected at most 12 characters");
      }
      const auto data = Require("--data", options.data, ParseHexBytes(options.data, 12));
      Report report("util code");
      std::array<char, 16> out{};
      const std::int32_t code = CalCryption(options.first.c_str(), out.data(), data.data());
      report.Field("output", "CalCryption", std::string(out.data()));
      return Finish(std::move(report), code, ResultSource::kLibrary);
    }
    case Utility::kAppend: {
      if (options.first.empty()) throw UsageError("FILE: expected a file name");
      Report report("util append");
      const std::int32_t code = AppendTex(options.first.c_str(), options.second.c_str());
      report.Field("file", "file", options.first);
      return Finish(std::move(report), code, ResultSource::kLibrary);
    }
  }
  return {Report("util"), 1};
}

}  // namespace toblix::cli
