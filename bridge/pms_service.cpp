// The link's cards through the exports. The operations run on the one
// encoder this service drives (named "default"), each in its turn there, so
// a key request and an HTTP request never mix their frames on the wire.
#include "pms_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "commands.h"
#include "pms/pms_config.h"
#include "pms/pms_link.h"
#include "port_check.h"

namespace toblix::bridge {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEncoderName = "default";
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

}  // namespace

// What the service keeps of the cards the link made: the counter of card
// numbers, and for each card its reservation and rooms (a line each in
// pms-cards.tsv), read back when the PMS asks what a card is.
class PmsService : public pms::CardService {
 public:
  PmsService(pms::PmsSettings settings, Bridge& bridge, fs::path state)
      : settings_(std::move(settings)), bridge_(bridge), state_(std::move(state)) {}

  bool Open(std::string& error) {
    std::error_code ec;
    fs::create_directories(state_, ec);
    if (!LoadCards(error)) return false;
    for (const auto& [kc, name] : settings_.encoders) {
      if (name != kEncoderName) {
        error = "pms.encoders: \"" + kc + "\" names encoder '" + name +
                "'; this service drives one encoder, '" + kEncoderName + "'";
        return false;
      }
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

  Outcome MakeGuest(const std::string&, const cli::GuestOptions& guest, std::uint32_t number,
                    const pms::KeyJob& job) override {
    Outcome outcome;
    cli::IssueOptions options;
    options.guest = guest;
    options.guest.port = std::to_string(bridge_.encoder_port());
    options.guest.key = bridge_.config().system_key;
    options.guest.card_number = std::to_string(number);
    const bool ran = bridge_.RunInTurn([&] {
      try {
        const auto result = cli::RunIssue(cli::CardKind::kGuest, options);
        const Json body = Json::parse(result.report.Json());
        outcome.made = result.status == 0;
        if (!outcome.made) {
          const auto code = body.value("result", 0);
          // A key that does not open the sector: the card was never prepared for this system.
          outcome.cause = code == 212 || code == 4 ? "card not prepared (" + Cause(body) + ")" : Cause(body);
        }
      } catch (const cli::UsageError& refused) {
        outcome.cause = refused.what();
      }
    });
    if (!ran) {
      outcome.busy = true;
      outcome.cause = "encoder " + std::string(kEncoderName) + " is busy";
    }
    Remember(number, job, outcome.made);
    return outcome;
  }

  CardRead ReadCard(const std::string&, const pms::KeyJob&) override {
    CardRead read;
    const bool ran = bridge_.RunInTurn([&] {
      cli::ReadOptions options{std::to_string(bridge_.encoder_port()), settings_.card_block,
                               bridge_.config().system_key, false};
      const auto outcome = cli::RunRead(options);
      const Json body = Json::parse(outcome.report.Json());
      if (outcome.status != 0) {
        read.cause = Cause(body);
        return;
      }
      const Json card = body.contains("card") && body["card"].is_array() && !body["card"].empty()
                            ? body["card"][0]
                            : Json::object();
      read.card_number = static_cast<std::uint32_t>(card.value("card_number", std::int64_t{0}));
      const std::lock_guard lock(mutex_);
      const auto made = cards_.find(read.card_number);
      if (made == cards_.end()) {
        read.cause = "card " + std::to_string(read.card_number) + " was not made by the PMS link";
        return;
      }
      read.read = true;
      read.rooms = made->second.rooms;
      read.date = made->second.date;
      read.time = made->second.time;
    });
    if (!ran) {
      read.busy = true;
      read.cause = "encoder " + std::string(kEncoderName) + " is busy";
    }
    return read;
  }

  std::uint32_t NextCardNumber() override {
    const std::lock_guard lock(mutex_);
    const std::uint32_t number = next_number_++;
    // Written before the card: a number handed out is never handed out again.
    const fs::path path = state_ / "pms-card-number";
    const fs::path part = state_ / "pms-card-number.new";
    {
      std::ofstream out(part, std::ios::trunc);
      out << next_number_ << "\n";
    }
    const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    fs::rename(part, path);
    return number;
  }

  std::string ReservationOf(std::uint32_t number) override {
    const std::lock_guard lock(mutex_);
    const auto it = cards_.find(number);
    return it == cards_.end() ? "" : it->second.reservation;
  }

  void RecordCheckout(const pms::KeyJob& job) override {
    bridge_.Log("PMS link: check-out of room " + job.rooms + " (reservation " + job.request.Value("G#") +
                ") recorded; the cards made stay valid until their departure");
  }

 private:
  struct Made {
    std::string reservation;
    std::vector<cli::Room> rooms;
    cli::Date date;
    cli::TimeOfDay time;
  };

  static pms::WallTime Wall() {
    const auto [date, time] = cli::Now();
    return {date, time};
  }

  bool LoadCards(std::string& error) {
    next_number_ = settings_.first_card_number;
    if (std::ifstream counter(state_ / "pms-card-number"); counter) {
      std::uint64_t stored = 0;
      if (counter >> stored && stored > next_number_ && stored <= 0xFFFFFFFFULL) {
        next_number_ = static_cast<std::uint32_t>(stored);
      }
    }
    std::ifstream in(state_ / "pms-cards.tsv");
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string number, reservation, rooms, date, time;
      if (!std::getline(fields, number, '\t') || !std::getline(fields, reservation, '\t') ||
          !std::getline(fields, rooms, '\t') || !std::getline(fields, date, '\t') ||
          !std::getline(fields, time)) {
        continue;
      }
      Made made{reservation, {}, {}, {}};
      std::istringstream list(rooms);
      for (std::string room; std::getline(list, room, ',');) {
        if (const auto parsed = cli::ParseRoom(room.substr(0, room.find('.')))) made.rooms.push_back(*parsed);
      }
      if (const auto d = cli::ParseDate(date)) made.date = *d;
      if (const auto t = cli::ParseTime(time)) made.time = *t;
      cards_[static_cast<std::uint32_t>(std::stoul(number))] = made;
    }
    (void)error;
    return true;
  }

  void Remember(std::uint32_t number, const pms::KeyJob& job, bool made_card) {
    if (!made_card) return;
    Made made{job.request.Value("G#"), {}, {}, {}};
    for (const auto& text : job.guest.rooms) made.rooms.push_back(*cli::ParseRoom(text));
    for (const auto& text : job.guest.ranges)
      made.rooms.push_back(*cli::ParseRoom(text.substr(0, text.find('.'))));
    made.date = *cli::ParseDate(job.guest.date);
    made.time = *cli::ParseTime(job.guest.time);
    // The reservation is the PMS's own number: no separator or newline reaches the file.
    std::string reservation;
    for (const char c : made.reservation) reservation += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    const std::lock_guard lock(mutex_);
    cards_[number] = made;
    std::ofstream out(state_ / "pms-cards.tsv", std::ios::app);
    out << number << '\t' << reservation << '\t' << job.rooms << '\t' << job.guest.date << '\t'
        << job.guest.time << '\n';
  }

  pms::PmsSettings settings_;
  Bridge& bridge_;
  fs::path state_;
  std::unique_ptr<pms::KeyDesk> desk_;
  std::unique_ptr<pms::PmsLink> link_;
  std::mutex mutex_;
  std::uint32_t next_number_ = 1;
  std::map<std::uint32_t, Made> cards_;
};

bool StartPms(const std::string& file, const std::string& state_dir, Bridge& bridge, PmsHandle& service,
              std::string& error) {
  pms::PmsSettings settings;
  bool present = false;
  if (auto refused = pms::LoadPmsSettings(file, settings, &present)) {
    error = *refused;
    return false;
  }
  if (!present) return true;
  service.reset(new PmsService(std::move(settings), bridge, state_dir));
  if (service->Open(error)) return true;
  service.reset();
  return false;
}

void PmsServiceEnd::operator()(PmsService* service) const {
  service->Stop();
  delete service;
}

void StopPms(PmsHandle& service) {
  service.reset();
}

}  // namespace toblix::bridge
