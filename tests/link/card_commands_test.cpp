// Card commands, raw block access and re-keying through the simulated encoder
// and its MIFARE Classic card.
#include <algorithm>

#include "keys/raw_access.h"
#include "keys/rekey.h"
#include "keys/sector_key.h"
#include "keys/write_blocks.h"
#include "link/card_commands.h"
#include "link/device_commands.h"
#include "link/sim_fixture.h"

namespace toblix::testing {
namespace {

// Runs the key and block functions against a simulated encoder and card, then checks the result
// code, the card's memory and the requests the encoder received. Peek and Poke reach the memory
// without a request, so a test can prepare or inspect blocks that a key would close. QueueFault
// spoils a coming reply; given a command, the fault waits for a request of that kind. History
// grows across calls, so tests clear it before counting. FormatSector, WriteBlocks and the raw
// functions take keys as hex text, while ReadBlock and WriteBlock expect them already scrambled.
constexpr const char* kTransportKey = "FFFFFFFFFFFF";
constexpr const char* kSystemKey = "A0A1A2A3A4A5";

class CardCommands : public SimFixture {
 protected:
  // Puts in a new card with the same serial, so diversified keys stay the same but blocks poked
  // earlier are gone.
  void Use4K() { Server().InsertCard(sim::CardModel(sim::CardModel::Size::k4K, kUid)); }
  // Sector key A of the sector whose trailer is this block, set directly on the card.
  void SetKeyA(int trailer, const char* text) {
    // The key is stored plain, not scrambled: the card holds the real key, and scrambling concerns
    // the requests alone.
    SectorKey key{};
    ParseHexKey(text, key, 12);
    // Starts from the present trailer so that only its first six bytes change. Access bits and key
    // B must survive, or the sector would follow other rules.
    sim::Block block = Peek(trailer);
    std::copy(key.begin(), key.end(), block.begin());
    Poke(trailer, block);
  }
};

TEST_F(CardCommands, SerialNumberWithItsXor) {
  CardSerial serial{};
  ASSERT_EQ(ReadCardSerial(serial), kOk);
  // The fifth byte is the XOR of the four before it: A1 ^ B2 = 13, 13 ^ C3 = D0, D0 ^ D4 = 04.
  EXPECT_EQ(serial, (CardSerial{0xA1, 0xB2, 0xC3, 0xD4, 0x04}));
  // The encoder then sends FB, 05 or 00 in place of 04.
  for (int wrong : {0xFF, 0x01, 0x04}) {  // the encoder's fifth byte XOR this
    Server().QueueFault({sim::Fault::Kind::kWrongXor, wrong, 0});
    // Cleared so that the serial of the previous round can't pass for a new one.
    serial.fill(0);
    ASSERT_EQ(ReadCardSerial(serial), kOk);
    EXPECT_EQ(serial, (CardSerial{0xA1, 0xB2, 0xC3, 0xD4, 0x04})) << "the XOR replaces the fifth byte";
  }

  // Each fault meets the next serial request. Too few bytes give 239, a bad check value 240, and
  // the encoder's own statuses are mapped: 146 becomes 253 and 144 becomes 2.
  const struct {
    sim::Fault fault;
    ResultCode expected;
  } cases[] = {{{sim::Fault::Kind::kPayload, 4, 0}, 239},
               {{sim::Fault::Kind::kStatus, 146, 0}, 253},
               {{sim::Fault::Kind::kStatus, 144, 0}, 2},
               {{sim::Fault::Kind::kWrongCheck, 0, 0}, 240},
               // The length byte says 5, but fewer bytes came: no serial to diversify with.
               {{sim::Fault::Kind::kShortReply, 3, 0}, 239},
               {{sim::Fault::Kind::kShortReply, 0, 0}, 239}};
  for (const auto& c : cases) {
    Server().QueueFault(c.fault);
    EXPECT_EQ(ReadCardSerial(serial), c.expected) << int{c.fault.value};
  }
  // Takes the card away.
  Server().InsertCard(std::nullopt);
  EXPECT_EQ(ReadCardSerial(serial), 6) << "the simulator's no-card status is unlisted";
}

TEST_F(CardCommands, BlockReadGivesTheBlockThenFourMoreBytes) {
  Poke(5, Filled(0x42));
  BlockReply reply{};
  ASSERT_EQ(ReadBlock(Scrambled(kTransportKey), 5, reply), kOk);
  EXPECT_TRUE(std::all_of(reply.begin(), reply.begin() + 16, [](std::uint8_t b) { return b == 0x42; }));
}

// A block is 16 bytes: a reply that carries fewer is no block and leaves the
// output as it was; one of 16 to 19 fills the rest of the 20 with zeros,
// never with what was there before.
TEST_F(CardCommands, ABlockReplyShortOfSixteenBytesGives239) {
  Poke(5, Filled(0x42));
  const struct {
    sim::Fault fault;
    ResultCode expected;
    std::size_t block_bytes;  // of 0x42 in the output on 0
  } cases[] = {{{sim::Fault::Kind::kShortReply, 0, 0}, kBadLength, 0},
               {{sim::Fault::Kind::kShortReply, 2, 0}, kBadLength, 0},
               {{sim::Fault::Kind::kShortReply, 15, 0}, kBadLength, 0},
               {{sim::Fault::Kind::kPayload, 0, 0}, kBadLength, 0},
               {{sim::Fault::Kind::kPayload, 15, 0}, kBadLength, 0},
               {{sim::Fault::Kind::kShortReply, 16, 0}, kOk, 16},
               {{sim::Fault::Kind::kShortReply, 19, 0}, kOk, 16},
               {{sim::Fault::Kind::kPayload, 16, 0}, kOk, 0}};
  for (const auto& c : cases) {
    BlockReply reply{};
    reply.fill(0xEE);
    Server().QueueFault(c.fault);
    EXPECT_EQ(ReadBlock(Scrambled(kTransportKey), 5, reply), c.expected) << c.fault.value;
    if (c.expected != kOk) {
      BlockReply untouched{};
      untouched.fill(0xEE);
      EXPECT_EQ(reply, untouched) << c.fault.value;
      continue;
    }
    EXPECT_EQ(std::count(reply.begin(), reply.begin() + 16, 0x42), static_cast<std::ptrdiff_t>(c.block_bytes))
        << c.fault.value;
    EXPECT_TRUE(std::all_of(reply.begin() + c.fault.value, reply.end(), [](std::uint8_t b) { return b == 0; }))
        << c.fault.value << ": what the reply did not carry reads as zeros";
  }
}

// Block reads and writes hand the encoder's status on unchanged. Status 146, which the serial read
// turns into 253, stays 146 here.
TEST_F(CardCommands, TheCardsRefusalsComeBackRaw) {
  BlockReply reply{};
  const sim::Block data = Filled(1);
  EXPECT_EQ(ReadBlock(Scrambled(kSystemKey), 5, reply), sim::kStatusAuthFailed);
  EXPECT_EQ(WriteBlock(Scrambled(kSystemKey), 5, data), sim::kStatusAuthFailed);
  EXPECT_EQ(WriteBlock(Scrambled(kTransportKey), 0, data), sim::kStatusBlockRefused)
      << "block 0 is read-only";
  EXPECT_EQ(ReadBlock(Scrambled(kTransportKey), 64, reply), sim::kStatusBlockRefused)
      << "a 1K card ends at 63";
  Server().QueueFault({sim::Fault::Kind::kStatus, 146, 0});
  EXPECT_EQ(WriteBlock(Scrambled(kTransportKey), 5, data), 146) << "not mapped";
}

TEST_F(CardCommands, KeysTravelScrambled) {
  BlockReply reply{};
  ASSERT_EQ(ReadBlock(Scrambled(kTransportKey), 1, reply), kOk);
  const auto request = Server().History().back();
  // One byte of block number, one of key type and six of key.
  ASSERT_EQ(request.payload.size(), 8U);
  EXPECT_EQ(request.payload[0], 1);
  EXPECT_EQ(request.payload[1], 1);
  const SectorKey sent{request.payload[2], request.payload[3], request.payload[4],
                       request.payload[5], request.payload[6], request.payload[7]};
  // The transport key FFFFFFFFFFFF in its scrambled form, which is what Scrambled gives for it.
  EXPECT_EQ(sent, (SectorKey{0xBC, 0x67, 0xB6, 0x24, 0xE9, 0x69}));
}

// One block write, byte for byte: block, key type 1, the spare byte 0, the
// data, the scrambled key; the check value's low byte 7E goes stuffed.
TEST_F(CardCommands, ABlockWriteOnTheWire) {
  sim::Block data{};
  // Counts up from 10 to 1F, so a swapped or missing byte shows in the frame.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
  Server().ClearHistory();
  ASSERT_EQ(WriteBlock(Scrambled(kTransportKey), 5, data), kOk);
  // The length byte 19 is 25: three leading bytes, 16 of data and six of key. Since 7E marks both
  // ends of the frame, a 7E inside it is sent as 7D 5E.
  EXPECT_EQ(
      Server().ReceivedBytes(),
      (std::vector<std::uint8_t>{0x7E, 0xFF, 0x03, 0x80, 0x31, 0x94, 0x19, 0x05, 0x01, 0x00, 0x10, 0x11,
                                 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
                                 0x1E, 0x1F, 0xBC, 0x67, 0xB6, 0x24, 0xE9, 0x69, 0x13, 0x7D, 0x5E, 0x7E}));
  EXPECT_EQ(Peek(5), data);
}

// The diversified key of the card A1 B2 C3 D4, as its requests carry it; the
// same when the encoder sends a wrong fifth serial byte, since that byte is
// replaced by the XOR of the four.
TEST_F(CardCommands, TheDiversifiedKeyOnTheWire) {
  // The scrambled form of the diversified key, so it can't be compared with the plain key on a
  // card.
  const SectorKey expected{0xCC, 0x17, 0xB5, 0xEB, 0xA8, 0x90};
  for (bool wrong_fifth_byte : {false, true}) {
    // The fault names the serial command, as that is the request SelectSectorKey makes to
    // diversify the key.
    if (wrong_fifth_byte) Server().QueueFault({sim::Fault::Kind::kWrongXor, 0, kCommandCardSerial});
    SectorKey key{};
    ASSERT_EQ(SelectSectorKey(1, kTransportKey, key), kOk);
    EXPECT_EQ(key, expected) << (wrong_fifth_byte ? "with a wrong fifth byte" : "");
  }
}

// A run of blocks to write and the block numbers that should really be written.
struct RunCase {
  bool four_k;
  std::uint8_t first;
  std::int32_t count;
  std::vector<int> blocks;
};

// A trailer holds the keys, so data written there could lock the sector. The run therefore steps
// over it and still writes the full count: three blocks from 1 go to 1, 2 and 4. From block 128 a
// 4K card has 16 blocks to a sector, so 143 is a trailer while 131 would not be.
TEST_F(CardCommands, WriteBlocksStepsOverTrailers) {
  const RunCase cases[] = {{false, 1, 3, {1, 2, 4}},   {false, 3, 1, {4}},    {true, 126, 3, {126, 128, 129}},
                           {true, 142, 2, {142, 144}}, {true, 128, 1, {128}}, {false, 0, 0, {}}};
  for (const RunCase& c : cases) {
    if (c.four_k) Use4K();
    Server().ClearHistory();
    std::vector<std::uint8_t> data(static_cast<std::size_t>(c.count) * 16);
    // Each 16-byte slice holds its own number, counted from 1.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 16 + 1);
    EXPECT_EQ(WriteBlocks(0, kTransportKey, c.first, c.count, data), kOk);
    const auto history = Server().History();
    EXPECT_EQ(WrittenBlocks(history), c.blocks) << "from " << int{c.first};
    for (std::size_t k = 0; k < c.blocks.size(); ++k) {
      // A skipped trailer must not use up a slice: in the first case block 4 holds slice 3.
      EXPECT_EQ(Peek(c.blocks[k]), Filled(static_cast<std::uint8_t>(k + 1))) << c.blocks[k];
    }
    EXPECT_TRUE(std::none_of(history.begin(), history.end(), [](const auto& r) {
      return r.command == kCommandEndOperation;
    })) << "the caller ends the operation";
  }
}

TEST_F(CardCommands, AFailedBlockGives212AndTheBlocksBeforeItStay) {
  // 62, then 64 (past 63, the trailer): a 1K card has no block 64, and 65 is never tried.
  const std::vector<std::uint8_t> data(48, 0x77);
  // Three blocks of data, of which the first is written and the second refused.
  EXPECT_EQ(WriteBlocks(0, kTransportKey, 62, 3, data), kBlockWriteFailed);
  EXPECT_EQ(Peek(62), Filled(0x77));
  // The history lists requests, so the refused block 64 appears too.
  EXPECT_EQ(WrittenBlocks(Server().History()), (std::vector<int>{62, 64}));
}

TEST_F(CardCommands, DiversifiedRunsReadTheSerialOnceFirst) {
  SectorKey plain{};
  ParseHexKey(kSystemKey, plain, 12);
  // Works out the key as a lock would, from the plain key and the five serial bytes, the last
  // being the XOR of the kUid bytes.
  const SectorKey own = DiversifyKey(
      plain,
      {kUid[0], kUid[1], kUid[2], kUid[3], static_cast<std::uint8_t>(kUid[0] ^ kUid[1] ^ kUid[2] ^ kUid[3])});
  sim::Block trailer = Peek(7);
  std::copy(own.begin(), own.end(), trailer.begin());
  // From here sector 1 opens with this card's own key and no longer with the transport key.
  Poke(7, trailer);

  const std::vector<std::uint8_t> data(32, 0x31);
  EXPECT_EQ(WriteBlocks(1, kSystemKey, 4, 2, data), kOk);
  // Two blocks but one serial request: the key is derived once and used for the whole run.
  EXPECT_EQ(Commands(Server().History()),
            (std::vector<int>{kCommandCardSerial, kCommandWriteBlock, kCommandWriteBlock}));
  EXPECT_EQ(Peek(5), Filled(0x31));
  // Only the low byte of the flag counts.
  Server().ClearHistory();
  // 0x100 cut to eight bits is 0, so the plain key is used, which no longer opens the sector.
  EXPECT_EQ(WriteBlocks(static_cast<std::uint8_t>(0x100), kSystemKey, 4, 1, data), kBlockWriteFailed);

  Server().InsertCard(std::nullopt);
  Server().ClearHistory();
  EXPECT_EQ(WriteBlocks(1, kSystemKey, 4, 0, {}), kSerialReadFailed)
      << "the key comes first, even for 0 blocks";
  EXPECT_EQ(Commands(Server().History()), std::vector<int>{kCommandCardSerial});
}

TEST_F(CardCommands, ADiversifiedKeyOpensOnlyItsOwnCard) {
  // Two cards prepared the same way, each with its own diversified key.
  const std::array<std::uint8_t, 4> other_uid{0x01, 0x02, 0x03, 0x05};
  // The leading 1 asks for a diversified key. The system key is to be installed, the transport key
  // opens the sector now, and sector 1 has its trailer at block 7.
  ASSERT_EQ(FormatSector(1, kSystemKey, kTransportKey, 1, kPort), kOk);
  const sim::Block own_trailer = Peek(7);
  Server().InsertCard(sim::CardModel(sim::CardModel::Size::k1K, other_uid));
  ASSERT_EQ(FormatSector(1, kSystemKey, kTransportKey, 1, kPort), kOk);
  const sim::Block other_trailer = Peek(7);
  // The same system key gives different first six bytes on the two cards, since their serials
  // differ.
  EXPECT_NE(std::vector<std::uint8_t>(own_trailer.begin(), own_trailer.begin() + 6),
            std::vector<std::uint8_t>(other_trailer.begin(), other_trailer.begin() + 6));
  const std::vector<std::uint8_t> data(16, 0x21);
  EXPECT_EQ(WriteBlocks(1, kSystemKey, 4, 1, data), kOk);
  EXPECT_EQ(WriteBlocks(0, kSystemKey, 4, 1, data), kBlockWriteFailed) << "the plain key no longer opens it";
  // The first card's key, moved onto the second card, does not open it.
  sim::Block foreign = Peek(7);
  // Copies the key alone; the second card's access bits and key B stay as they are.
  std::copy(own_trailer.begin(), own_trailer.begin() + 6, foreign.begin());
  Poke(7, foreign);
  // The key is derived from the serial of the card now on the encoder, so it doesn't match the one
  // copied from the first card.
  EXPECT_EQ(WriteBlocks(1, kSystemKey, 4, 1, data), kBlockWriteFailed);
}

TEST_F(CardCommands, RawBlockAccess) {
  ASSERT_EQ(WriteRawBlock(9, kTransportKey, "00112233445566778899AABBCCDDEEFF"), kOk);
  // A successful raw write ends the operation itself, unlike WriteBlocks, which leaves that to its
  // caller.
  EXPECT_EQ(Commands(Server().History()), (std::vector<int>{kCommandWriteBlock, kCommandEndOperation}));
  EXPECT_EQ(Server().History().back().payload, std::vector<std::uint8_t>{1});
  BlockReply reply{};
  ASSERT_EQ(ReadRawBlock(9, kTransportKey, reply), kOk);
  EXPECT_EQ(reply[0], 0x00);
  EXPECT_EQ(reply[15], 0xFF);
  // The simulator puts the card's serial in the four bytes after the block.
  EXPECT_EQ((std::vector<std::uint8_t>(reply.begin() + 16, reply.end())),
            (std::vector<std::uint8_t>{kUid.begin(), kUid.end()}));

  EXPECT_EQ(ReadRawBlock(9, kSystemKey, reply), sim::kStatusAuthFailed);
  // Cleared because the earlier successful calls did end their operations.
  Server().ClearHistory();
  EXPECT_EQ(WriteRawBlock(9, kSystemKey, "00"), sim::kStatusAuthFailed);
  EXPECT_EQ(Commands(Server().History()), std::vector<int>{kCommandWriteBlock}) << "no end of operation";
  // An empty path removes the mapping, so the read fails before it reaches the encoder.
  MapPort(kPort, "");
  EXPECT_EQ(ReadRawBlock(9, kTransportKey, reply), 2);
}

// A trailer is six bytes of key A, three access bytes, one free byte and six of key B. Raw writes
// do not step over it, so the caller must supply sound access bytes: wrong ones can close the
// sector for good.
TEST_F(CardCommands, RawWritesLandOnTrailersToo) {
  ASSERT_EQ(WriteRawBlock(7, kTransportKey, "FFFFFFFFFFFFFF078069B0B1B2B3B4B5"), kOk);
  EXPECT_EQ(Peek(7), (sim::Block{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69, 0xB0, 0xB1, 0xB2,
                                 0xB3, 0xB4, 0xB5}));
  BlockReply reply{};
  ASSERT_EQ(ReadRawBlock(7, kTransportKey, reply), kOk);
  EXPECT_EQ(reply[0], 0) << "key A reads as zeros";
  EXPECT_EQ(reply[10], 0xB0) << "key B is readable in the transport configuration";
}

TEST_F(CardCommands, FormattingInstallsTheSystemKeyOnce) {
  // FormatSector first reads the trailer with the system key. If that is refused it reads with the
  // card key, and then writes the trailer back with key A replaced.
  EXPECT_EQ(FormatSector(0, kSystemKey, kTransportKey, 1, kPort), kOk);
  const sim::Block trailer = Peek(7);
  EXPECT_EQ(std::vector<std::uint8_t>(trailer.begin(), trailer.begin() + 6),
            (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  // Key A reads as zeros, but these ten bytes can be read and must be written back as they were.
  EXPECT_EQ(std::vector<std::uint8_t>(trailer.begin() + 6, trailer.end()),
            (std::vector<std::uint8_t>{0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
      << "access bits and key B stay";
  EXPECT_EQ(Server().History().back().command, kCommandEndOperation);
  EXPECT_EQ(Server().History().back().payload, std::vector<std::uint8_t>{1});
  // The first read, with the system key, now succeeds, so nothing is left to do.
  EXPECT_EQ(FormatSector(0, kSystemKey, kTransportKey, 1, kPort), kAlreadyFormatted);
  // Neither key opens the sector any more: it holds the system key, not this one or the transport
  // key.
  EXPECT_EQ(FormatSector(0, "B0B1B2B3B4B5", kTransportKey, 1, kPort), kCardKeyRefused);
  BlockReply reply{};
  EXPECT_EQ(ReadRawBlock(4, kSystemKey, reply), kOk) << "the sector opens with the system key";
  EXPECT_EQ(ReadRawBlock(4, kTransportKey, reply), sim::kStatusAuthFailed)
      << "and no longer with the transport key";
  // Uses sector 2, because sector 1 would answer that it is already formatted.
  EXPECT_EQ(FormatSector(0, kSystemKey, "  FFFFFFFFFFFF\t", 2, kPort), kOk) << "the card key is trimmed";
}

TEST_F(CardCommands, ASectorAlreadyOpeningWithTheSystemKeyIsNotWritten) {
  SetKeyA(7, kSystemKey);
  const sim::Block before = Peek(7);
  Server().ClearHistory();
  EXPECT_EQ(FormatSector(0, kSystemKey, kTransportKey, 1, kPort), kAlreadyFormatted);
  EXPECT_EQ(Peek(7), before);
  // One read settles it: no second try with the card key, no write and no end of operation.
  EXPECT_EQ(Commands(Server().History()), std::vector<int>{kCommandReadBlock});
}

TEST_F(CardCommands, FormattingRefusalsComeBeforeAnyExchange) {
  const struct {
    const char* card_key;
    std::int32_t sector;
    ResultCode expected;
  } cases[] = {{"FFFFFFFFFFF", 1, kCardKeyLength},
               {"FFFFFFFFFFFFF", 1, kCardKeyLength},
               {"FFFFFFFFFFFF!", 1, kCardKeyLength},
               {"", 1, kCardKeyLength},
               {kTransportKey, 40, kSectorOutOfRange},
               {kTransportKey, -1, kSectorOutOfRange},
               {"FFF", 99, kCardKeyLength}};
  for (const auto& c : cases) {
    // Set again for each case, so that a port stored by an earlier call can't carry over.
    CurrentLink().port_number = kPort;
    // Port 9 differs from kPort, so storing it too early would show in the next check.
    EXPECT_EQ(FormatSector(0, kSystemKey, c.card_key, c.sector, 9), c.expected)
        << c.card_key << " " << c.sector;
    EXPECT_EQ(CurrentLink().port_number, kPort) << "the port is stored only once the arguments pass";
  }
  EXPECT_TRUE(Server().History().empty());
}

// A trailer read that succeeds without the whole block or without a sound
// access-condition triple (a short reply reads as zeros) is never written back.
TEST_F(CardCommands, FormattingRefusesATrailerReadWithoutSoundAccessBytes) {
  // Each reply is accepted as a read but can't be written back without harm. Key B and the access
  // bits would be replaced by the zeros that fill the missing bytes.
  const struct {
    const char* name;
    sim::Fault fault;
  } cases[] = {{"no payload", {sim::Fault::Kind::kPayload, 0, kCommandReadBlock}},
               {"six payload bytes", {sim::Fault::Kind::kPayload, 6, kCommandReadBlock}},
               {"access bytes 00 00 00", {sim::Fault::Kind::kPayload, 20, kCommandReadBlock}},
               {"the header and its check value only", {sim::Fault::Kind::kHeaderOnly, 0, kCommandReadBlock}},
               // Sound access bytes FF 07 80, but key B cut off: written back, it would be lost.
               {"the trailer cut after byte 8", {sim::Fault::Kind::kShortReply, 9, kCommandReadBlock}},
               {"the trailer cut after byte 14", {sim::Fault::Kind::kShortReply, 15, kCommandReadBlock}}};
  const sim::Block before = Peek(7);
  for (const auto& c : cases) {
    Server().ClearHistory();
    // A delay of 0 changes nothing; it is there to use up the first read, so that the real fault
    // meets the second.
    Server().QueueFault({sim::Fault::Kind::kDelay, 0, kCommandReadBlock});  // the read with the system key
    Server().QueueFault(c.fault);                                           // the read with the card key
    EXPECT_EQ(FormatSector(0, kSystemKey, kTransportKey, 1, kPort), kCardKeyRefused) << c.name;
    // Two reads and no write: the refusal comes before the card is touched.
    EXPECT_EQ(Commands(Server().History()), (std::vector<int>{kCommandReadBlock, kCommandReadBlock}))
        << c.name;
    EXPECT_EQ(Peek(7), before) << c.name;
  }
}

// The four bytes after the block carry nothing: a reply of the block alone is enough.
TEST_F(CardCommands, FormattingNeedsTheWholeBlockOnly) {
  Server().QueueFault({sim::Fault::Kind::kDelay, 0, kCommandReadBlock});  // the read with the system key
  // 16 bytes are the whole trailer, one more than the longest cut refused in the test above.
  Server().QueueFault({sim::Fault::Kind::kShortReply, 16, kCommandReadBlock});
  const sim::Block before = Peek(7);
  EXPECT_EQ(FormatSector(0, kSystemKey, kTransportKey, 1, kPort), kOk);
  const sim::Block after = Peek(7);
  EXPECT_NE(after, before);
  // Bytes 6 to 15 are the same, so the difference found above lies in key A.
  EXPECT_TRUE(std::equal(before.begin() + 6, before.end(), after.begin() + 6))
      << "access bits and key B stay";
}

TEST_F(CardCommands, FormattingFailuresOnTheCard) {
  // The reads pass normally, as this fault waits for the write.
  Server().QueueFault({sim::Fault::Kind::kStatus, 9, kCommandWriteBlock});
  EXPECT_EQ(FormatSector(0, kSystemKey, kTransportKey, 1, kPort), kTrailerWriteFailed);
  // A serial cut short would install a key that no lock derives from the card.
  const sim::Block before = Peek(7);
  // Three serial bytes are too few to derive a key from. The flag must be 1 here, as a plain key
  // needs no serial.
  Server().QueueFault({sim::Fault::Kind::kShortReply, 3, kCommandCardSerial});
  EXPECT_EQ(FormatSector(1, kSystemKey, kTransportKey, 1, kPort), kSerialReadFailed);
  EXPECT_EQ(Peek(7), before);
  Server().InsertCard(std::nullopt);
  // No card gives the same code, since the serial is asked for first.
  EXPECT_EQ(FormatSector(1, kSystemKey, kTransportKey, 1, kPort), kSerialReadFailed);
}

TEST_F(CardCommands, FormattingTheLargeSectorsOfA4KCard) {
  Use4K();
  // Up to sector 31 a sector has four blocks: 31 * 4 + 3 = 127. From sector 32 it has 16: 128 + 15
  // = 143, and for sector 39, 128 + 7 * 16 + 15 = 255.
  for (const auto& [sector, trailer] : {std::pair{31, 127}, std::pair{32, 143}, std::pair{39, 255}}) {
    EXPECT_EQ(FormatSector(0, kSystemKey, kTransportKey, sector, kPort), kOk) << sector;
    EXPECT_EQ(Peek(trailer)[0], 0xA0) << sector;
    BlockReply reply{};
    // The block before the trailer is a data block of the same sector, so reading it proves that
    // the new key opens that sector.
    EXPECT_EQ(ReadBlock(Scrambled(kSystemKey), static_cast<std::uint8_t>(trailer - 1), reply), kOk) << sector;
  }
}

}  // namespace
}  // namespace toblix::testing
