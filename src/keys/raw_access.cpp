/*
 * Turns host text into a scrambled key and block bytes for a single block read or write.
 */
#include "keys/raw_access.h"

#include "keys/sector_key.h"
#include "link/device_commands.h"

namespace toblix {
namespace {

SectorKey ScrambledKeyOf(std::string_view key_text) noexcept {
  SectorKey key{};
  ParseHexKey(key_text, key, 12);
  ScrambleKey(key);
  return key;
}

}  // namespace

ResultCode ReadRawBlock(std::uint8_t block, std::string_view key_text, BlockReply& out) noexcept {
  BlockReply reply{};
  const ResultCode read = ReadBlock(ScrambledKeyOf(key_text), block, reply);
  if (read != kOk) return read;
  out = reply;
  return kOk;
}

ResultCode WriteRawBlock(std::uint8_t block, std::string_view key_text, std::string_view data_text) noexcept {
  BlockImage data{};
  // Text short of 32 digits counts as continued with '0': "FF" gives one byte 0xFF and fifteen
  // zeros.
  ParseHexKey(data_text, data, 32);
  const ResultCode written = WriteBlock(ScrambledKeyOf(key_text), block, data);
  if (written != kOk) return written;
  // The result is dropped because the block is already written by now.
  EndOperation(1);
  return kOk;
}

}  // namespace toblix
