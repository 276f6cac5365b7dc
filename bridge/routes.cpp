// The API's routes: each reads its fields with the CLI's parsers, runs the
// CLI's command over the exports in its turn on the encoder, and answers in
// the CLI's JSON shape, or with a problem document.
#include <array>
#include <cmath>

#include <toblix.h>

#include "bridge.h"
#include "commands.h"
#include "date_time.h"
#include "port_check.h"
#include "request_fields.h"
#include "results.h"

namespace toblix::bridge {
namespace {

using cli::Outcome;
using cli::ResultSource;
using http::Body;
using http::Request;
using http::Response;
using http::Scope;
using Renames = std::vector<std::pair<std::string, std::string>>;

// Checks made of the CLI's parsers.
template <typename Parse>
Check Form(Parse parse) {
  return [parse](std::string_view text) {
    const auto parsed = parse(text);
    return parsed ? std::string() : parsed.error();
  };
}
Check NumberIn(std::int64_t min, std::int64_t max) {
  return Form([=](std::string_view t) { return cli::ParseNumber(t, min, max); });
}
Check HexDigits(std::size_t min, std::size_t max) {
  return Form([=](std::string_view t) { return cli::ParseHexText(t, min, max); });
}
// A room ("1-2-003/05") or a range of rooms ("1-2-001..1-2-020").
std::string RoomOrRange(std::string_view text) {
  if (text.find("..") != std::string_view::npos) return Form(cli::ParseRoomRange)(text);
  return Form(cli::ParseRoom)(text);
}

// The notes a report carries (why no encoder answered, and the like).
Json NotesOf(const Json& body) {
  const auto it = body.find("notes");
  return it != body.end() && it->is_array() ? *it : Json::array();
}

// The CLI's JSON object of a report, in the one shape: notes always there,
// and a meaning even where the command reports no library code (link).
Json ShapeOf(const cli::Report& report) {
  Json body = Json::parse(report.Json());
  body["notes"] = NotesOf(body);
  if (!body.contains("meaning")) body["meaning"] = "success";
  return body;
}

void SendJson(Response& res, const Json& body) {
  res.status = 200;
  res.set_content(body.dump(), "application/json");
}

// A failed result as the problem the caller gets: the meaning, and the notes as the cause.
Problem ResultProblem(const Json& body, ResultSource source) {
  const auto code = body.value("result", std::int32_t{-1});
  const std::string meaning = body.value("meaning", std::string());
  const Json notes = NotesOf(body);
  std::string detail = meaning;
  for (const auto& note : notes) detail += "; " + note.get<std::string>();
  Json extra = {{"command", body.value("command", std::string())}, {"meaning", meaning}, {"notes", notes}};
  return Problem{StatusForResult(code, source), detail, code, std::move(extra)};
}

void Answer(Response& res, const Outcome& outcome, ResultSource source) {
  const Json body = ShapeOf(outcome.report);
  if (outcome.status == 0) return SendJson(res, body);
  SendProblem(res, ResultProblem(body, source));
}

// A write that failed part way: what the card holds now is not known. The
// library gives 212 for any failed block write, the card's fault or the
// encoder's; the version asked once more afterwards tells them apart.
void NameWriteFailure(Problem& problem, const std::optional<cli::EncoderCheck>& after) {
  if (!problem.code || *problem.code == TOBLIX_NO_ENCODER || problem.status == 422) return;
  if (after && after->code != TOBLIX_OK) {
    problem.status = StatusForResult(after->code, ResultSource::kLibrary);
    const std::string cause =
        "the encoder did not answer as it should when asked for its version after the failed "
        "write (" +
        std::to_string(after->code) + ": " + cli::LibraryMeaning(after->code) +
        "): the encoder or its line failed, not necessarily the card";
    problem.detail = problem.extra.value("meaning", std::string()) + "; " + cause;
    problem.extra["notes"] = Json::array({cause});
  } else if (after) {
    problem.detail += "; the encoder answered its version afterwards, so the card refused the write";
  }
  problem.detail += "; blocks written before the failure stay written: read the card back";
  problem.extra["card_state"] = "unknown";
}

void AnswerWrite(Response& res, const Outcome& outcome, ResultSource source,
                 const std::optional<cli::EncoderCheck>& after) {
  const Json body = ShapeOf(outcome.report);
  if (outcome.status == 0) return SendJson(res, body);
  Problem problem = ResultProblem(body, source);
  NameWriteFailure(problem, after);
  SendProblem(res, problem);
}

bool IsJsonType(const std::string& type) {
  return type.rfind("application/json", 0) == 0 && (type.size() == 16 || type[16] == ';' || type[16] == ' ');
}

// Hexadecimal text to its bytes (pairs of digits; the text is well-formed).
std::vector<std::uint8_t> HexBytes(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// What a route does: read its fields into options, then run a command.
struct Operation {
  std::function<void(RequestFields&)> read;
  std::function<Outcome()> run;
  ResultSource source = ResultSource::kLibrary;
  Renames renames;
  bool writes = false;             // it writes to the card: a failure leaves it unknown
  std::optional<Problem> refused;  // set by read: refused before its turn
  // An answer that may not leave, and why.
  std::function<std::optional<Problem>(const Outcome&)> withhold;
};

}  // namespace

bool Bridge::InTurn(const Request& req, Response& res, const std::function<void()>& operation) {
  const EncoderTurn turn(queue_, config_.queue_timeout);
  switch (turn.admission()) {
    case EncoderQueue::Admission::kGranted:
      // What holds the encoder, for whoever wonders why the others wait.
      Log(req.method + " " + req.path + ": on the encoder");
      operation();
      return true;
    case EncoderQueue::Admission::kTimedOut: {
      const auto seconds =
          std::max<long long>(1, std::llround(std::chrono::duration<double>(config_.queue_timeout).count()));
      res.set_header("Retry-After", std::to_string(seconds));
      SendProblem(res, {503, "the encoder is busy with earlier requests; try again shortly"});
      return false;
    }
    case EncoderQueue::Admission::kStopping: SendProblem(res, {503, "the bridge is stopping"}); return false;
  }
  return false;
}

bool Bridge::RunInTurn(const std::function<void()>& operation) {
  const EncoderTurn turn(queue_, config_.queue_timeout);
  if (turn.admission() != EncoderQueue::Admission::kGranted) return false;
  operation();
  return true;
}

namespace {

// Reads the request, refuses what is malformed, runs the operation in its turn.
void Operate(Bridge& bridge, const Request& req, Response& res, bool from_body, const Operation& op) {
  std::optional<RequestFields> fields;
  if (from_body && !req.params.empty()) {
    return SendProblem(res, {422, "this route takes its fields in a JSON body, not in the URL"});
  }
  if (from_body) {
    if (!req.body.empty() && !IsJsonType(req.get_header_value("Content-Type"))) {
      return SendProblem(res, {415, "send the body as application/json"});
    }
    Json body;
    if (auto refusal = ParseBody(req.body, body)) return SendProblem(res, *refusal);
    fields.emplace(std::move(body));
  } else {
    if (!req.body.empty()) return SendProblem(res, {400, "this route takes no body"});
    fields.emplace(req.params);
  }
  op.read(*fields);
  if (auto refusal = fields->Refusal()) return SendProblem(res, *refusal);
  if (op.refused) return SendProblem(res, *op.refused);

  std::optional<Outcome> outcome;
  std::optional<cli::EncoderCheck> after;
  std::string usage;
  const bool ran = bridge.InTurn(req, res, [&] {
    try {
      outcome = op.run();
    } catch (const cli::UsageError& e) {
      usage = FieldWords(e.what(), op.renames);
      return;
    }
    // Still in the turn, so the answer is the encoder's as the write left it.
    const Json body = Json::parse(outcome->report.Json());
    if (op.writes && body.value("result", 0) == TOBLIX_BLOCK_WRITE_FAILED) {
      after = cli::CheckEncoder(bridge.encoder_port());
    }
  });
  if (!ran) return;
  if (!outcome) return SendProblem(res, {400, usage});
  if (op.withhold) {
    if (auto refusal = op.withhold(*outcome)) return SendProblem(res, *refusal);
  }
  if (op.writes) return AnswerWrite(res, *outcome, op.source, after);
  Answer(res, *outcome, op.source);
}

void DateTimeField(RequestFields& f, std::string_view name, std::string& date, std::string& time) {
  std::string text;
  f.Text(name, text, Form(ParseDateTime));
  if (text.empty()) return;
  const auto parsed = ParseDateTime(text);
  date = parsed->date;
  time = parsed->time;
}

// The fields every card shares, as the CLI's card options.
void CardFields(RequestFields& f, cli::CardOptions& o, std::string_view date_field, bool with_level) {
  f.Text("card_number", o.card_number, NumberIn(0, 0xFFFFFFFFLL));
  f.Text("block", o.block, Form(cli::ParseBlock));
  f.Flag("diversify", o.diversify);
  f.Text("code16", o.code16, HexDigits(1, 4));
  f.Text("code24", o.code24, HexDigits(1, 6));
  if (with_level) f.Text("level", o.level, Form(cli::ParseLevel));
  DateTimeField(f, date_field, o.date, o.time);
}

void GuestFields(RequestFields& f, cli::GuestOptions& g) {
  f.Require("valid_until");
  CardFields(f, g, "valid_until", true);
  std::vector<std::string> rooms;
  f.Texts("room", rooms, RoomOrRange);
  for (auto& room : rooms) (room.find("..") != std::string::npos ? g.ranges : g.rooms).push_back(room);
  f.Flag("no_room", g.no_room);
  f.Flag("allow_wrapped_room", g.allow_wrapped_room);
  f.Text("list_mode", g.list_mode, NumberIn(0, 4));
  f.Text("date_mode", g.date_mode, NumberIn(0, 2));
  DateTimeField(f, "second_valid_until", g.second_date, g.second_time);
  std::vector<std::string> bytes;
  f.Texts("date_bytes", bytes, Form(cli::ParseByte));
  if (f.Has("date_bytes")) {
    if (bytes.size() != 3) f.Fail("date_bytes", "expected three bytes such as [1, 2, 3]");
    g.date_bytes.clear();
    for (const auto& b : bytes) g.date_bytes += (g.date_bytes.empty() ? "" : ",") + b;
  }
  f.Text("mode_bits", g.mode_bits, NumberIn(0, 3));
  f.Flag("option1", g.option1);
  f.Flag("option0", g.option0);
  f.Text("type_byte", g.type_byte, Form(cli::ParseByte));
}

const Renames kCardRenames{{"--date", "valid_until"},
                           {"--time", "valid_until"},
                           {"--second-date", "second_valid_until"},
                           {"--second-time", "second_valid_until"},
                           {"--range", "room ranges"}};
const Renames kServiceRenames{{"--date", "date_time"}, {"--time", "date_time"}};

// The front desk issues guest, clear and checkout cards; the cards that
// set up, stop or re-key locks are the technician's.
struct CardRoute {
  const char* path;
  cli::CardKind kind;
  Scope scope;
};
constexpr std::array<CardRoute, 10> kCardRoutes{{
    {"/v1/cards/guest", cli::CardKind::kGuest, Scope::kDesk},
    {"/v1/cards/clear", cli::CardKind::kClear, Scope::kDesk},
    {"/v1/cards/checkout", cli::CardKind::kCheckout, Scope::kDesk},
    {"/v1/cards/stop", cli::CardKind::kStop, Scope::kTechnician},
    {"/v1/cards/blacklist", cli::CardKind::kBlacklist, Scope::kTechnician},
    {"/v1/cards/cipher", cli::CardKind::kCipher, Scope::kTechnician},
    {"/v1/cards/delete", cli::CardKind::kDelete, Scope::kTechnician},
    {"/v1/cards/clock", cli::CardKind::kClock, Scope::kTechnician},
    {"/v1/cards/datareg", cli::CardKind::kDataRegister, Scope::kTechnician},
    {"/v1/cards/install", cli::CardKind::kInstall, Scope::kTechnician},
}};

// The fields of one card family, into the CLI's options for it.
void IssueFields(RequestFields& f, cli::CardKind kind, cli::IssueOptions& o) {
  using cli::CardKind;
  switch (kind) {
    case CardKind::kGuest: GuestFields(f, o.guest); return;
    case CardKind::kDataRegister:
      CardFields(f, o.datareg, "date_time", true);
      f.Text("word22", o.datareg.word22, NumberIn(0, 0xFFFF));
      f.Text("half24", o.datareg.half24, NumberIn(0, 2 * 0xFFFF + 1));
      return;
    case CardKind::kInstall: {
      auto& i = o.install;
      f.Text("code16", i.code16, HexDigits(1, 4));
      f.Texts("values", i.values, HexDigits(1, 6));
      if (i.values.size() > 8) f.Fail("values", "at most eight values");
      f.Text("byte38", i.byte38, Form(cli::ParseByte));
      f.Text("byte30", i.byte30, Form(cli::ParseByte));
      f.Text("word28", i.word28, NumberIn(0, 0xFFFF));
      f.Flag("clock", i.clock_flag);
      f.Text("options", i.options, NumberIn(0, 0x7F));
      DateTimeField(f, "date_time", i.date, i.time);
      return;
    }
    default: break;
  }
  auto& s = o.service;
  CardFields(f, s, "date_time", kind != CardKind::kDelete);
  switch (kind) {
    case CardKind::kClear:
    case CardKind::kCheckout: f.Text("type_byte", s.type_byte, Form(cli::ParseByte)); break;
    case CardKind::kStop: f.Text("value", s.value, NumberIn(0, 0xFFFF)); break;
    case CardKind::kBlacklist:
      f.Text("value", s.value, NumberIn(0, 0xFFFFFFFFLL));
      f.Flag("flag", s.flag);
      break;
    case CardKind::kCipher:
      f.Text("room", s.room, Form(cli::ParseRoom));
      f.Flag("allow_wrapped_room", s.allow_wrapped_room);
      break;
    default: break;
  }
}

// The system key and the port go into every card's options; the request gives neither.
void Configure(cli::IssueOptions& o, const std::string& port, const std::string& key) {
  for (cli::CardOptions* card :
       {static_cast<cli::CardOptions*>(&o.guest), static_cast<cli::CardOptions*>(&o.service),
        static_cast<cli::CardOptions*>(&o.datareg)}) {
    card->port = port;
    card->key = key;
  }
  o.install.port = port;
  o.install.key = key;
}

}  // namespace

void Bridge::InstallRoutes(http::Router& router) {
  router.Add("GET", "/v1/openapi.json", Scope::kDesk, Body::kNone,
             [](const Request&, Response& res) { res.set_content(OpenApiDocument(), "application/json"); });

  // What the token given may do: the page shows only that.
  router.Add("GET", "/v1/token", Scope::kDesk, Body::kNone, [this](const Request& req, Response& res) {
    if (!req.params.empty()) return SendProblem(res, {422, "this route takes no parameters"});
    const Scope scope = TokenScope(req).value_or(Scope::kDesk);
    SendJson(res, {{"command", "token"},
                   {"result", 0},
                   {"meaning", "success"},
                   {"notes", Json::array()},
                   {"scope", http::ScopeName(scope)}});
  });

  router.Add("GET", "/v1/encoder", Scope::kDesk, Body::kNone, [this](const Request& req, Response& res) {
    if (!req.params.empty()) return SendProblem(res, {422, "this route takes no parameters"});
    const int port = encoder_port();
    std::optional<cli::EncoderCheck> check;
    if (!InTurn(req, res, [&] { check = cli::CheckEncoder(port); })) return;
    cli::Report report("encoder");
    if (!check->Answered()) cli::ReportNoEncoder(*check, report);
    const Json shape = ShapeOf(report);
    Json body = {{"command", "encoder"},
                 {"result", shape.value("result", std::int32_t{0})},
                 {"meaning", shape.value("meaning", std::string())},
                 {"notes", NotesOf(shape)},
                 {"found", check->Answered()},
                 {"port", port}};
    body["device"] = check->mapping.Mapped() ? Json(check->mapping.device) : Json(nullptr);
    std::array<char, 32> library{};
    GetDllVersion(library.data());
    body["library_version"] = std::string(library.data());
    body["encoder_version"] = check->Answered() ? Json(check->version) : Json(nullptr);
    SendJson(res, body);
  });

  router.Add("POST", "/v1/link", Scope::kDesk, Body::kJson, [this](const Request& req, Response& res) {
    cli::LinkOptions options{std::to_string(encoder_port()), "17"};
    Operation op;
    op.read = [&](RequestFields& f) {
      f.Text("port", options.port, Form(cli::ParsePort));
      f.Text("bound", options.bound, NumberIn(0, 256));
    };
    op.run = [&] {
      Outcome outcome = cli::RunLink(options);
      if (outcome.status == 0) {
        // From now on the bridge talks to the encoder where it was found.
        const Json body = Json::parse(outcome.report.Json());
        set_encoder_port(body.value("port", encoder_port()));
        Log("encoder found on port " + std::to_string(encoder_port()));
      }
      return outcome;
    };
    Operate(*this, req, res, true, op);
  });

  for (const auto& route : kCardRoutes) {
    const cli::CardKind kind = route.kind;
    router.Add("POST", route.path, route.scope, Body::kJson, [this, kind](const Request& req, Response& res) {
      cli::IssueOptions options;
      Configure(options, std::to_string(encoder_port()), config_.system_key);
      Operation op;
      op.read = [&](RequestFields& f) { IssueFields(f, kind, options); };
      op.run = [&] { return cli::RunIssue(kind, options); };
      op.source = kind == cli::CardKind::kInstall ? ResultSource::kEncoderStatus : ResultSource::kLibrary;
      op.writes = true;
      op.renames = kind == cli::CardKind::kGuest ? kCardRenames : kServiceRenames;
      Operate(*this, req, res, true, op);
    });
  }

  router.Add("POST", "/v1/cards/format", Scope::kDesk, Body::kJson,
             [this](const Request& req, Response& res) {
               cli::FormatOptions options{std::to_string(encoder_port()), "1", config_.system_key,
                                          "FFFFFFFFFFFF", false};
               Operation op;
               op.read = [&](RequestFields& f) {
                 f.Text("sector", options.sector, Form(cli::ParseSector));
                 f.Key("card_key", options.card_key);
                 f.Flag("diversify", options.diversify);
               };
               op.run = [&] { return cli::RunFormat(options); };
               Operate(*this, req, res, true, op);
             });

  const auto read_route = [this](const char* block_field, bool events) {
    return [this, block_field, events](const Request& req, Response& res) {
      // The desk's read: an installation card is shown as such, without its fields.
      cli::ReadOptions options{std::to_string(encoder_port()), "4", config_.system_key, false, true};
      Operation op;
      op.read = [&](RequestFields& f) {
        f.Text(block_field, options.block, Form(cli::ParseBlock));
        f.Flag("diversify", options.diversify);
      };
      op.run = [&] { return events ? cli::RunRecords(options) : cli::RunRead(options); };
      op.source = ResultSource::kEncoderStatus;
      Operate(*this, req, res, false, op);
    };
  };
  router.Add("GET", "/v1/card", Scope::kDesk, Body::kNone, read_route("block", false));
  router.Add("GET", "/v1/card/events", Scope::kTechnician, Body::kNone, read_route("header_block", true));

  // A block holding the system key in any form is neither read back nor
  // written through these routes.
  const auto block_route = [this](bool write) {
    return [this, write](const Request& req, Response& res) {
      cli::BlockOptions options{
          std::to_string(encoder_port()), req.matches[1], config_.system_key, {}, false};
      if (!cli::ParseBlock(options.block))
        return SendProblem(res, {404, "there is no block " + options.block});
      const std::string block = options.block;
      Operation op;
      op.read = [&](RequestFields& f) {
        f.Key("key", options.key);
        if (!write) return;
        f.Require("data");
        f.Text("data", options.data, HexDigits(32, 32));
        f.Flag("trailer", options.trailer);
        if (options.data.size() == 32 && guard_.InBytes(HexBytes(options.data))) {
          op.refused = Problem{403,
                               "the data holds the system key, as the library writes it to a card: it is "
                               "never written through a raw block"};
        }
      };
      op.run = [&] { return write ? cli::RunBlockWrite(options) : cli::RunBlockRead(options); };
      op.source = ResultSource::kEncoderStatus;
      op.renames = {{"--block", "block"}};
      op.writes = write;
      if (!write) {
        op.withhold = [this, block](const Outcome& outcome) -> std::optional<Problem> {
          if (outcome.status != 0) return std::nullopt;
          const Json body = Json::parse(outcome.report.Json());
          const auto blocks = body.value("blocks", Json::array());
          std::string hex = blocks.empty() ? std::string() : blocks.front().value("data", std::string());
          hex += body.value("extra", std::string());
          if (!guard_.InBytes(HexBytes(hex))) return std::nullopt;
          return Problem{403, "block " + block +
                                  " holds the system key, as the library writes it to a card (the "
                                  "installation card does): a raw read never returns it"};
        };
      }
      Operate(*this, req, res, true, op);
    };
  };
  router.Add("POST", R"(/v1/card/blocks/([^/]+)/read)", Scope::kTechnician, Body::kJson, block_route(false));
  router.Add("PUT", R"(/v1/card/blocks/([^/]+))", Scope::kTechnician, Body::kJson, block_route(true));
}

Bridge::Bridge(BridgeConfig config, LogLine log)
    : config_(std::move(config)),
      log_(std::move(log)),
      guard_(config_.system_key),
      encoder_port_(config_.encoder_port) {}

void Bridge::LastLook(const Request& req, Response& res) const {
  if (!guard_.InText(res.body)) return;
  Log("an answer to " + req.method + " " + req.path + " would have carried the system key: withheld");
  res = Response{};
  SendProblem(res,
              {500, "the answer would have carried the system key and was withheld; see the bridge's log"});
}

}  // namespace toblix::bridge
