// Error answers as RFC 9457 problem documents: status, title, detail, and the
// library's result code when a library call gave the answer (null otherwise).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "forms.h"
#include "http/message.h"
#include "results.h"

namespace toblix::bridge {

using Json = nlohmann::ordered_json;

struct Problem {
  Problem(int status_, std::string detail_, std::optional<std::int32_t> code_ = std::nullopt,
          Json extra_ = Json::object())
      : status(status_), detail(std::move(detail_)), code(code_), extra(std::move(extra_)) {}
  int status;
  std::string detail;
  std::optional<std::int32_t> code;
  Json extra;  // further members: errors, meaning, notes
};

// The standard reason phrase of an HTTP status the bridge answers with.
const char* StatusTitle(int status);

void SendProblem(http::Response& res, const Problem& problem);

// What a failed library result means for the caller, as an HTTP status:
// 503 no encoder reachable, 504 it stopped answering, 502 its reply was
// damaged, 409 the card refused what the caller can mend, 422 arguments the
// library refused.
int StatusForResult(std::int32_t code, cli::ResultSource source);

}  // namespace toblix::bridge
