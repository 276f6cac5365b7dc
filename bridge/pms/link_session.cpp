/*
 * Keeps the state of one link to the PMS without doing any input or output itself: the caller
 * passes in records and times, and gets back a Step with what to send, which requests to carry out
 * and whether to close. Start opens the session, Receive reacts to each record and Tick to the
 * passing of time, with NextDeadline telling when Tick is next due. Once ended_ is set, Receive
 * and Tick return empty steps until Start is called again.
 */
#include "link_session.h"

#include "key_requests.h"

namespace toblix::pms {

std::vector<Record> LinkRecords() {
  std::vector<Record> records;
  for (const auto& [type, fields] :
       {std::pair{"KR", "K#KCKTRNWSDADTG#GNGAGDTIKO"}, std::pair{"KM", "K#KCKTRNROWSDADTG#GNGAGDTIKO"},
        std::pair{"KD", "KCRNWSDATIG#"}, std::pair{"KZ", "KCWSDATI"},
        std::pair{"KA", "ASCTK#KCRNWSDATIG#GDDT"}}) {
    Record lr;
    lr.type = "LR";
    lr.Add("RI", type).Add("FL", fields);
    records.push_back(std::move(lr));
  }
  return records;
}

LinkSession::LinkSession(std::chrono::milliseconds keep_alive, std::string interface_type,
                         std::string version)
    : keep_alive_(keep_alive), interface_type_(std::move(interface_type)), version_(std::move(version)) {}

Record LinkSession::Stamped(std::string type, const WallTime& wall) const {
  Record record;
  record.type = std::move(type);
  record.Add("DA", FiasDate(wall.date)).Add("TI", FiasTime(wall.time));
  return record;
}

// The order matters: LD introduces the interface, one LR per record type lists its fields, and LA
// closes the description.
void LinkSession::Describe(Step& step, const WallTime& wall) {
  Record ld = Stamped("LD", wall);
  ld.Add("V#", version_).Add("IF", interface_type_);
  step.send.push_back(std::move(ld));
  for (auto& lr : LinkRecords()) step.send.push_back(std::move(lr));
  step.send.push_back(Stamped("LA", wall));
}

LinkSession::Step LinkSession::Start(Clock::time_point now, const WallTime& wall) {
  Step step;
  // Both clocks restart here; times left from an earlier session would make the next Tick report a
  // silent PMS at once.
  last_heard_ = last_sent_ = now;
  linked_ = ended_ = false;
  step.send.push_back(Stamped("LS", wall));
  Describe(step, wall);
  step.event = "link start sent";
  return step;
}

LinkSession::Step LinkSession::Receive(const Record& record, Clock::time_point now, const WallTime& wall) {
  Step step;
  if (ended_) return step;
  // Any record counts as a sign of life, even one of a type that is otherwise ignored below.
  last_heard_ = now;
  if (record.type == "LS") {
    // The PMS starts the link (again, mid-session too): describe it anew.
    step.event = linked_ ? "link restarted by the PMS" : "link started by the PMS";
    linked_ = true;
    Describe(step, wall);
  } else if (record.type == "LA" || record.type == "LD" || record.type == "LR") {
    // LA also arrives as a keep-alive, so the event is reported only when the link was not up
    // before.
    if (!linked_) step.event = "link up";
    linked_ = true;
  } else if (record.type == "LE") {
    step.send.push_back(Stamped("LE", wall));
    step.close = true;
    ended_ = true;
    step.event = "link ended by the PMS";
  } else if (record.type == "KR" || record.type == "KM" || record.type == "KD" || record.type == "KZ") {
    step.requests.push_back(record);
  }
  if (!step.send.empty()) last_sent_ = now;
  return step;
}

LinkSession::Step LinkSession::Tick(Clock::time_point now, const WallTime& wall) {
  Step step;
  if (ended_) return step;
  // Silence is checked first, so no keep-alive goes out on a link that is being given up.
  if (now - last_heard_ >= kSilentPeriods * keep_alive_) {
    step.close = true;
    ended_ = true;
    step.event = "the PMS sent nothing for " + std::to_string(kSilentPeriods) + " keep-alive periods";
    return step;
  }
  if (now - last_sent_ >= keep_alive_) {
    step.send.push_back(Stamped("LA", wall));
    last_sent_ = now;
  }
  return step;
}

Clock::time_point LinkSession::NextDeadline() const {
  // The earlier of Tick's two limits. Tick compares with >=, so a call at exactly this time
  // already acts and the caller does not wake for nothing.
  return std::min(last_sent_ + keep_alive_, last_heard_ + kSilentPeriods * keep_alive_);
}

}  // namespace toblix::pms
