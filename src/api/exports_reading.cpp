// Exports of card reading: argument marshalling only. Every output is
// written only once the reads it depends on have succeeded.
#include <algorithm>
#include <span>
#include <string_view>

#include "api/args.h"
#include "link/link_state.h"
#include "reading/read_message.h"
#include "reading/read_record.h"
#include "toblix.h"

using namespace toblix;
using toblix::api::LowByte;
using toblix::api::Store;
using toblix::api::Text;

namespace {

// The text and its terminator, into a host buffer that may be null.
void CopyText(std::string_view text, char* out) noexcept {
  // The host passes no size, so the buffer must hold text.size() + 1 characters.
  if (out == nullptr) return;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = '\0';
}

}  // namespace

extern "C" {

TOBLIX_API int32_t TOBLIX_CALL ReadMessage(int32_t port, int32_t first_block, int32_t diversify,
                                           int32_t* card_number, int32_t, int32_t* level, const char* key,
                                           char* code16, int32_t, char* date) noexcept {
  const CallScope scope;
  CurrentLink().port_number = port;
  CardContent content;
  const ResultCode read = ReadCardContent(LowByte(first_block), LowByte(diversify), Text(key), content);
  if (read != kOk) return read;
  CopyText(content.code16.View(), code16);
  Store(card_number, content.card_number);
  Store(level, content.level);
  if (content.date) CopyText(content.date->View(), date);
  return kOk;
}

TOBLIX_API int32_t TOBLIX_CALL ReadRecord(int32_t port, int32_t header_block, int32_t diversify,
                                          int32_t* info_word, int32_t* count, int32_t* listed,
                                          int32_t* status_bits, int32_t* info_read, const char* key,
                                          char* code16, char* room_count, char* list) noexcept {
  const CallScope scope;
  CurrentLink().port_number = port;
  EventLog log;
  const ResultCode read = ReadEventLog(header_block, LowByte(diversify), Text(key), log);
  if (!log.info_read) return read;

  const std::int32_t records = log.info.RecordCount();
  CopyText(FormatCode16(log.info.code16).View(), code16);
  Store(info_read, 1);
  Store(status_bits, log.info.StatusBits());
  Store(count, records);
  Store(info_word, log.info.info_word);
  const RoomCountText room = FormatRoomCount(log.info.room_code, records);
  CopyText(room.View(), room_count);
  if (records == 0 || read != kOk) {
    Store(listed, 0);
    return read;
  }
  // Only the records read can be listed, however many the count names.
  const auto table = log.table.Records();
  const auto shown = table.first(std::min(table.size(), static_cast<std::size_t>(records)));
  Store(listed, 1);
  if (list != nullptr)
    BuildRecordList(room.View(), shown, std::span<char>(list, RecordListLength(shown.size()) + 1));
  return kOk;
}

}  // extern "C"
