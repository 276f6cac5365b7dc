// What the PMS's key records ask for, and the KA answer each gets. Pure:
// a KR, KM, KD or KZ record and the settings in, a job for the encoder (or
// the refusal the PMS is answered with) out.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "cards.h"
#include "fias_record.h"
#include "pms_settings.h"

namespace toblix::pms {

// Answer statuses (AS) of a KA: OK, "unprocessable request" for a request
// the lock system cannot carry out (the CT text says why), "busy" when the
// encoder did not become free in time.
inline constexpr std::string_view kStatusOk = "OK";
inline constexpr std::string_view kStatusUnprocessable = "UR";
inline constexpr std::string_view kStatusBusy = "BY";

// The most cards one key request makes (K#).
inline constexpr int kMaxCardsPerRequest = 10;

struct KeyJob {
  enum class Kind { kMake, kDelete, kRead };
  Kind kind = Kind::kMake;
  std::string encoder;      // the configured encoder (kMake, kRead)
  int count = 1;            // K#: cards to make one after the other
  bool duplicate = false;   // KT D: one more key; else the room's earlier keys are superseded
  cli::GuestOptions guest;  // rooms, validity, level, Code16; port, key and number come from the service
  std::string rooms;        // the card's rooms as the key log shows them ("1-2-006")
  Record request;           // the record as received, echoed in the answer
};

struct Refusal {
  std::string_view status;
  std::string text;  // the CT a desk agent reads
};

using KeyJobOrRefusal = std::variant<KeyJob, Refusal>;

// Reads a KR (new or duplicate keys), KM (new keys with the changed data),
// KD (check-out) or KZ (read the card). today is the machine's local date:
// a departure before it is refused, since such a card opens nothing.
KeyJobOrRefusal ReadKeyRecord(const Record& record, const PmsSettings& settings, const cli::Date& today);

// The KA to a key record: AS and CT, then the request's own KC, WS, G#, RN
// and K# echoed, then DA and TI of the answer.
Record KeyAnswer(const Record& request, std::string_view status, std::string_view text, const cli::Date& date,
                 const cli::TimeOfDay& time);

// FIAS dates YYMMDD and times HHMM[SS] or HH:MM[:SS].
cli::Parsed<cli::Date> ParseFiasDate(std::string_view text);
cli::Parsed<cli::TimeOfDay> ParseFiasTime(std::string_view text);
std::string FiasDate(const cli::Date& date);       // YYMMDD
std::string FiasTime(const cli::TimeOfDay& time);  // HHMMSS

// The PMS's room number for a room of the card: the table's entry, else the
// default rule's ("206" for building 1, floor 2, room 6); empty when neither.
std::string PmsRoomOf(const PmsSettings& settings, const cli::Room& room);

// Which record types the link knows, and how many fields of a record it
// does not read (they are ignored, and counted).
bool IsKnownRecordType(std::string_view type);
std::size_t UnknownFields(const Record& record);

}  // namespace toblix::pms
