/*
 * Turns a key record into a KeyJob or a Refusal, and builds the KA that answers it. ReadKeyRecord
 * checks the record step by step and returns the first refusal it meets; for a KR or KM, EncoderOf
 * picks the encoder, Validity fills in the end date and time, and CardContent adds rooms, ranges
 * and level. KeyAnswer works from the original request, which is why the job carries a copy of it.
 * The date, time and room helpers translate between FIAS text and the card library's types in both
 * directions, and nothing here keeps state between calls.
 */
#include "key_requests.h"

#include <algorithm>
#include <array>

namespace toblix::pms {
namespace {

struct KnownRecord {
  std::string_view type;
  std::string_view fields;  // two characters each
};
// What the link reads of each record type; the rest is ignored and counted.
constexpr std::array<KnownRecord, 10> kKnownRecords{{
    {"LS", "DATI"},
    {"LA", "DATI"},
    {"LE", "DATI"},
    {"LD", "DATIV#IF"},
    {"LR", "RIFL"},
    {"KR", "K#KCKTRNWSDADTG#GNGAGDTIKO"},
    {"KM", "K#KCKTRNROWSDADTG#GNGAGDTIKO"},
    {"KD", "KCRNWSDATIG#GN"},
    {"KZ", "KCWSDATI"},
    {"KA", "ASCTK#KCRNWSDATIG#GDDT"},
}};

const KnownRecord* Known(std::string_view type) {
  const auto it = std::find_if(kKnownRecords.begin(), kKnownRecords.end(),
                               [&](const KnownRecord& known) { return known.type == type; });
  return it == kKnownRecords.end() ? nullptr : &*it;
}

// Passing the text's own size as count asks only whether it is all digits; empty text passes that
// test, so callers check for it first.
bool Digits(std::string_view text, std::size_t count) {
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pads to two digits: 6 gives "06", 12 gives "12".
std::string Two(int value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

Refusal Unprocessable(std::string text) {
  return Refusal{kStatusUnprocessable, std::move(text)};
}

std::string RoomText(const cli::Room& room) {
  return cli::RoomName(room);
}

// The encoder a KC names, or why there is none.
std::variant<std::string, Refusal> EncoderOf(const Record& record, const PmsSettings& settings) {
  const auto kc = record.Find("KC");
  if (!kc || kc->empty()) {
    // Without a KC the choice is clear only when a single encoder is configured; with several,
    // guessing could write the card at the wrong desk.
    if (settings.encoders.size() == 1) return settings.encoders.begin()->second;
    return Unprocessable("no encoder named (KC)");
  }
  const auto it = settings.encoders.find(std::string(*kc));
  if (it == settings.encoders.end()) return Unprocessable("unknown encoder " + std::string(*kc));
  return it->second;
}

// The rooms, ranges and level of the card: RN, then each KO letter.
std::variant<KeyJob, Refusal> CardContent(const Record& record, const PmsSettings& settings, KeyJob job) {
  const std::string rn = record.Value("RN");
  if (rn.empty()) return Unprocessable("no room number (RN)");
  const auto room = MapRoom(settings, rn);
  if (!room) return Unprocessable(room.error());
  std::vector<cli::Room> rooms{*room};
  std::vector<std::pair<cli::Room, cli::Room>> ranges;
  // The configured level holds unless a KO letter sets another; with several level letters the
  // last one wins.
  int level = settings.level;
  for (const char letter : record.Value("KO")) {
    if (letter == ' ' || letter == ',') continue;
    const auto option = settings.key_options.find(letter);
    if (option == settings.key_options.end()) {
      return Unprocessable(std::string("unknown key option ") + letter);
    }
    switch (option->second.kind) {
      case KeyOption::Kind::kRoom:
        // The RN room and the option letters may name the same room, which is listed once so that
        // it does not use up two places on the card.
        if (std::find(rooms.begin(), rooms.end(), option->second.room) == rooms.end()) {
          rooms.push_back(option->second.room);
        }
        break;
      case KeyOption::Kind::kRange: ranges.push_back(option->second.range); break;
      case KeyOption::Kind::kLevel: level = option->second.level; break;
    }
  }
  // A card lists rooms or ranges, never both: with a range every room becomes a range of one.
  if (!ranges.empty()) {
    // Walking backwards while inserting at the front keeps the order: rooms A and B with range R
    // become A..A, B..B, R, so the RN room stays first.
    for (auto it = rooms.rbegin(); it != rooms.rend(); ++it) ranges.insert(ranges.begin(), {*it, *it});
    rooms.clear();
  }
  // Counted after the conversion, since rooms turned into ranges fall under the limit for ranges.
  if (rooms.size() > cli::kMaxListedRooms || ranges.size() > cli::kMaxListedRanges) {
    return Unprocessable("the key options name more rooms than a card holds");
  }
  for (const auto& r : rooms) {
    job.guest.rooms.push_back(RoomText(r));
  }
  for (const auto& [first, last] : ranges) {
    job.guest.ranges.push_back(RoomText(first) + ".." + RoomText(last));
  }
  job.rooms = "";
  for (const auto& text : job.guest.rooms) job.rooms += (job.rooms.empty() ? "" : ",") + text;
  for (const auto& text : job.guest.ranges) job.rooms += (job.rooms.empty() ? "" : ",") + text;
  job.guest.level = std::to_string(level);
  job.guest.code16 = settings.code16;
  job.guest.block = settings.card_block;
  return job;
}

// The card's validity: until the departure date GD, at DT or the check-out time.
std::optional<Refusal> Validity(const Record& record, const PmsSettings& settings, const cli::Date& today,
                                cli::GuestOptions& guest) {
  const std::string gd = record.Value("GD");
  if (gd.empty()) return Unprocessable("no departure date (GD)");
  const auto date = ParseFiasDate(gd);
  if (!date) return Unprocessable("departure date (GD) " + gd + ": " + date.error());
  // Compares year, then month, then day. A departure today is accepted whatever the time; only an
  // earlier date is refused.
  if (std::tie(date->year, date->month, date->day) < std::tie(today.year, today.month, today.day)) {
    return Unprocessable("the departure date " + gd + " has passed");
  }
  cli::TimeOfDay time = settings.checkout_time;
  // An absent DT and an empty one both leave the configured check-out time in place, while one
  // that cannot be read is refused rather than replaced by it.
  if (const auto dt = record.Find("DT"); dt && !dt->empty()) {
    const auto parsed = ParseFiasTime(*dt);
    if (!parsed) return Unprocessable("departure time (DT) " + std::string(*dt) + ": " + parsed.error());
    time = *parsed;
  }
  // The full year, as the key log shows validity: "2026-12-16".
  guest.date = std::to_string(date->year) + "-" + Two(date->month) + "-" + Two(date->day);
  guest.time = cli::LibraryTime(time);
  return std::nullopt;
}

}  // namespace

cli::Parsed<cli::Date> ParseFiasDate(std::string_view text) {
  // Checking for six digits first makes the cuts below valid: "261216" becomes "26-12-16", and
  // ParseDate decides whether that is a date.
  if (!Digits(text, 6)) return cli::Parsed<cli::Date>::Refused("expected YYMMDD");
  return cli::ParseDate(std::string(text.substr(0, 2)) + "-" + std::string(text.substr(2, 2)) + "-" +
                        std::string(text.substr(4, 2)));
}

cli::Parsed<cli::TimeOfDay> ParseFiasTime(std::string_view text) {
  std::string joined;
  // Digits are split into pairs, "1130" to "11:30" and "113000" to "11:30:00"; other text goes to
  // ParseTime as it came.
  if (Digits(text, 4) || Digits(text, 6)) {
    for (std::size_t at = 0; at < text.size(); at += 2) {
      joined += (at == 0 ? "" : ":") + std::string(text.substr(at, 2));
    }
  } else {
    joined = std::string(text);
  }
  const auto time = cli::ParseTime(joined);
  // Replaces ParseTime's own message with one that names the forms a PMS may send, since this text
  // ends up in the CT.
  if (!time) return cli::Parsed<cli::TimeOfDay>::Refused("expected HHMM, HHMMSS, HH:MM or HH:MM:SS");
  return time;
}

std::string FiasDate(const cli::Date& date) {
  return Two(date.year % 100) + Two(date.month) + Two(date.day);
}

std::string FiasTime(const cli::TimeOfDay& time) {
  return Two(time.hour) + Two(time.minute) + Two(time.second);
}

KeyJobOrRefusal ReadKeyRecord(const Record& record, const PmsSettings& settings, const cli::Date& today) {
  KeyJob job;
  job.request = record;
  // Handled before the encoder is looked up, so a check-out with no KC or an unknown one is still
  // recorded. RN may be missing too, which leaves job.rooms empty, but a room that is given must
  // map.
  if (record.type == "KD") {
    // A check-out: recorded and answered; the card itself is not reached.
    job.kind = KeyJob::Kind::kDelete;
    if (const auto rn = record.Find("RN"); rn && !rn->empty()) {
      const auto room = MapRoom(settings, *rn);
      if (!room) return Unprocessable(room.error());
      job.rooms = RoomText(*room);
    }
    return job;
  }
  auto encoder = EncoderOf(record, settings);
  if (auto* refusal = std::get_if<Refusal>(&encoder)) return *refusal;
  job.encoder = std::get<std::string>(encoder);
  // Reading needs just the encoder, so the count, key type, dates and rooms are not looked at.
  if (record.type == "KZ") {
    job.kind = KeyJob::Kind::kRead;
    return job;
  }
  if (record.type != "KR" && record.type != "KM") return Unprocessable("not a key request: " + record.type);
  const std::string count = record.Value("K#");
  // Without a K# the job keeps its default of one card.
  if (!count.empty()) {
    const auto parsed = cli::ParseNumber(count, 1, kMaxCardsPerRequest);
    // Both tests must pass: "0" and "11" are out of range, and "+3" is refused because it is not
    // all digits.
    if (!parsed || !Digits(count, count.size())) {
      return Unprocessable("number of cards (K#) " + count + ": 1 to " + std::to_string(kMaxCardsPerRequest));
    }
    job.count = static_cast<int>(*parsed);
  }
  const std::string kt = record.Value("KT");
  // No KT counts as N, a new key; only D makes a duplicate.
  if (kt != "" && kt != "N" && kt != "D") return Unprocessable("key type (KT) " + kt + ": N or D");
  job.duplicate = kt == "D";
  if (auto refusal = Validity(record, settings, today, job.guest)) return *refusal;
  return CardContent(record, settings, std::move(job));
}

Record KeyAnswer(const Record& request, std::string_view status, std::string_view text, const cli::Date& date,
                 const cli::TimeOfDay& time) {
  Record answer;
  answer.type = "KA";
  answer.Add("AS", std::string(status)).Add("CT", std::string(text));
  for (const std::string_view id : {"KC", "WS", "G#", "RN", "K#"}) {
    // A field the request lacks is left out of the answer, while one sent empty is echoed empty.
    if (const auto value = request.Find(id)) answer.Add(std::string(id), std::string(*value));
  }
  answer.Add("DA", FiasDate(date)).Add("TI", FiasTime(time));
  return answer;
}

std::string PmsRoomOf(const PmsSettings& settings, const cli::Room& room) {
  // The table goes first, so a configured number wins over the default rule. If several PMS
  // numbers lead to one room, the first in the table's order is given.
  for (const auto& [pms_room, card_room] : settings.rooms) {
    if (card_room.building == room.building && card_room.floor == room.floor && card_room.room == room.room) {
      return pms_room;
    }
  }
  // The default rule covers building 1 alone: floor 2, room 6 gives "206". The empty text
  // elsewhere tells the caller that the PMS has no number for the room.
  if (room.building != 1) return "";
  return std::to_string(room.floor) + Two(room.room);
}

bool IsKnownRecordType(std::string_view type) {
  return Known(type) != nullptr;
}

std::size_t UnknownFields(const Record& record) {
  const KnownRecord* known = Known(record.type);
  // For a type that is not in the table, all its fields count as unread.
  if (known == nullptr) return record.fields.size();
  std::size_t unknown = 0;
  for (const auto& field : record.fields) {
    bool found = false;
    // Steps by whole ids, so a match cannot straddle two of them: "NW" is not found in "RNWS".
    for (std::size_t at = 0; at + 1 < known->fields.size(); at += 2) {
      found = found || known->fields.substr(at, 2) == field.id;
    }
    unknown += found ? 0 : 1;
  }
  return unknown;
}

}  // namespace toblix::pms
