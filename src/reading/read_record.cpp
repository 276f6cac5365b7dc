#include "reading/read_record.h"

#include "keys/sector_key.h"
#include "link/card_commands.h"
#include "link/device_commands.h"

namespace toblix {
namespace {

constexpr std::size_t kTypeByte = 8;  // the header's pointer to the register information block

}  // namespace

ResultCode ReadEventLog(std::int32_t header_block, std::uint8_t diversify, std::string_view key_text,
                        EventLog& log) noexcept {
  SectorKey key{};
  const ResultCode selected = SelectSectorKey(diversify, key_text, key);
  if (selected != kOk) return selected;

  BlockReply header{};
  const ResultCode header_read = ReadBlock(key, static_cast<std::uint8_t>(header_block), header);
  if (header_read != kOk) return header_read;
  BlockReply info{};
  const ResultCode info_read = ReadBlock(key, header[kTypeByte], info);
  if (info_read != kOk) return info_read;
  log.info =
      DecodeRegisterInfoBlock(std::span<const std::uint8_t, kBlockReplyBytes>(info).first<kBlockBytes>());
  log.info_read = true;

  const std::int32_t count = log.info.RecordCount();
  if (count == 0) return kOk;
  // A lost encoder matters only if it cost records that the count asks for.
  const ResultCode scanned = ScanDataBlocks(key, header_block, log.table);
  if (scanned != kOk && log.table.size < static_cast<std::size_t>(count)) return scanned;
  EndOperation(1);
  return kOk;
}

}  // namespace toblix
