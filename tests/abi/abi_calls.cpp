#include "abi/abi_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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
      {"XORSS", 3,
       [](void* f) {
         char out[16];
         std::memset(out, 0x55, sizeof out);
         EXPECT_EQ(As<decltype(XORSS)>(f)("1", "2", out), 0);
         EXPECT_STREQ(out, "5A3C96E2");
         EXPECT_EQ(out[9], 0x55) << "written past the result";
         EXPECT_EQ(As<decltype(XORSS)>(f)("1234567890", nullptr, out), 0);
         EXPECT_STREQ(out, "4808C099FF");
         EXPECT_EQ(out[11], 0x55) << "written past the result";
         EXPECT_EQ(As<decltype(XORSS)>(f)("1", "2", nullptr), 0);
       }},
      {"XORDataCheck", 1,
       [](void* f) {
         char text[8] = {'1', '2', '3', '4', '\0', 0x55, 0x55, 0x55};
         EXPECT_EQ(As<decltype(XORDataCheck)>(f)(text), 0);
         EXPECT_STREQ(text, "8A");
         EXPECT_EQ(text[3], '4') << "written past the check";
         char short_text[4] = "123";
         EXPECT_EQ(As<decltype(XORDataCheck)>(f)(short_text), 0);
         EXPECT_STREQ(short_text, "-1");
         EXPECT_EQ(As<decltype(XORDataCheck)>(f)(nullptr), 0);
       }},
      {"HexToDec", 1,
       [](void* f) {
         EXPECT_EQ(As<decltype(HexToDec)>(f)("1a"), 26);
         EXPECT_EQ(As<decltype(HexToDec)>(f)("FFFFFFFF"), -1);
         EXPECT_EQ(As<decltype(HexToDec)>(f)(nullptr), 0);
       }},
      {"NumberAnd", 2,
       [](void* f) {
         EXPECT_EQ(As<decltype(NumberAnd)>(f)(12, 10), 8);
         EXPECT_EQ(As<decltype(NumberAnd)>(f)(-1, 0x12345678), 0x12345678);
       }},
      {"CalCryption", 3,
       [](void* f) {
         const std::uint8_t zeros[12] = {};
         char out[16];
         std::memset(out, 0x55, sizeof out);
         EXPECT_EQ(As<decltype(CalCryption)>(f)("", out, zeros), 0);
         EXPECT_STREQ(out, "OEa0OEa0OEa0");
         EXPECT_EQ(out[13], 0x55) << "written past the code";
         std::memset(out, 0x55, sizeof out);
         EXPECT_EQ(As<decltype(CalCryption)>(f)(nullptr, out, nullptr), 0)
             << "no data reads as 12 zero bytes";
         EXPECT_STREQ(out, "OEa0OEa0OEa0");
         std::memset(out, 0x55, sizeof out);
         EXPECT_EQ(As<decltype(CalCryption)>(f)("thirteen char", out, zeros), 302);
         EXPECT_STREQ(out, "");
         EXPECT_EQ(out[1], 0x55) << "written past the empty text";
         EXPECT_EQ(As<decltype(CalCryption)>(f)("", nullptr, zeros), 0);
       }},
      {"AppendTex", 2,
       [](void* f) {
         const std::string path = ::testing::TempDir() + "toblix-abi-append-" + std::to_string(::getpid());
         std::remove(path.c_str());
         EXPECT_EQ(As<decltype(AppendTex)>(f)(path.c_str(), "ab"), 0);
         EXPECT_EQ(As<decltype(AppendTex)>(f)(path.c_str(), "cd"), 0);
         char content[8] = {};
         if (FILE* file = std::fopen(path.c_str(), "rb")) {
           EXPECT_EQ(std::fread(content, 1, sizeof content - 1, file), 4U);
           std::fclose(file);
         }
         EXPECT_STREQ(content, "abcd");
         std::remove(path.c_str());
         EXPECT_EQ(As<decltype(AppendTex)>(f)(::testing::TempDir().c_str(), "x"), 301) << "a directory";
         EXPECT_EQ(As<decltype(AppendTex)>(f)(nullptr, "x"), 301);
       }},
  };
  return calls;
}

}  // namespace toblix::testing
