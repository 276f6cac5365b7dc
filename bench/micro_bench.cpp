// The pure paths of the library under Google Benchmark, for regressions:
// the frame codec and its check value, the key handling, the guest card
// image, the card and event-log decoders, and the text utilities. No I/O.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cards/key_card.h"
#include "keys/sector_key.h"
#include "link/card_commands.h"
#include "link/frame.h"
#include "reading/card_content.h"
#include "reading/event_record.h"
#include "reading/record_scan.h"
#include "utils/code_derivation.h"
#include "utils/hex_text.h"

namespace toblix {
namespace {

// A request of the block write command: block, 1, a free byte, 16 data bytes
// and a key, with a 0x7E and a 0x7D among them so that stuffing is on the path.
constexpr std::array<std::uint8_t, 25> kWritePayload{0x04, 0x01, 0x00, 0x12, 0x00, 0x02, 0x09, 0x00, 0x00,
                                                     0x00, 0x05, 0x07, 0x13, 0x9F, 0x7E, 0xDD, 0x00, 0x7D,
                                                     0x00, 0x3C, 0xA1, 0x96, 0x55, 0x0F, 0xC3};

void FrameCheckOfLength(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(FrameCheck(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The version request's six bytes, a block write's 31, the longest reply's 134.
BENCHMARK(FrameCheckOfLength)->Arg(6)->Arg(31)->Arg(134);

void EncodeVersionRequest(benchmark::State& state) {
  EncoderFrame frame;
  for (auto _ : state) {
    BuildFrame(frame, 0x8D, 0, {});
    EncodeFrame(frame);
    benchmark::DoNotOptimize(frame.work.data());
  }
}
BENCHMARK(EncodeVersionRequest);

void EncodeBlockWriteRequest(benchmark::State& state) {
  EncoderFrame frame;
  for (auto _ : state) {
    BuildFrame(frame, kCommandWriteBlock, kWritePayload.size(), kWritePayload);
    EncodeFrame(frame);
    benchmark::DoNotOptimize(frame.work.data());
  }
}
BENCHMARK(EncodeBlockWriteRequest);

// Hands out the bytes of one frame from memory, one per call.
struct MemoryLine {
  std::span<const std::uint8_t> bytes;
  std::size_t next = 0;
  static bool Read(std::uint8_t& byte, void* context) {
    auto* line = static_cast<MemoryLine*>(context);
    if (line->next == line->bytes.size()) return false;
    byte = line->bytes[line->next++];
    return true;
  }
};

// The stuffed bytes of a reply with status 0 and this payload, as the encoder sends them.
std::vector<std::uint8_t> ReplyBytes(std::span<const std::uint8_t> payload) {
  EncoderFrame frame;
  BuildFrame(frame, 0x00, static_cast<std::uint8_t>(payload.size()), payload);
  EncodeFrame(frame);
  const auto wire = frame.Wire();
  return {wire.begin(), wire.end()};
}

void ReceiveReplyOfPayload(benchmark::State& state) {
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(0x70 + i % 16);
  const std::vector<std::uint8_t> wire = ReplyBytes(payload);
  EncoderFrame reply;
  for (auto _ : state) {
    MemoryLine line{wire};
    const ResultCode code = ReceiveFrameFrom(reply, &MemoryLine::Read, &line);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(reply.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
// An end of operation's empty reply, a block read's 20 bytes, the longest reply.
BENCHMARK(ReceiveReplyOfPayload)->Arg(0)->Arg(20)->Arg(128);

void ScrambleParsedKey(benchmark::State& state) {
  for (auto _ : state) {
    SectorKey key{};
    ParseHexKey("A1B2C3D4E5F6", key, 12);
    ScrambleKey(key);
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(ScrambleParsedKey);

void DiversifiedKey(benchmark::State& state) {
  const SectorKey key{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  const CardSerial serial{0xA1, 0xB2, 0xC3, 0xD4, 0xA1 ^ 0xB2 ^ 0xC3 ^ 0xD4};
  for (auto _ : state) {
    benchmark::DoNotOptimize(DiversifyKey(key, serial));
  }
}
BENCHMARK(DiversifiedKey);

KeyCardArguments GuestArguments() {
  KeyCardArguments a;
  a.header = {5, "12", "abc"};
  a.first_block = 4;
  a.rooms = "00010200305";
  a.date = "09-12-31";
  a.time = "14:30:58";
  a.level = 2;
  a.type_byte = 7;
  return a;
}

constexpr std::string_view kElevenRooms =
    "0001020030500010200306000102003070001020030800010200309000102003100001020031100010200312"
    "000102003130001020031400010200315";

void GuestCardImage(benchmark::State& state) {
  KeyCardArguments a = GuestArguments();
  a.list_mode = static_cast<std::int32_t>(state.range(0));
  a.date_mode = static_cast<std::int32_t>(state.range(1));
  a.second_date = "10-01-02";
  a.second_time = "12:00:00";
  if (a.list_mode == 2) {
    a.rooms = kElevenRooms;
    a.record_count = 11;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.rooms.data());
    const CardBuild card = BuildKeyCard(a);
    benchmark::DoNotOptimize(card.image.data());
  }
}
// One room in date mode 0 (two blocks); a list of eleven rooms in date mode 2 (three).
BENCHMARK(GuestCardImage)->Args({0, 0})->Args({2, 2});

void DecodeGuestCard(benchmark::State& state) {
  const CardBuild card = BuildKeyCard(GuestArguments());
  CardBlocks blocks{};
  std::copy(card.image.begin(), card.image.end(), blocks.begin());
  for (auto _ : state) {
    benchmark::DoNotOptimize(blocks.data());
    const CardContent content = DecodeCardContent(blocks);
    benchmark::DoNotOptimize(content.card_number);
    benchmark::DoNotOptimize(content.code16.View().data());
  }
}
BENCHMARK(DecodeGuestCard);

// The listing of a full 4K event log: 240 records of 30 characters.
void EventLogListing(benchmark::State& state) {
  std::vector<EventRecord> records(kMaxEventRecords);
  constexpr std::array<std::uint8_t, 8> kRecord{0x00, 0xBC, 0x61, 0x4E, 0x13, 0x9F, 0x73, 0xDD};
  for (EventRecord& record : records) record = DecodeEventRecord(kRecord);
  std::vector<char> list(RecordListLength(records.size()) + 1);
  for (auto _ : state) {
    const RoomCountText room_count = FormatRoomCount(103, static_cast<std::int32_t>(records.size()));
    benchmark::DoNotOptimize(BuildRecordList(room_count.View(), records, list));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(EventLogListing);

void XorssOfTwoTexts(benchmark::State& state) {
  std::array<char, 16> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(XorssText("12345678", "9ABCDEF0", out));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(XorssOfTwoTexts);

void XorCheckOfText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(XorCheckText("0123456789ABCDEF0123456789ABCDEF"));
  }
}
BENCHMARK(XorCheckOfText);

void HexToDecOfText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(HexTextValue("7FFFABCD"));
  }
}
BENCHMARK(HexToDecOfText);

void DerivedCodeOfText(benchmark::State& state) {
  constexpr std::array<std::uint8_t, kCodeLength> kData{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeriveCode("ROOM0203", kData));
  }
}
BENCHMARK(DerivedCodeOfText);

}  // namespace
}  // namespace toblix

BENCHMARK_MAIN();
