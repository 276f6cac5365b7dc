// The API's routes: each reads its fields with the CLI's parsers into the
// CLI's options, hands them down the operation path (the encoder's turn, the
// key log, the encoder's worker), and answers in the CLI's JSON shape, or
// with a problem document.
#include <array>
#include <cmath>

#include <toblix.h>

#include "bridge.h"
#include "commands.h"
#include "date_time.h"
#include "log/log_json.h"
#include "operation.h"
#include "port_check.h"
#include "request_fields.h"
#include "results.h"
#include "secrets.h"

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
  // The check keeps its own copy of the parser, so it can be stored and called after Form has
  // returned. The parsed value is thrown away: only success (an empty text) or the parser's own
  // error comes out.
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
  // The two dots alone decide which parser judges the text, so a malformed range gets the range
  // parser's error and not the room parser's. GuestFields sorts the accepted texts by the same
  // test.
  if (text.find("..") != std::string_view::npos) return Form(cli::ParseRoomRange)(text);
  return Form(cli::ParseRoom)(text);
}

// The notes a report carries (why no encoder answered, and the like).
Json NotesOf(const Json& body) {
  // Callers may loop over the result without a test: a body with no notes, or with notes that are
  // not an array, gives an empty array.
  const auto it = body.find("notes");
  return it != body.end() && it->is_array() ? *it : Json::array();
}

// The CLI's JSON object of a report, in the one shape: notes always there,
// and a meaning even where the command reports no library code (link).
Json ShapeOf(Json body) {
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
  // A report without a result code counts as -1, so StatusForResult has a number to work on.
  const auto code = body.value("result", std::int32_t{-1});
  const std::string meaning = body.value("meaning", std::string());
  const Json notes = NotesOf(body);
  std::string detail = meaning;
  // The detail joins the meaning and the notes in order: meaning "failed" with notes "a" and "b"
  // reads "failed; a; b". The notes must be strings, since get throws on another type.
  for (const auto& note : notes) detail += "; " + note.get<std::string>();
  Json extra = {{"command", body.value("command", std::string())}, {"meaning", meaning}, {"notes", notes}};
  return Problem{StatusForResult(code, source), detail, code, std::move(extra)};
}

// What the worker's command reported; a note of the key log's when it could
// not record the outcome.
void Answer(Response& res, const workers::TaskResult& task, ResultSource source,
            const std::string& log_note) {
  Json body = ShapeOf(task.report);
  if (!log_note.empty()) body["notes"].push_back(log_note);
  if (task.status == 0) return SendJson(res, body);
  SendProblem(res, ResultProblem(body, source));
}

// What failed, by the version asked once more after a code the library gives
// whatever failed (212, 223, 104, 105; see workers/tasks.cpp); and, for a
// route that writes, that the card may hold part of what was written.
void NameFailure(Problem& problem, const std::optional<std::int32_t>& after, bool writes) {
  if (!problem.code || *problem.code == TOBLIX_NO_ENCODER || problem.status == 422) return;
  if (after && *after != TOBLIX_OK) {
    problem.status = StatusForResult(*after, ResultSource::kLibrary);
    const std::string cause =
        "the encoder did not answer as it should when asked for its version after the "
        "failure (" +
        std::to_string(*after) + ": " + cli::LibraryMeaning(*after) +
        "): the encoder or its line failed, not necessarily the card";
    problem.detail = problem.extra.value("meaning", std::string()) + "; " + cause;
    problem.extra["notes"] = Json::array({cause});
  } else if (after) {
    problem.detail += "; the encoder answered its version afterwards, so the card refused";
  }
  // A serial or trailer read that failed came before the first write.
  if (!writes || *problem.code == TOBLIX_SERIAL_READ_FAILED || *problem.code == TOBLIX_CARD_KEY_REFUSED)
    return;
  problem.detail += "; blocks written before the failure stay written: read the card back";
  problem.extra["card_state"] = "unknown";
}

void AnswerNamed(Response& res, const workers::TaskResult& task, ResultSource source,
                 const std::string& log_note, bool writes) {
  if (task.status == 0) return Answer(res, task, source, log_note);
  Json body = ShapeOf(task.report);
  if (!log_note.empty()) body["notes"].push_back(log_note);
  Problem problem = ResultProblem(body, source);
  NameFailure(problem, task.version_after_write, writes);
  SendProblem(res, problem);
}

bool IsJsonType(const std::string& type) {
  // The prefix is 16 characters long, so type[16] is the one after it. "application/json;
  // charset=utf-8" passes, while "application/jsonp" fails on its "p".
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

// What a route does: read its fields into options, then hand over the task they make.
struct RouteOp {
  std::function<void(RequestFields&)> read;
  std::function<workers::Task()> task;
  ResultSource source = ResultSource::kLibrary;
  Renames renames;
  bool writes = false;             // it writes to the card: a failure leaves it unknown
  std::optional<Problem> refused;  // set by read: refused before its turn
  // An answer that may not leave, and why.
  std::function<std::optional<Problem>(const workers::TaskResult&)> withhold;
};

}  // namespace


std::string Bridge::CallerOf(const Request& req) const {
  const std::string authorization = req.get_header_value("Authorization");
  if (config_.named != nullptr && authorization.size() > 7) {
    if (const auto named = config_.named->Find(std::string_view(authorization).substr(7))) return named->name;
  }
  return TokenScope(req) == Scope::kTechnician ? "technician" : "desk";
}

std::optional<workers::TaskResult> Bridge::Hand(const Request& req, Response& res, const std::string& encoder,
                                                const workers::Task& task, std::string& log_note) {
  const OperationResult result =
      config_.path->Run({task, encoder, CallerOf(req), req.method + " " + req.path});
  using Kind = OperationResult::Kind;
  switch (result.kind) {
    case Kind::kRan: log_note = result.log_note; return result.task;
    case Kind::kNoEncoder: {
      Json names = Json::array();
      for (const auto& state : config_.path->Encoders()) names.push_back(state.name);
      SendProblem(res, {400, result.detail, std::nullopt, {{"encoders", names}}});
      return std::nullopt;
    }
    case Kind::kBusy: {
      const auto seconds =
          std::max<long long>(1, std::llround(std::chrono::duration<double>(config_.queue_timeout).count()));
      res.set_header("Retry-After", std::to_string(seconds));
      SendProblem(res, {503, result.detail});
      return std::nullopt;
    }
    case Kind::kStopping:
    case Kind::kLogFailed: SendProblem(res, {503, result.detail}); return std::nullopt;
    case Kind::kWorkerDied: SendProblem(res, {502, result.detail}); return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// The encoder a request names: the "encoder" field, optional while only one is configured.
void EncoderField(RequestFields& f, std::string& encoder) {
  f.Text("encoder", encoder, [](std::string_view text) {
    return text.empty() ? std::string("expected an encoder's name (GET /v1/encoders lists them)")
                        : std::string();
  });
}

// Reads the request, refuses what is malformed, hands the task down the operation path.
void Operate(Bridge& bridge, const Request& req, Response& res, bool from_body, const RouteOp& op,
             const std::function<void(const workers::TaskResult&)>& after = {}) {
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
  std::string encoder;
  EncoderField(*fields, encoder);
  op.read(*fields);
  if (auto refusal = fields->Refusal()) return SendProblem(res, *refusal);
  if (op.refused) return SendProblem(res, *op.refused);

  std::string log_note;
  const auto result = bridge.Hand(req, res, encoder, op.task(), log_note);
  if (!result) return;
  if (!result->usage.empty()) return SendProblem(res, {400, FieldWords(result->usage, op.renames)});
  if (op.withhold) {
    if (auto refusal = op.withhold(*result)) return SendProblem(res, *refusal);
  }
  if (after) after(*result);
  AnswerNamed(res, *result, op.source, log_note, op.writes);
}

// Splits one API field into the CLI's separate date and time. An absent field leaves both as they
// were. The second parse is used without a test, so this relies on Text leaving text empty when
// the check fails.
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
  // The upper bound is 4294967295, the largest 32-bit value. It is written as a long long so that
  // the range stays positive.
  f.Text("card_number", o.card_number, NumberIn(0, 0xFFFFFFFFLL));
  f.Text("block", o.block, Form(cli::ParseBlock));
  f.Flag("diversify", o.diversify);
  f.Text("code16", o.code16, HexDigits(1, 4));
  f.Text("code24", o.code24, HexDigits(1, 6));
  // Where a card has no level the field is not even asked for, so a request that sends one is
  // refused for an unknown field instead of being silently ignored.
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

// Used by Operate to turn option names in a usage error into field names. Date and time both map
// to one field because the API takes them together.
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

// The system key goes into every card's options (the worker adds its port); the request gives neither.
void Configure(cli::IssueOptions& o, const std::string& key) {
  for (cli::CardOptions* card :
       {static_cast<cli::CardOptions*>(&o.guest), static_cast<cli::CardOptions*>(&o.service),
        static_cast<cli::CardOptions*>(&o.datareg)}) {
    card->key = key;
  }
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
    std::optional<RequestFields> fields;
    fields.emplace(req.params);
    std::string encoder;
    EncoderField(*fields, encoder);
    if (auto refusal = fields->Refusal()) return SendProblem(res, *refusal);
    std::string log_note;
    const auto check = Hand(req, res, encoder, workers::CheckTask{}, log_note);
    if (!check) return;
    const Json shape = ShapeOf(check->report);
    Json body = {{"command", "encoder"},
                 {"result", shape.value("result", std::int32_t{0})},
                 {"meaning", shape.value("meaning", std::string())},
                 {"notes", NotesOf(shape)},
                 {"found", check->answered},
                 {"port", check->port}};
    body["device"] = check->device.empty() ? Json(nullptr) : Json(check->device);
    std::array<char, 32> library{};
    GetDllVersion(library.data());
    body["library_version"] = std::string(library.data());
    body["encoder_version"] = check->answered ? Json(check->version) : Json(nullptr);
    SendJson(res, body);
  });

  router.Add("GET", "/v1/encoders", Scope::kDesk, Body::kNone, [this](const Request& req, Response& res) {
    if (!req.params.empty()) return SendProblem(res, {422, "this route takes no parameters"});
    Json list = Json::array();
    for (const auto& e : config_.path->Encoders()) {
      list.push_back({{"name", e.name},
                      {"description", e.description},
                      {"port", e.port},
                      {"found", e.found ? Json(*e.found) : Json(nullptr)},
                      {"version", e.version.empty() ? Json(nullptr) : Json(e.version)},
                      {"busy", e.busy},
                      {"last_error", e.last_error.empty() ? Json(nullptr) : Json(e.last_error)},
                      {"restarts", e.restarts}});
    }
    SendJson(res, {{"command", "encoders"},
                   {"result", 0},
                   {"meaning", "success"},
                   {"notes", Json::array()},
                   {"encoders", list}});
  });

  // For monitoring, with no token: ok or degraded per encoder, nothing more.
  router.Add("GET", "/v1/health", Scope::kPublic, Body::kNone, [this](const Request&, Response& res) {
    Json encoders = Json::object();
    bool degraded = false;
    for (const auto& e : config_.path->Encoders()) {
      const bool bad = e.found.has_value() && !*e.found;
      degraded = degraded || bad;
      encoders[e.name] = bad ? "degraded" : "ok";
    }
    SendJson(res, {{"status", degraded ? "degraded" : "ok"}, {"encoders", encoders}});
  });

  router.Add("GET", "/v1/log", Scope::kTechnician, Body::kNone, [this](const Request& req, Response& res) {
    std::optional<RequestFields> fields;
    fields.emplace(req.params);
    log::Filter filter;
    std::string room, encoder, card_number, from, to, state, limit = "50", before;
    fields->Text("room", room, Form(cli::ParseRoom));
    fields->Text("encoder", encoder, [](std::string_view) { return std::string(); });
    fields->Text("card_number", card_number, NumberIn(0, 0xFFFFFFFFLL));
    const auto when = [](bool end) {
      return [end](std::string_view text) {
        return log::ParseWhen(std::string(text), end)
                   ? std::string()
                   : std::string(
                         "expected a date or time such as 2026-01-02, 2026-01-02T10:15 (local) or with Z");
      };
    };
    fields->Text("from", from, when(false));
    fields->Text("to", to, when(true));
    fields->Text("state", state, [](std::string_view text) {
      return text == "started" || text == "made" || text == "failed"
                 ? std::string()
                 : std::string("expected started, made or failed");
    });
    fields->Text("limit", limit, NumberIn(1, 500));
    fields->Text("before", before, NumberIn(1, INT64_MAX));
    if (auto refusal = fields->Refusal()) return SendProblem(res, *refusal);
    if (!room.empty()) filter.room = room;
    if (!encoder.empty()) filter.encoder = encoder;
    if (!card_number.empty()) filter.card_number = std::stoll(card_number);
    if (!from.empty()) filter.from_ms = log::ParseWhen(from, false);
    if (!to.empty()) filter.to_ms = log::ParseWhen(to, true);
    if (!state.empty()) filter.state = state;
    if (!before.empty()) filter.before_id = std::stoll(before);
    filter.limit = std::stoi(limit);
    log::Failure failure;
    const auto rows = config_.path->key_log()->Query(filter, failure);
    if (!failure.message.empty()) return SendProblem(res, {503, failure.message});
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(log::RowJson(row));
    // A full page may have more behind it: the next one starts below its last row.
    const Json next = static_cast<int>(rows.size()) == filter.limit ? Json(rows.back().id) : Json(nullptr);
    SendJson(res, {{"command", "log"},
                   {"result", 0},
                   {"meaning", "success"},
                   {"notes", Json::array()},
                   {"rows", list},
                   {"next_before", next}});
  });

  router.Add("POST", "/v1/link", Scope::kDesk, Body::kJson, [this](const Request& req, Response& res) {
    // A configured encoder is probed on its own port alone; the one encoder
    // of --port may be looked for from a port up to a bound.
    const bool configured = config_.path->configured();
    cli::LinkOptions options{configured ? "" : std::to_string(encoder_port()), configured ? "" : "17"};
    RouteOp op;
    op.read = [&](RequestFields& f) {
      if (configured) {
        for (const char* field : {"port", "bound"}) {
          if (f.Has(field))
            f.Fail(field, "the encoders' ports are configured: a link probes the named encoder's own");
          std::string ignored;
          f.Text(field, ignored, [](std::string_view) { return std::string(); });
        }
        return;
      }
      f.Text("port", options.port, Form(cli::ParsePort));
      f.Text("bound", options.bound, NumberIn(0, 256));
    };
    op.task = [&] { return workers::Task{workers::LinkTask{options}}; };
    Operate(*this, req, res, true, op, [this, configured](const workers::TaskResult& result) {
      if (configured || result.status != 0) return;
      // From now on the bridge talks to the encoder where it was found.
      set_encoder_port(result.port);
      Log("encoder found on port " + std::to_string(result.port));
    });
  });

  for (const auto& route : kCardRoutes) {
    const cli::CardKind kind = route.kind;
    router.Add("POST", route.path, route.scope, Body::kJson, [this, kind](const Request& req, Response& res) {
      cli::IssueOptions options;
      Configure(options, config_.system_key);
      RouteOp op;
      op.read = [&](RequestFields& f) { IssueFields(f, kind, options); };
      op.task = [&] { return workers::Task{workers::IssueTask{kind, options}}; };
      op.source = kind == cli::CardKind::kInstall ? ResultSource::kEncoderStatus : ResultSource::kLibrary;
      op.writes = true;
      op.renames = kind == cli::CardKind::kGuest ? kCardRenames : kServiceRenames;
      Operate(*this, req, res, true, op);
    });
  }

  router.Add("POST", "/v1/cards/format", Scope::kDesk, Body::kJson,
             [this](const Request& req, Response& res) {
               cli::FormatOptions options{{}, "1", config_.system_key, "FFFFFFFFFFFF", false};
               RouteOp op;
               op.read = [&](RequestFields& f) {
                 f.Text("sector", options.sector, Form(cli::ParseSector));
                 f.Key("card_key", options.card_key);
                 f.Flag("diversify", options.diversify);
               };
               op.task = [&] { return workers::Task{workers::FormatTask{options}}; };
               op.writes = true;
               Operate(*this, req, res, true, op);
             });

  const auto read_route = [this](const char* block_field, bool events) {
    return [this, block_field, events](const Request& req, Response& res) {
      // The desk's read: an installation card is shown as such, without its fields.
      cli::ReadOptions options{{}, "4", config_.system_key, false, true};
      RouteOp op;
      op.read = [&](RequestFields& f) {
        f.Text(block_field, options.block, Form(cli::ParseBlock));
        f.Flag("diversify", options.diversify);
      };
      op.task = [&] { return workers::Task{workers::ReadTask{options, events}}; };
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
      cli::BlockOptions options{{}, req.matches[1], config_.system_key, {}, false};
      if (!cli::ParseBlock(options.block))
        return SendProblem(res, {404, "there is no block " + options.block});
      const std::string block = options.block;
      RouteOp op;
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
      op.task = [&] { return workers::Task{workers::BlockTask{options, write}}; };
      op.source = ResultSource::kEncoderStatus;
      op.renames = {{"--block", "block"}};
      op.writes = write;
      if (!write) {
        op.withhold = [this, block](const workers::TaskResult& outcome) -> std::optional<Problem> {
          if (outcome.status != 0) return std::nullopt;
          const Json& body = outcome.report;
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
