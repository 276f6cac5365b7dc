// Exports of the card-issuing family: the port stored first, the arguments
// converted, the pure builder, then the shared write road.
#include "api/args.h"
#include "cards/cipher_card.h"
#include "cards/clock_cards.h"
#include "cards/installation_card.h"
#include "cards/issue.h"
#include "cards/key_card.h"
#include "cards/service_cards.h"
#include "link/link_state.h"
#include "link/result_codes.h"
#include "toblix.h"

using namespace toblix;
using api::LowByte;
using api::Text;

namespace {

// The port stays stored even when the call then fails or refuses.
void StorePort(std::int32_t port) noexcept {
  // IssueImage and IssueInstallImage are not handed a port, so each export that issues a card must
  // store it in the current link before calling them.
  CurrentLink().port_number = port;
}

// Gathers where and under which key an image is written. Block and flag keep only their low 8
// bits, so 260 becomes 4 and -1 becomes 255. The key is a view into the host's string, not a copy,
// so the target must not outlive the export call.
WriteTarget Target(std::int32_t first_block, std::int32_t diversify, const char* key) noexcept {
  return WriteTarget{LowByte(first_block), LowByte(diversify), Text(key)};
}

// The two codes stay hexadecimal text here and are parsed later, in CommonHeader. Both are views
// of the host's strings, and a null pointer reads as empty text.
HeaderTexts Header(std::int32_t card_number, const char* code16, const char* code24) noexcept {
  return HeaderTexts{card_number, Text(code16), Text(code24)};
}

// Shared by the exports whose builders take the same service arguments. Value is the last number
// those exports receive, whatever they call it, and flag stays 0 unless the caller passes one, as
// BlacklistCard does.
ServiceCardArguments Service(std::int32_t card_number, const char* code16, const char* code24,
                             const char* date, const char* time, std::int32_t level, std::int32_t value,
                             std::int32_t flag = 0) noexcept {
  return ServiceCardArguments{
      Header(card_number, code16, code24), Text(date), Text(time), level, value, flag};
}

}  // namespace

extern "C" {

TOBLIX_API int32_t TOBLIX_CALL KeyCard(int32_t port, int32_t card_number, int32_t first_block,
                                       int32_t diversify, const char* key, const char* code16, int32_t,
                                       const char* code24, const char* rooms, const char* second_date,
                                       const char* second_time, const char* date, const char* time,
                                       int32_t level, int32_t mode_bits, int32_t list_mode,
                                       int32_t record_count, int32_t date_mode, int32_t extra1,
                                       int32_t extra2, int32_t extra3, int32_t option1, int32_t option0,
                                       int32_t, int32_t type_byte) noexcept {
  const CallScope scope;
  StorePort(port);
  KeyCardArguments arguments;
  arguments.header = Header(card_number, code16, code24);
  arguments.first_block = LowByte(first_block);
  arguments.rooms = Text(rooms);
  arguments.second_date = Text(second_date);
  arguments.second_time = Text(second_time);
  arguments.date = Text(date);
  arguments.time = Text(time);
  arguments.level = level;
  arguments.mode_bits = mode_bits;
  arguments.list_mode = list_mode;
  arguments.record_count = record_count;
  arguments.date_mode = date_mode;
  arguments.extra1 = LowByte(extra1);
  arguments.extra2 = LowByte(extra2);
  arguments.extra3 = LowByte(extra3);
  arguments.option1 = option1 != 0;
  arguments.option0 = option0 != 0;
  arguments.type_byte = LowByte(type_byte);
  return IssueImage(Target(first_block, diversify, key), BuildKeyCard(arguments));
}

TOBLIX_API int32_t TOBLIX_CALL ClearCard(int32_t port, int32_t card_number, int32_t first_block,
                                         int32_t diversify, const char* key, const char* code16, int32_t,
                                         const char* code24, const char* date, const char* time,
                                         int32_t level, int32_t, int32_t type_byte) noexcept {
  const CallScope scope;
  StorePort(port);
  return IssueImage(Target(first_block, diversify, key),
                    BuildClearCard(Service(card_number, code16, code24, date, time, level, type_byte)));
}

TOBLIX_API int32_t TOBLIX_CALL CheckoutCard(int32_t port, int32_t card_number, int32_t first_block,
                                            int32_t diversify, const char* key, const char* code16, int32_t,
                                            const char* code24, const char* date, const char* time,
                                            int32_t level, int32_t, int32_t type_byte) noexcept {
  const CallScope scope;
  StorePort(port);
  return IssueImage(Target(first_block, diversify, key),
                    BuildCheckoutCard(Service(card_number, code16, code24, date, time, level, type_byte)));
}

TOBLIX_API int32_t TOBLIX_CALL StopCard(int32_t port, int32_t card_number, int32_t first_block,
                                        int32_t diversify, const char* key, const char* code16, int32_t,
                                        const char* code24, const char* date, const char* time, int32_t level,
                                        int32_t, int32_t value) noexcept {
  const CallScope scope;
  StorePort(port);
  return IssueImage(Target(first_block, diversify, key),
                    BuildStopCard(Service(card_number, code16, code24, date, time, level, value)));
}

TOBLIX_API int32_t TOBLIX_CALL BlacklistCard(int32_t port, int32_t card_number, int32_t first_block,
                                             int32_t diversify, const char* key, const char* code16, int32_t,
                                             const char* code24, const char* date, const char* time,
                                             int32_t level, int32_t, int32_t value, int32_t flag) noexcept {
  const CallScope scope;
  StorePort(port);
  return IssueImage(Target(first_block, diversify, key),
                    BuildBlacklistCard(Service(card_number, code16, code24, date, time, level, value, flag)));
}

TOBLIX_API int32_t TOBLIX_CALL CipherCard(int32_t port, int32_t card_number, int32_t first_block,
                                          int32_t diversify, const char* key, const char* code16, int32_t,
                                          const char* code24, const char* rooms, const char* date,
                                          const char* time, int32_t level) noexcept {
  const CallScope scope;
  StorePort(port);
  const CipherCardArguments arguments{Header(card_number, code16, code24), Text(rooms), Text(date),
                                      Text(time), level};
  return IssueImage(Target(first_block, diversify, key), BuildCipherCard(arguments));
}

TOBLIX_API int32_t TOBLIX_CALL DelCard(int32_t port, int32_t value, int32_t first_block, int32_t diversify,
                                       const char* key, const char* code16, int32_t, const char* date,
                                       const char* time) noexcept {
  const CallScope scope;
  StorePort(port);
  const DelCardArguments arguments{value, Text(code16), Text(date), Text(time)};
  return IssueImage(Target(first_block, diversify, key), BuildDelCard(arguments));
}

TOBLIX_API int32_t TOBLIX_CALL
InstallationCard(int32_t port, int32_t byte38, int32_t clock_flag, const char* key, const char* hex5, int32_t,
                 const char* hex7, const char* hex8, const char* hex9, const char* hex10, const char* hex11,
                 const char* hex12, const char* hex13, const char* hex14, const char* date, const char* time,
                 int32_t, int32_t, int32_t, int32_t byte30, int32_t word28, int32_t option22,
                 int32_t option23, int32_t option24, int32_t, int32_t option26, int32_t, int32_t,
                 int32_t option29, int32_t option30, int32_t, int32_t option32, int32_t, int32_t) noexcept {
  const CallScope scope;
  StorePort(port);
  InstallationArguments arguments;
  arguments.byte38 = LowByte(byte38);
  arguments.clock_flag = clock_flag;
  arguments.key = Text(key);
  arguments.hex5 = Text(hex5);
  // Argument 14 comes fifth, before argument 11.
  arguments.hex24 = {Text(hex7),  Text(hex8),  Text(hex9),  Text(hex10),
                     Text(hex14), Text(hex11), Text(hex12), Text(hex13)};
  arguments.date = Text(date);
  arguments.time = Text(time);
  arguments.byte30 = LowByte(byte30);
  arguments.word28 = static_cast<std::uint16_t>(word28 & 0xFFFF);
  arguments.option22 = option22;
  arguments.option23 = option23;
  arguments.option24 = option24;
  arguments.option26 = option26;
  arguments.option29 = option29;
  arguments.option30 = option30;
  arguments.option32 = option32;
  return IssueInstallImage(BuildInstallationCard(arguments));
}

TOBLIX_API int32_t TOBLIX_CALL InstallationCard2(int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                                                 const char*, const char*, const char*, const char*,
                                                 const char*, const char*, const char*, const char*,
                                                 const char*, const char*, int32_t, int32_t, int32_t, int32_t,
                                                 int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                 int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                 int32_t, int32_t) noexcept {
  const CallScope scope;
  return kNotSupported;
}

TOBLIX_API int32_t TOBLIX_CALL ClockCard(int32_t port, int32_t card_number, int32_t first_block,
                                         int32_t diversify, const char* key, const char* code16, int32_t,
                                         const char* code24, const char* date, const char* time,
                                         int32_t level, int32_t) noexcept {
  const CallScope scope;
  StorePort(port);
  const ClockCardArguments arguments{Header(card_number, code16, code24), Text(date), Text(time), level};
  return IssueImage(Target(first_block, diversify, key), BuildClockCard(arguments));
}

TOBLIX_API int32_t TOBLIX_CALL FormatDataRegister(int32_t port, int32_t card_number, int32_t first_block,
                                                  int32_t diversify, const char* key, const char* code16,
                                                  int32_t, const char* code24, const char*, const char*,
                                                  int32_t level, int32_t, int32_t value13, int32_t value14,
                                                  int32_t, int32_t) noexcept {
  const CallScope scope;
  StorePort(port);
  const DataRegisterArguments arguments{Header(card_number, code16, code24), LowByte(first_block), level,
                                        value13, value14};
  return IssueImage(Target(first_block, diversify, key), BuildDataRegisterCard(arguments));
}

}  // extern "C"
