// The link's cards through the exports. The operations run on the one
// encoder this service drives (named "default"), each in its turn there, so
// a key request and an HTTP request never mix their frames on the wire.
#include "pms_service.h"

#include <algorithm>
#include <filesystem>

#include "card_reader.h"
#include "commands.h"
#include "log/key_log.h"
#include "pms/pms_config.h"
#include "pms/pms_link.h"
#include "port_check.h"
#include "rooms.h"

namespace toblix::bridge {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTransportKey = "FFFFFFFFFFFF";
// The encoder's refusal when no card lies on it.
constexpr int kNoCardStatus = 1;

// "01 02 03 04 ..." of a block read: the card's serial is its first four bytes.
std::string SerialOf(const Json& body) {
  for (const auto& key : {"data", "bytes"}) {
    if (body.contains(key) && body[key].is_string()) return body[key].get<std::string>().substr(0, 8);
  }
  if (body.contains("blocks") && body["blocks"].is_array() && !body["blocks"].empty()) {
    const auto& first = body["blocks"][0];
    if (first.contains("data") && first["data"].is_string())
      return first["data"].get<std::string>().substr(0, 8);
  }
  return "";
}

std::string Cause(const Json& body) {
  std::string cause = body.value("meaning", std::string("failed"));
  if (body.contains("notes") && body["notes"].is_array() && !body["notes"].empty() &&
      body["notes"][0].is_string()) {
    cause += " (" + body["notes"][0].get<std::string>() + ")";
  }
  return cause;
}

// Why a card read back gives the PMS no answer; empty when it is a guest card with a date.
std::string CauseOfReading(const cli::CardReading& reading) {
  if (reading.not_prepared) return "card not prepared (its sector does not open with the system key)";
  if (reading.code == kNoCardStatus) return "no card on the encoder";
  if (reading.code != 0 || !reading.card) {
    return "the card could not be read (" +
           cli::DescribeResult(reading.code, cli::ResultSource::kEncoderStatus) + ")";
  }
  if (reading.card->family != cli::CardFamily::kGuest) {
    return std::string("not a guest card: ") + cli::FamilyTitle(reading.card->family);
  }
  if (!reading.card->date) return "the guest card holds no departure date";
  return "";
}

}  // namespace

// The link's cards, each one recorded in the key log: a row committed
// before the card is written, completed after it; the card numbers from the
// log's counter; the reservation of a card read back from its row.
class PmsService : public pms::CardService {
 public:
  PmsService(pms::PmsSettings settings, Bridge& bridge, std::string key_log)
      : settings_(std::move(settings)), bridge_(bridge), key_log_path_(std::move(key_log)) {}

  bool Open(std::string& error) {
    std::error_code ec;
    fs::create_directories(fs::path(key_log_path_).parent_path(), ec);
    key_log_ = log::KeyLog::Open(key_log_path_, error);
    if (!key_log_) return false;
    desk_ = std::make_unique<pms::KeyDesk>(settings_, *this, Wall);
    pms::PmsLink::Hooks hooks;
    hooks.log = [this](const std::string& line) { bridge_.Log(line); };
    hooks.traffic = [this](const pms::Record& record, bool incoming) {
      // At the debug level only, and with guest names masked.
      if (!settings_.log_records) return;
      bridge_.Log(std::string("PMS link ") + (incoming ? "<< " : ">> ") + pms::DescribeRecord(record));
    };
    hooks.wall = Wall;
    link_ = std::make_unique<pms::PmsLink>(settings_, *desk_, hooks);
    if (!link_->Open(error)) return false;
    link_->Start();
    const bool loopback =
        settings_.host == "localhost" || settings_.host == "::1" || settings_.host.rfind("127.", 0) == 0;
    if (settings_.role == pms::Role::kServer && !loopback) {
      bridge_.Log(
          "PMS link: warning: listening on " + settings_.host +
          ", beyond this machine: whoever reaches it from an allowed address can make keys to any room");
    }
    bridge_.Log(std::string("PMS link: ") +
                (settings_.role == pms::Role::kServer ? "listening on " : "connecting to ") + settings_.host +
                ":" + std::to_string(link_->port()));
    return true;
  }

  void Stop() {
    if (link_) link_->Stop();
    if (desk_) desk_->Stop();
  }

  CardOnEncoder CardPresent(const std::string&) override {
    CardOnEncoder card;
    const bool ran = bridge_.RunInTurn([&] {
      const auto check = cli::CheckEncoder(bridge_.encoder_port());
      if (!check.Answered()) {
        card.cause = "encoder not answering (" + check.Message() + ")";
        return;
      }
      // Block 0 opens with the transport key on a card the system prepared
      // (only the guest card's sector carries the system key).
      for (const std::string& key : {std::string(kTransportKey), bridge_.config().system_key}) {
        cli::BlockOptions options{std::to_string(bridge_.encoder_port()), "0", key, {}, false};
        const auto outcome = cli::RunBlockRead(options);
        const Json body = Json::parse(outcome.report.Json());
        if (outcome.status == 0) {
          card.present = true;
          card.uid = SerialOf(body);
          return;
        }
        if (body.value("result", 0) == kNoCardStatus) {
          card.cause = "no card on the encoder";
          return;
        }
        card.cause = Cause(body);
      }
    });
    if (!ran) card.busy = true;
    return card;
  }

  Outcome MakeGuest(const std::string& encoder, const cli::GuestOptions& guest, const std::string& uid,
                    const pms::KeyJob& job) override {
    Outcome outcome;
    log::Failure failure;
    const auto number = key_log_->TakeNumber(kCounter, settings_.first_card_number, failure);
    if (!number || *number > 0xFFFFFFFFLL) {
      outcome.cause =
          number ? "the card numbers are used up" : "the key log cannot count cards: " + failure.message;
      return outcome;
    }
    log::Operation op = Row(job, encoder, job.duplicate ? "guest duplicate" : "guest new key");
    for (const auto& room : guest.rooms) op.rooms.push_back(room);
    for (const auto& range : guest.ranges) op.rooms.push_back(range);
    op.valid_until = "20" + guest.date + " " + guest.time;
    op.card_number = *number;
    // No card is made that the log cannot record.
    const auto row = key_log_->Start(op, failure);
    if (!row) {
      outcome.cause = "the key log cannot record the card: " + failure.message;
      return outcome;
    }
    cli::IssueOptions options;
    options.guest = guest;
    options.guest.port = std::to_string(bridge_.encoder_port());
    options.guest.key = bridge_.config().system_key;
    options.guest.card_number = std::to_string(*number);
    std::optional<std::int32_t> code;
    const bool ran = bridge_.RunInTurn([&] {
      try {
        const auto result = cli::RunIssue(cli::CardKind::kGuest, options);
        const Json body = Json::parse(result.report.Json());
        outcome.made = result.status == 0;
        if (!outcome.made) {
          code = body.value("result", std::int32_t{0});
          // A key that does not open the sector: the card was never prepared for this system.
          outcome.cause =
              *code == 212 || *code == 4 ? "card not prepared (" + Cause(body) + ")" : Cause(body);
        }
      } catch (const cli::UsageError& refused) {
        outcome.cause = refused.what();
      }
    });
    if (!ran) {
      outcome.busy = true;
      outcome.cause = "encoder " + encoder + " is busy";
    }
    if (auto unrecorded = key_log_->Finish(*row, {outcome.made, code, uid})) {
      // The row stays "started": the log says the card may exist.
      bridge_.Log("PMS link: the key log cannot complete row " + std::to_string(*row) + ": " +
                  unrecorded->message);
    }
    return outcome;
  }

  CardRead ReadCard(const std::string& encoder, const pms::KeyJob& job) override {
    CardRead read;
    cli::CardReading reading;
    const bool ran = bridge_.RunInTurn([&] {
      const auto check = cli::CheckEncoder(bridge_.encoder_port());
      if (!check.Answered()) {
        read.cause = "encoder not answering (" + check.Message() + ")";
        return;
      }
      const auto block = cli::ParseBlock(settings_.card_block);
      reading = cli::ReadCard(block ? *block : 4, bridge_.config().system_key, false);
    });
    if (!ran) {
      read.busy = true;
      read.cause = "encoder " + encoder + " is busy";
      return read;
    }
    if (read.cause.empty()) read.cause = CauseOfReading(reading);
    Record(job, encoder, "read", read.cause.empty());
    if (!read.cause.empty()) return read;
    // What the card holds, as the locks read it; its reservation from the key log.
    const cli::DecodedCard& card = *reading.card;
    for (const auto& entry : card.rooms) read.rooms.push_back(entry.room());
    for (const auto& range : card.ranges) read.rooms.push_back(cli::RoomOfCode(range.first));
    read.card_number = card.card_number;
    read.date = {card.date->year, card.date->month, card.date->day};
    read.time = {card.date->hour.value_or(0), card.date->minute.value_or(0), card.date->second.value_or(0)};
    read.read = true;
    return read;
  }

  std::string ReservationOf(std::uint32_t number) override {
    const auto made = MadeRow(number);
    return made ? made->op.reference : "";
  }

  void RecordCheckout(const pms::KeyJob& job) override {
    Record(job, "", "check-out", true);
    bridge_.Log("PMS link: check-out of room " + job.rooms +
                " recorded; the cards made stay valid until their departure");
  }

  void RecordRefused(const pms::Record& request, const pms::Refusal& refusal) override {
    pms::KeyJob job;
    job.request = request;
    Record(job, "", "refused: " + refusal.text, false);
  }

 private:
  static constexpr const char* kCounter = "pms card number";

  static pms::WallTime Wall() {
    const auto [date, time] = cli::Now();
    return {date, time};
  }

  // The row of a key record: the PMS workstation as the caller, the reservation as the reference.
  static log::Operation Row(const pms::KeyJob& job, const std::string& encoder, std::string operation) {
    log::Operation op;
    op.route = "FIAS " + job.request.type;
    op.caller = "PMS workstation " + job.request.Value("WS");
    op.encoder = encoder;
    op.operation = std::move(operation);
    if (!job.rooms.empty() && job.kind == pms::KeyJob::Kind::kDelete) op.rooms.push_back(job.rooms);
    op.reference = job.request.Value("G#");
    return op;
  }

  // A key record that makes no card, recorded as done or failed.
  void Record(const pms::KeyJob& job, const std::string& encoder, std::string operation, bool done) {
    log::Failure failure;
    const auto row = key_log_->Start(Row(job, encoder, std::move(operation)), failure);
    const auto unrecorded = row ? key_log_->Finish(*row, {done, std::nullopt, ""}) : std::optional(failure);
    if (unrecorded)
      bridge_.Log("PMS link: the key log cannot record " + job.request.type + ": " + unrecorded->message);
  }

  // The newest row of a card made with this number by the link.
  std::optional<log::Row> MadeRow(std::uint32_t number) {
    log::Filter filter;
    filter.card_number = number;
    filter.state = "made";
    filter.limit = 20;
    log::Failure failure;
    for (auto& row : key_log_->Query(filter, failure)) {
      if (row.op.route.rfind("FIAS ", 0) == 0) return row;
    }
    return std::nullopt;
  }

  pms::PmsSettings settings_;
  Bridge& bridge_;
  std::string key_log_path_;
  std::unique_ptr<log::KeyLog> key_log_;
  std::unique_ptr<pms::KeyDesk> desk_;
  std::unique_ptr<pms::PmsLink> link_;
};

namespace {

// FILE's [pms] table, each FIAS encoder number naming a configured encoder.
std::optional<std::string> ReadPms(const std::string& file, const std::vector<std::string>& encoders,
                                   pms::PmsSettings& settings, bool& present) {
  if (auto refused = pms::LoadPmsSettings(file, settings, &present)) return refused;
  if (!present) return std::nullopt;
  for (const auto& [kc, name] : settings.encoders) {
    if (std::find(encoders.begin(), encoders.end(), name) == encoders.end()) {
      std::string known;
      for (const auto& encoder : encoders) known += (known.empty() ? "'" : ", '") + encoder + "'";
      return file + ": pms.encoders.\"" + kc + "\": no encoder '" + name + "' is configured (there is " +
             known + ")";
    }
  }
  return std::nullopt;
}

}  // namespace

bool StartPms(const std::string& file, const std::vector<std::string>& encoders, const std::string& state_dir,
              Bridge& bridge, PmsHandle& service, std::string& error) {
  pms::PmsSettings settings;
  bool present = false;
  if (auto refused = ReadPms(file, encoders, settings, present)) {
    error = *refused;
    return false;
  }
  if (!present) return true;
  service.reset(new PmsService(std::move(settings), bridge, state_dir + "/" + log::kFileName));
  if (service->Open(error)) return true;
  service.reset();
  return false;
}

std::optional<std::string> DescribePmsFile(const std::string& file, const std::vector<std::string>& encoders,
                                           std::vector<std::string>& lines) {
  pms::PmsSettings settings;
  bool present = false;
  if (auto refused = ReadPms(file, encoders, settings, present)) return refused;
  if (!present) return file + ": no [pms] table";
  lines = pms::DescribePms(settings);
  return std::nullopt;
}

void PmsServiceEnd::operator()(PmsService* service) const {
  service->Stop();
  delete service;
}

void StopPms(PmsHandle& service) {
  service.reset();
}

}  // namespace toblix::bridge
