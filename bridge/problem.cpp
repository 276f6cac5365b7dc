/*
 * Turns failures into HTTP error answers. StatusForResult chooses a status for a failed library
 * result, and SendProblem writes a Problem into the response as JSON, with its title from
 * StatusTitle. Both lookups scan small constant tables and fall back to a general answer when
 * nothing matches.
 */
#include "problem.h"

#include <toblix.h>

#include <array>
#include <utility>

namespace toblix::bridge {
namespace {

// The size must equal the number of entries: a larger one compiles, but fills the rest with {0,
// nullptr}, so StatusTitle(0) would return a null pointer.
constexpr std::array<std::pair<int, const char*>, 17> kTitles{{
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {409, "Conflict"},
    {411, "Length Required"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {422, "Unprocessable Content"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
}};

// The library's own codes; an encoder status that is none of these is the
// encoder refusing the command for the card on it.
constexpr std::array<std::pair<std::int32_t, int>, 17> kResultStatus{{
    {TOBLIX_NO_ENCODER, 503},
    {TOBLIX_PORT_OPEN_FAILED, 503},
    {TOBLIX_PORT_SETTINGS_FAILED, 503},
    {TOBLIX_TIMEOUT, 504},
    {TOBLIX_BAD_HEADER, 502},
    {TOBLIX_BAD_LENGTH, 502},
    {TOBLIX_BAD_CHECK, 502},
    {TOBLIX_ARGUMENTS_REFUSED, 422},
    {TOBLIX_CARD_KEY_LENGTH, 422},
    {TOBLIX_SECTOR_OUT_OF_RANGE, 422},
    {TOBLIX_ALREADY_FORMATTED, 409},
    {TOBLIX_CARD_KEY_REFUSED, 409},
    {TOBLIX_TRAILER_WRITE_FAILED, 409},
    {TOBLIX_BLOCK_WRITE_FAILED, 409},
    {TOBLIX_SERIAL_READ_FAILED, 409},
    {TOBLIX_NOT_SUPPORTED, 501},
    {TOBLIX_APPEND_FAILED, 500},
}};

}  // namespace

const char* StatusTitle(int status) {
  for (const auto& [known, title] : kTitles) {
    if (known == status) return title;
  }
  return "Error";
}

void SendProblem(http::Response& res, const Problem& problem) {
  Json body = {{"type", "about:blank"},
               {"title", StatusTitle(problem.status)},
               {"status", problem.status},
               {"detail", problem.detail}};
  body["code"] = problem.code ? Json(*problem.code) : Json(nullptr);
  // Copied last, so a member in extra named like one above, such as "detail", replaces it. A null
  // or empty extra adds nothing.
  for (const auto& [name, value] : problem.extra.items()) body[name] = value;
  res.status = problem.status;
  res.set_content(body.dump(), "application/problem+json");
}

int StatusForResult(std::int32_t code, cli::ResultSource source) {
  for (const auto& [known, status] : kResultStatus) {
    if (known == code) return status;
  }
  // Reached only by codes outside the table. From the encoder, 1 and 255 give 409, while 0 and 256
  // fall through to 500.
  if (source == cli::ResultSource::kEncoderStatus && code >= 1 && code <= 255) return 409;
  if (source == cli::ResultSource::kDeviceStatus) return 502;
  return 500;
}

}  // namespace toblix::bridge
