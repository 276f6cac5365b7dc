#include "abi/abi_calls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "toblix.h"

namespace toblix::testing {

const std::vector<AbiCall>& AbiCalls() {
  static const std::vector<AbiCall> calls = {
      {"LinkEncoder", 10,
       [](void* f) {
         char version[16] = {};
         EXPECT_EQ(As<decltype(LinkEncoder)>(f)(kAbiPort + 1, 0, 0, kAbiPort, 0, 0, 0, version, 0, 0), kAbiPort);
         EXPECT_STREQ(version, "57EN1.01");
       }},
      {"LinkDataRegister", 10,
       [](void* f) { EXPECT_EQ(As<decltype(LinkDataRegister)>(f)(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 121); }},
      {"GetEquipmentVersion", 2,
       [](void* f) {
         char version[16] = {};
         EXPECT_EQ(As<decltype(GetEquipmentVersion)>(f)(0, version), 0);
         EXPECT_STREQ(version, "57EN1.01");
       }},
      {"GetDllVersion", 1,
       [](void* f) {
         char version[32];
         std::memset(version, 0x55, sizeof version);
         EXPECT_EQ(As<decltype(GetDllVersion)>(f)(version), 0);
         EXPECT_STREQ(version, "MF1 20.00-090908");
         EXPECT_EQ(version[17], 0x55) << "written past the text";
       }},
  };
  return calls;
}

}  // namespace toblix::testing
