// The link's key records as operations of the service: the cards made,
// probed and read by the encoders' workers, the key log holding every card.
#include "pms_service.h"

#include <algorithm>

#include "commands.h"
#include "log/key_log.h"
#include "operation.h"
#include "pms/pms_config.h"
#include "pms/pms_link.h"
#include "toblix.h"
#include "workers/tasks.h"

namespace toblix::bridge {

namespace {

constexpr const char* kTransportKey = "FFFFFFFFFFFF";
// The encoder's refusal when no card lies on it.
constexpr int kNoCardStatus = 1;
// The encoder's refusal when the key does not open the sector.
constexpr int kAuthFailed = 4;

// The card's serial from a read of block 0: its first four bytes, as hex.
std::string SerialOf(const Json& body) {
  const auto blocks = body.find("blocks");
  if (blocks == body.end() || !blocks->is_array() || blocks->empty()) return "";
  const auto& data = (*blocks)[0].value("data", std::string());
  return data.size() >= 8 ? data.substr(0, 8) : "";
}

std::string Cause(const Json& body) {
  std::string cause = body.value("meaning", std::string("failed"));
  if (body.contains("notes") && body["notes"].is_array() && !body["notes"].empty() &&
      body["notes"][0].is_string()) {
    cause += " (" + body["notes"][0].get<std::string>() + ")";
  }
  return cause;
}

}  // namespace

// The link's cards, down the service's operation path: each key record of
// an encoder in that encoder's turn and worker, a row in the key log for
// every card (committed before the card is written), the card numbers from
// the log's counter, the reservation of a card read back from its row.
class PmsService : public pms::CardService {
 public:
  PmsService(pms::PmsSettings settings, Bridge& bridge) : settings_(std::move(settings)), bridge_(bridge) {}

  bool Open(std::string& error) {
    path_ = bridge_.config().path;
    if (path_ == nullptr || path_->key_log() == nullptr) {
      error = "the service has no key log open";
      return false;
    }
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

  CardOnEncoder CardPresent(const std::string& encoder) override {
    CardOnEncoder card;
    // Block 0 opens with the transport key on a card the system prepared
    // (only the guest card's sector carries the system key). A look, not a
    // card operation: no row.
    for (const std::string& key : {std::string(kTransportKey), bridge_.config().system_key}) {
      workers::BlockTask task{cli::BlockOptions{"", "0", key, {}, false}, false};
      const auto result = Ask(task, encoder, nullptr, {"", "", "", false});
      if (result.kind != OperationResult::Kind::kRan) {
        card.busy = result.kind == OperationResult::Kind::kBusy;
        card.cause = result.detail;
        return card;
      }
      const Json& body = result.task.report;
      if (result.task.status == 0) {
        card.uid = SerialOf(body);
        card.present = !card.uid.empty();
        if (!card.present) card.cause = "the card's serial number could not be read";
        return card;
      }
      const auto code = body.value("result", 0);
      if (code == kNoCardStatus) {
        card.cause = "no card on the encoder";
        return card;
      }
      if (code == TOBLIX_NO_ENCODER) {
        card.cause = "encoder not answering (" + body.value("meaning", std::string()) + ")";
        return card;
      }
      card.cause = Cause(body);
    }
    return card;
  }

  Outcome MakeGuest(const std::string& encoder, const cli::GuestOptions& guest, const std::string& uid,
                    const pms::KeyJob& job) override {
    Outcome outcome;
    log::Failure failure;
    const auto number = path_->key_log()->TakeNumber(kCounter, settings_.first_card_number, failure);
    if (!number || *number > 0xFFFFFFFFLL) {
      outcome.cause =
          number ? "the card numbers are used up" : "the key log cannot count cards: " + failure.message;
      return outcome;
    }
    workers::IssueTask task;
    task.kind = cli::CardKind::kGuest;
    task.options.guest = guest;
    task.options.guest.key = bridge_.config().system_key;
    task.options.guest.card_number = std::to_string(*number);
    const RowDetails details{job.duplicate ? "guest duplicate" : "guest new key", job.request.Value("G#"),
                             uid, true};
    const auto result = Ask(task, encoder, &job, details);
    if (result.kind != OperationResult::Kind::kRan) {
      outcome.busy = result.kind == OperationResult::Kind::kBusy;
      outcome.cause = result.detail;
      return outcome;
    }
    if (!result.task.usage.empty()) {
      outcome.cause = result.task.usage;
      return outcome;
    }
    outcome.made = result.task.status == 0;
    if (!outcome.made) {
      const Json& body = result.task.report;
      const auto code = body.value("result", 0);
      // A key that does not open the sector: the card was never prepared for this system.
      outcome.cause = code == 212 || code == 4 ? "card not prepared (" + Cause(body) + ")" : Cause(body);
    }
    if (!result.log_note.empty()) bridge_.Log("PMS link: " + result.log_note);
    return outcome;
  }

  CardRead ReadCard(const std::string& encoder, const pms::KeyJob& job) override {
    CardRead read;
    workers::ReadTask task{cli::ReadOptions{"", settings_.card_block, bridge_.config().system_key, false},
                           false};
    const auto result = Ask(task, encoder, &job, {"", job.request.Value("G#"), "", true});
    if (result.kind != OperationResult::Kind::kRan) {
      read.busy = result.kind == OperationResult::Kind::kBusy;
      read.cause = result.detail;
      return read;
    }
    read.cause = CauseOfRead(result.task);
    if (!read.cause.empty()) return read;
    // What the card holds, as the locks read it (the tools' decoder, in the worker).
    const Json& card = result.task.report;
    for (const auto& entry : card["rooms"]) {
      if (const auto room = cli::ParseRoom(entry.value("room", std::string()))) read.rooms.push_back(*room);
    }
    for (const auto& range : card["ranges"]) {
      if (const auto room = cli::ParseRoom(range.value("first", std::string()))) read.rooms.push_back(*room);
    }
    read.card_number = static_cast<std::uint32_t>(card.value("card_number", std::int64_t{0}));
    // "2026-12-16T11:30:00", or a date alone.
    const std::string until = card.value("valid_until", std::string());
    const auto date = cli::ParseDate(until.substr(0, 10));
    if (!date) {
      read.cause = "the guest card holds no departure date";
      return read;
    }
    read.date = *date;
    if (until.size() > 11) {
      if (const auto time = cli::ParseTime(until.substr(11))) read.time = *time;
    }
    read.read = true;
    return read;
  }

  std::string ReservationOf(std::uint32_t number) override {
    log::Filter filter;
    filter.card_number = number;
    filter.state = "made";
    filter.limit = 20;
    log::Failure failure;
    for (auto& row : path_->key_log()->Query(filter, failure)) {
      if (row.op.route.rfind("FIAS ", 0) == 0) return row.op.reference;
    }
    return "";
  }

  void RecordCheckout(const pms::KeyJob& job) override {
    Record(job, "check-out", true);
    bridge_.Log("PMS link: check-out of room " + job.rooms +
                " recorded; the cards made stay valid until their departure");
  }

  void RecordRefused(const pms::Record& request, const pms::Refusal& refusal) override {
    pms::KeyJob job;
    job.request = request;
    Record(job, "refused: " + refusal.text, false);
  }

 private:
  static constexpr const char* kCounter = "pms card number";

  static pms::WallTime Wall() {
    const auto [date, time] = cli::Now();
    return {date, time};
  }

  static std::string Caller(const pms::Record& request) { return "PMS workstation " + request.Value("WS"); }

  // A task down the operation path to the encoder, as the PMS workstation of the job.
  OperationResult Ask(workers::Task task, const std::string& encoder, const pms::KeyJob* job,
                      const RowDetails& details) {
    const std::string caller = job != nullptr ? Caller(job->request) : "PMS link";
    const std::string route = job != nullptr ? "FIAS " + job->request.type : "FIAS";
    return path_->Run({std::move(task), encoder, caller, route}, details);
  }

  // Why a read gives the PMS no answer; empty when it read a guest card.
  static std::string CauseOfRead(const workers::TaskResult& result) {
    const Json& body = result.report;
    if (!result.usage.empty()) return result.usage;
    if (result.status != 0) {
      const auto code = body.value("result", 0);
      if (code == kNoCardStatus) return "no card on the encoder";
      if (code == kAuthFailed) return "card not prepared (its sector does not open with the system key)";
      if (code == TOBLIX_NO_ENCODER)
        return "encoder not answering (" + body.value("meaning", std::string()) + ")";
      return "the card could not be read (" + Cause(body) + ")";
    }
    const std::string kind = body.value("kind", std::string());
    if (kind != "guest") return "not a guest card: " + (kind.empty() ? std::string("unknown") : kind);
    return "";
  }

  // A key record that makes no card (a check-out, a refusal), recorded as done or failed.
  void Record(const pms::KeyJob& job, std::string operation, bool done) {
    log::Operation op;
    op.route = "FIAS " + job.request.type;
    op.caller = Caller(job.request);
    op.operation = std::move(operation);
    if (!job.rooms.empty()) op.rooms.push_back(job.rooms);
    op.reference = job.request.Value("G#");
    log::Failure failure;
    auto* key_log = path_->key_log();
    const auto row = key_log->Start(op, failure);
    const auto unrecorded = row ? key_log->Finish(*row, {done, std::nullopt, ""}) : std::optional(failure);
    if (unrecorded) {
      bridge_.Log("PMS link: the key log cannot record " + job.request.type + ": " + unrecorded->message);
    }
  }

  pms::PmsSettings settings_;
  Bridge& bridge_;
  OperationPath* path_ = nullptr;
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

bool StartPms(const std::string& file, const std::vector<std::string>& encoders, Bridge& bridge,
              PmsHandle& service, std::string& error) {
  pms::PmsSettings settings;
  bool present = false;
  if (auto refused = ReadPms(file, encoders, settings, present)) {
    error = *refused;
    return false;
  }
  if (!present) return true;
  service.reset(new PmsService(std::move(settings), bridge));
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
