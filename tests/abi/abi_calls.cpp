#include "abi/abi_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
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
      {"FormatNewCard", 10,
       [](void* f) {
         EXPECT_EQ(As<decltype(FormatNewCard)>(f)(0, 0, 0, 0, "A0A1A2A3A4A5", "FFFFFFFFFFFF", 0, 1, 0, kAbiPort), 0);
         EXPECT_EQ(As<decltype(FormatNewCard)>(f)(0, 0, 0, 0, "A0A1A2A3A4A5", "FFFFFFFFFFFF", 0, 1, 0, kAbiPort), 103);
       }},
      {"WriteMIFS", 3,
       [](void* f) {
         EXPECT_EQ(As<decltype(WriteMIFS)>(f)(4, "A0A1A2A3A4A5", "00112233445566778899AABBCCDDEEFF"), 0);
       }},
      {"ReadMIFS", 3,
       [](void* f) {
         std::uint8_t data[24];
         std::memset(data, 0x55, sizeof data);
         EXPECT_EQ(As<decltype(ReadMIFS)>(f)(4, "A0A1A2A3A4A5", data), 0);
         EXPECT_EQ(data[0], 0x00);
         EXPECT_EQ(data[15], 0xFF);
         EXPECT_EQ(data[20], 0x55) << "written past the 20 bytes";
       }},
  };
  return calls;
}

}  // namespace toblix::testing
