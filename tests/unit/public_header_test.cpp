// The constants of the public header against the library's own tables and
// buffers: a host sizing its buffers or testing a result by name gets what
// the library writes and returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "link/card_commands.h"
#include "link/device_commands.h"
#include "link/result_codes.h"
#include "reading/card_content.h"
#include "reading/event_record.h"
#include "reading/record_scan.h"
#include "toblix.h"
#include "utils/code_derivation.h"

namespace toblix {
namespace {

static_assert(TOBLIX_VERSION_TEXT_BYTES == kVersionTextBytes);
static_assert(TOBLIX_DLL_VERSION_BYTES == sizeof kDllVersionText);
static_assert(TOBLIX_BLOCK_READ_BYTES == kBlockReplyBytes);
static_assert(TOBLIX_MAX_EVENT_RECORDS == kMaxEventRecords);
static_assert(TOBLIX_RECORD_LIST_BYTES == RecordListLength(kMaxEventRecords) + 1);
static_assert(TOBLIX_CODE_TEXT_BYTES == kCodeLength + 1);

TEST(PublicHeader, TextBuffersHoldTheLongestTexts) {
  // The longest texts each reader can write, and their terminators.
  EXPECT_EQ(FormatCode16(0xFFFF).View().size() + 1, std::size_t{TOBLIX_CODE16_TEXT_BYTES});
  const std::array<std::uint8_t, 6> far_year{0xFE, 0x3F, 0, 0, 0, 0};  // year field 127, date mode 0
  const auto date = DecodeDateField(0x00, far_year);
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(date->View().size() + 1, std::size_t{TOBLIX_DATE_TEXT_BYTES});
  EXPECT_EQ(FormatRoomCount(0xFFFF, 65535).View().size() + 1, std::size_t{TOBLIX_ROOM_COUNT_TEXT_BYTES});
}

#define TOBLIX_STATUS_ROW(status) \
  { status, TOBLIX_DEVICE_STATUS_##status }

TEST(PublicHeader, DeviceStatusConstantsAreTheMap) {
  constexpr std::pair<int, int> kNamed[] = {
      TOBLIX_STATUS_ROW(10),  TOBLIX_STATUS_ROW(128), TOBLIX_STATUS_ROW(129), TOBLIX_STATUS_ROW(130),
      TOBLIX_STATUS_ROW(131), TOBLIX_STATUS_ROW(132), TOBLIX_STATUS_ROW(133), TOBLIX_STATUS_ROW(134),
      TOBLIX_STATUS_ROW(138), TOBLIX_STATUS_ROW(144), TOBLIX_STATUS_ROW(145), TOBLIX_STATUS_ROW(146),
      TOBLIX_STATUS_ROW(147), TOBLIX_STATUS_ROW(148), TOBLIX_STATUS_ROW(149), TOBLIX_STATUS_ROW(150),
      TOBLIX_STATUS_ROW(151), TOBLIX_STATUS_ROW(152), TOBLIX_STATUS_ROW(153), TOBLIX_STATUS_ROW(154),
      TOBLIX_STATUS_ROW(155), TOBLIX_STATUS_ROW(156), TOBLIX_STATUS_ROW(157), TOBLIX_STATUS_ROW(158),
      TOBLIX_STATUS_ROW(159), TOBLIX_STATUS_ROW(160), TOBLIX_STATUS_ROW(161), TOBLIX_STATUS_ROW(162),
      TOBLIX_STATUS_ROW(163), TOBLIX_STATUS_ROW(164), TOBLIX_STATUS_ROW(165), TOBLIX_STATUS_ROW(166),
      TOBLIX_STATUS_ROW(167), TOBLIX_STATUS_ROW(168), TOBLIX_STATUS_ROW(249), TOBLIX_STATUS_ROW(250),
      TOBLIX_STATUS_ROW(251), TOBLIX_STATUS_ROW(252), TOBLIX_STATUS_ROW(253), TOBLIX_STATUS_ROW(254),
  };
  // Every status byte that maps to its own code has a constant holding that code.
  for (int status = 1; status < 256; ++status) {
    const ResultCode mapped = MapDeviceStatus(static_cast<std::uint8_t>(status));
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [status](const auto& row) { return row.first == status; });
    if (mapped == TOBLIX_DEVICE_STATUS_OTHER) {
      EXPECT_EQ(named, std::end(kNamed)) << "status " << status << " maps to the common code";
    } else {
      ASSERT_NE(named, std::end(kNamed)) << "status " << status << " has no constant";
      EXPECT_EQ(named->second, mapped) << "status " << status;
    }
  }
}

#undef TOBLIX_STATUS_ROW

}  // namespace
}  // namespace toblix
