// A key-log row in the bridge's JSON shape, as GET /v1/log and
// `toblix-bridge log --json` give it.
#pragma once

#include <nlohmann/json.hpp>

#include "key_log.h"

namespace toblix::bridge::log {

inline nlohmann::ordered_json RowJson(const Row& row) {
  using Json = nlohmann::ordered_json;
  const auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  return Json{{"id", row.id},
              {"when", row.when_utc},
              {"utc_offset", row.utc_offset},
              {"route", row.op.route},
              {"caller", row.op.caller},
              {"encoder", row.op.encoder},
              {"operation", row.op.operation},
              {"rooms", row.op.rooms},
              {"valid_until", row.op.valid_until.empty() ? Json(nullptr) : Json(row.op.valid_until)},
              {"card_number", or_null(row.op.card_number)},
              {"uid", row.uid.empty() ? Json(nullptr) : Json(row.uid)},
              {"state", row.state},
              {"code", or_null(row.code)},
              {"duration_ms", or_null(row.duration_ms)},
              {"reference", row.op.reference.empty() ? Json(nullptr) : Json(row.op.reference)}};
}

}  // namespace toblix::bridge::log
