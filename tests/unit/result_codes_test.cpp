/*
 * Compares MapDeviceStatus with a literal table over all 256 byte values, so a status missing from
 * the table is tested too: it must give the common code 6.
 */
#include <gtest/gtest.h>

#include "link/result_codes.h"

namespace toblix {
namespace {

TEST(MapDeviceStatus, TheWholeTable) {
  const std::pair<int, int> listed[] = {
      {0, 0},     {10, 211},  {128, 235}, {129, 236}, {130, 230}, {131, 233}, {132, 240},
      {133, 215}, {134, 216}, {138, 242}, {144, 2},   {145, 254}, {146, 253}, {147, 252},
      {148, 251}, {149, 250}, {150, 249}, {151, 248}, {152, 247}, {153, 246}, {154, 244},
      {155, 242}, {156, 242}, {157, 240}, {158, 238}, {159, 237}, {160, 236}, {161, 235},
      {162, 234}, {163, 246}, {164, 222}, {165, 212}, {166, 219}, {167, 208}, {168, 207},
      {249, 239}, {250, 243}, {251, 209}, {252, 210}, {253, 230}, {254, 232}};
  int listed_count = 0;
  for (int status = 0; status < 256; ++status) {
    int expected = 6;
    for (const auto& [s, code] : listed) {
      if (s == status) expected = code;
    }
    // Fails the final count if a row is dropped, doubled or given 6, which the loop would take for
    // an unlisted status.
    if (expected != 6) ++listed_count;
    EXPECT_EQ(MapDeviceStatus(static_cast<std::uint8_t>(status)), expected) << "status " << status;
  }
  EXPECT_EQ(listed_count, 41);
}

}  // namespace
}  // namespace toblix
