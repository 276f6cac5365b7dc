// The card builders from fuzzed argument texts and numbers: each accepts or
// refuses with its one code, builds the same image every time, and its
// export returns what the builder and a port that maps to nothing dictate:
// the refusal, 223 when the key is diversified (the serial cannot be read),
// else the failed block write.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cards/cipher_card.h"
#include "cards/clock_cards.h"
#include "cards/installation_card.h"
#include "cards/key_card.h"
#include "cards/service_cards.h"
#include "fuzz_input.h"
#include "toblix.h"

namespace {

using namespace toblix;
using toblix::fuzz::FuzzInput;
using toblix::fuzz::HeapText;

constexpr int kUnmappedPort = 8;

// The exports take 32-bit integers where the builders take bytes, so the harness narrows the same
// way: 256 becomes 0 and -1 becomes 255.
std::uint8_t Low(std::int32_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

// The common leading arguments, as texts held for the export and as views
// for the builder.
struct Leading {
  // Members are initialised in the order they are declared, and each one consumes input.
  // Reordering the declarations would change what existing corpus inputs mean.
  explicit Leading(FuzzInput& input)
      : card_number(input.Int32()),
        first_block(input.Int32()),
        diversify(input.Int32()),
        key(input.Text(), true),
        code16(input.Text(), true),
        code24(input.Text(), true) {}
  std::int32_t card_number;
  std::int32_t first_block;
  std::int32_t diversify;
  HeapText key, code16, code24;

  // The views point into the texts this object holds, so it must outlive the argument structs
  // built from them.
  [[nodiscard]] HeaderTexts Header() const { return {card_number, code16.View(), code24.View()}; }
  // What the export must return for the build.
  [[nodiscard]] std::int32_t Expected(const CardBuild& build) const {
    // A refusal is tested first because it must win over a port failure. Only the low byte of
    // diversify counts: 256 gives 0 and expects the block write failure, while 1 expects the
    // serial read failure.
    if (build.Refused()) return build.refusal;
    return Low(diversify) != 0 ? TOBLIX_SERIAL_READ_FAILED : TOBLIX_BLOCK_WRITE_FAILED;
  }
};

// Takes two builds of the same arguments and requires them to match, refused or not. With
// may_refuse false a refusal is itself a failure; an accepted build must have two or three blocks.
void CheckBuild(const CardBuild& build, const CardBuild& again, bool may_refuse) {
  FUZZ_CHECK(build.refusal == again.refusal && build.block_count == again.block_count);
  FUZZ_CHECK(build.image == again.image);
  if (build.Refused()) {
    FUZZ_CHECK(may_refuse && build.refusal == kArgumentsRefused);
    return;
  }
  FUZZ_CHECK(build.block_count == 2 || build.block_count == 3);
}

// Builds the card directly, then calls the export with the same values and compares its code with
// the one the build predicts. The numbers go to the export unnarrowed, so its own narrowing is
// tested against the harness's.
void FuzzKeyCard(FuzzInput& input) {
  const Leading lead(input);
  const HeapText rooms(input.Text(), true), second_date(input.Text(), true), second_time(input.Text(), true),
      date(input.Text(), true), time(input.Text(), true);
  KeyCardArguments a;
  a.header = lead.Header();
  a.first_block = Low(lead.first_block);
  a.rooms = rooms.View();
  a.second_date = second_date.View();
  a.second_time = second_time.View();
  a.date = date.View();
  a.time = time.View();
  a.level = input.Int32();
  a.mode_bits = input.Int32();
  a.list_mode = input.Int32();
  a.record_count = input.Int32();
  a.date_mode = input.Int32();
  // Separate declarators are evaluated left to right, which fixes the order in which input is
  // consumed; reads placed in the call's argument list would have no fixed order.
  const std::int32_t extra1 = input.Int32(), extra2 = input.Int32(), extra3 = input.Int32();
  const std::int32_t option1 = input.Int32(), option0 = input.Int32(), type_byte = input.Int32();
  a.extra1 = Low(extra1);
  a.extra2 = Low(extra2);
  a.extra3 = Low(extra3);
  // The options are tested as whole integers, unlike the byte arguments above: 256 sets the
  // option, though its low byte is 0.
  a.option1 = option1 != 0;
  a.option0 = option0 != 0;
  a.type_byte = Low(type_byte);
  const CardBuild build = BuildKeyCard(a);
  CheckBuild(build, BuildKeyCard(a), true);
  if (!build.Refused()) {
    const bool three_blocks = a.list_mode == 2 || a.list_mode == 3;
    FUZZ_CHECK(build.block_count == (three_blocks ? 3 : 2));
  }
  // The constant zeros fill parameters that have no counterpart in the argument struct above.
  FUZZ_CHECK(KeyCard(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify, lead.key.CText(),
                     lead.code16.CText(), 0, lead.code24.CText(), rooms.CText(), second_date.CText(),
                     second_time.CText(), date.CText(), time.CText(), a.level, a.mode_bits, a.list_mode,
                     a.record_count, a.date_mode, extra1, extra2, extra3, option1, option0, 0,
                     type_byte) == lead.Expected(build));
}

void FuzzCipherCard(FuzzInput& input) {
  const Leading lead(input);
  const HeapText rooms(input.Text(), true), date(input.Text(), true), time(input.Text(), true);
  // A braced list is evaluated left to right, so the level is read here after the texts, and the
  // export call below reuses a.level instead of reading again.
  const CipherCardArguments a{lead.Header(), rooms.View(), date.View(), time.View(), input.Int32()};
  const CardBuild build = BuildCipherCard(a);
  CheckBuild(build, BuildCipherCard(a), true);
  if (!build.Refused()) FUZZ_CHECK(build.block_count == 3);
  FUZZ_CHECK(CipherCard(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify, lead.key.CText(),
                        lead.code16.CText(), 0, lead.code24.CText(), rooms.CText(), date.CText(),
                        time.CText(), a.level) == lead.Expected(build));
}

// Clear, checkout, stop and blacklist cards never refuse.
void FuzzServiceCard(FuzzInput& input, std::uint8_t which) {
  const Leading lead(input);
  const HeapText date(input.Text(), true), time(input.Text(), true);
  // The three numbers are read before the card is chosen, so the input layout is the same for the
  // four kinds. The flag reaches the export for the blacklist card alone.
  const std::int32_t level = input.Int32(), value = input.Int32(), flag = input.Int32();
  const ServiceCardArguments a{lead.Header(), date.View(), time.View(), level, value, flag};
  const auto key = lead.key.CText();
  const auto code16 = lead.code16.CText();
  const auto code24 = lead.code24.CText();
  CardBuild build;
  std::int32_t result = 0;
  // The remainder spreads the selector over the four kinds, with 3 going to the default branch.
  // The branches leave build and result for the one comparison at the end.
  switch (which % 4) {
    case 0:
      build = BuildClearCard(a);
      CheckBuild(build, BuildClearCard(a), false);
      result = ClearCard(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify, key, code16, 0,
                         code24, date.CText(), time.CText(), level, 0, value);
      break;
    case 1:
      build = BuildCheckoutCard(a);
      CheckBuild(build, BuildCheckoutCard(a), false);
      result = CheckoutCard(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify, key, code16, 0,
                            code24, date.CText(), time.CText(), level, 0, value);
      break;
    case 2:
      build = BuildStopCard(a);
      CheckBuild(build, BuildStopCard(a), false);
      result = StopCard(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify, key, code16, 0,
                        code24, date.CText(), time.CText(), level, 0, value);
      break;
    default:
      build = BuildBlacklistCard(a);
      CheckBuild(build, BuildBlacklistCard(a), false);
      result = BlacklistCard(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify, key, code16,
                             0, code24, date.CText(), time.CText(), level, 0, value, flag);
      break;
  }
  FUZZ_CHECK(result == lead.Expected(build));
}

// Works like FuzzServiceCard for three cards whose argument structs differ, which is why each case
// builds its own. Values a case does not use are still read, keeping one input layout.
void FuzzOtherCards(FuzzInput& input, std::uint8_t which) {
  const Leading lead(input);
  const HeapText date(input.Text(), true), time(input.Text(), true);
  const std::int32_t level = input.Int32(), value = input.Int32(), count = input.Int32();
  CardBuild build;
  std::int32_t result = 0;
  switch (which % 3) {
    case 0: {
      const ClockCardArguments a{lead.Header(), date.View(), time.View(), level};
      build = BuildClockCard(a);
      CheckBuild(build, BuildClockCard(a), false);
      result = ClockCard(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify, lead.key.CText(),
                         lead.code16.CText(), 0, lead.code24.CText(), date.CText(), time.CText(), level, 0);
      break;
    }
    case 1: {
      // This struct takes no date or time although the export does, so those two texts must not
      // change the expected result.
      const DataRegisterArguments a{lead.Header(), Low(lead.first_block), level, value, count};
      build = BuildDataRegisterCard(a);
      CheckBuild(build, BuildDataRegisterCard(a), false);
      result = FormatDataRegister(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify,
                                  lead.key.CText(), lead.code16.CText(), 0, lead.code24.CText(), date.CText(),
                                  time.CText(), level, 0, value, count, 0, 0);
      break;
    }
    default: {
      // This card takes the number and code16 directly instead of the common header, and code24
      // goes to neither the builder nor the export.
      const DelCardArguments a{lead.card_number, lead.code16.View(), date.View(), time.View()};
      build = BuildDelCard(a);
      CheckBuild(build, BuildDelCard(a), false);
      result = DelCard(kUnmappedPort, lead.card_number, lead.first_block, lead.diversify, lead.key.CText(),
                       lead.code16.CText(), 0, date.CText(), time.CText());
      break;
    }
  }
  FUZZ_CHECK(result == lead.Expected(build));
}

// The installation card writes its first block with the transport key, so
// the port's failure comes back as it is.
void FuzzInstallationCard(FuzzInput& input) {
  // The twelve numbers are consumed before the texts. The last goes to the export alone and has no
  // field in the builder's arguments.
  std::int32_t numbers[12];
  for (auto& n : numbers) n = input.Int32();
  const HeapText key(input.Text(), true), hex5(input.Text(), true), date(input.Text(), true),
      time(input.Text(), true);
  const HeapText h7(input.Text(), true), h8(input.Text(), true), h9(input.Text(), true),
      h10(input.Text(), true), h11(input.Text(), true), h12(input.Text(), true), h13(input.Text(), true),
      h14(input.Text(), true);
  InstallationArguments a;
  a.byte38 = Low(numbers[0]);
  a.clock_flag = numbers[1];
  a.key = key.View();
  a.hex5 = hex5.View();
  // The builder wants h14 in fifth place, between h10 and h11, while the export takes h7 to h14 in
  // number order. Sorting this list would break the correspondence.
  a.hex24 = {h7.View(), h8.View(), h9.View(), h10.View(), h14.View(), h11.View(), h12.View(), h13.View()};
  a.date = date.View();
  a.time = time.View();
  a.byte30 = Low(numbers[2]);
  // Keeps the low 16 bits, so 65536 becomes 0; the export gets the whole number.
  a.word28 = static_cast<std::uint16_t>(numbers[3] & 0xFFFF);
  a.option22 = numbers[4];
  a.option23 = numbers[5];
  a.option24 = numbers[6];
  a.option26 = numbers[7];
  a.option29 = numbers[8];
  a.option30 = numbers[9];
  a.option32 = numbers[10];
  // This builder's result is compared whole, with no refusal to consider, so the export's expected
  // code below does not depend on the arguments.
  FUZZ_CHECK(BuildInstallationCard(a) == BuildInstallationCard(a));
  FUZZ_CHECK(InstallationCard(kUnmappedPort, numbers[0], numbers[1], key.CText(), hex5.CText(), 0, h7.CText(),
                              h8.CText(), h9.CText(), h10.CText(), h11.CText(), h12.CText(), h13.CText(),
                              h14.CText(), date.CText(), time.CText(), 0, 0, 0, numbers[2], numbers[3],
                              numbers[4], numbers[5], numbers[6], 0, numbers[7], 0, 0, numbers[8], numbers[9],
                              0, numbers[10], 0, numbers[11]) == TOBLIX_PORT_OPEN_FAILED);
}

}  // namespace

// libFuzzer calls this once before the first input, so the port is already unmapped when an export
// runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  toblix::fuzz::UnmapPort(kUnmappedPort);
  return 0;
}

// The first byte picks both the family and the card: the remainder by 5 selects the function and
// the quotient is passed on. For 17 that is 2 and 3, the blacklist card; for 13 it is 3 and 2, the
// DelCard case.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t which = input.Byte();
  switch (which % 5) {
    case 0: FuzzKeyCard(input); break;
    case 1: FuzzCipherCard(input); break;
    case 2: FuzzServiceCard(input, static_cast<std::uint8_t>(which / 5)); break;
    case 3: FuzzOtherCards(input, static_cast<std::uint8_t>(which / 5)); break;
    default: FuzzInstallationCard(input); break;
  }
  return 0;
}
