// toblix dump and toblix restore: a whole card to a file and back. A dump
// replaces its file only once it is complete; a restore writes only what a
// key opens and reads every block back.
#include <toblix.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "atomic_file.h"
#include "commands.h"
#include "forms.h"
#include "listing.h"
#include "port_check.h"

namespace toblix::cli {
namespace {

// Position in block 0 of the byte read as the SAK. RunDump passes it to BlocksForSak to choose how
// many blocks to read, so a wrong index would change the size of the whole dump.
constexpr int kSakByte = 5;

// The optional bytes decide success: callers test them first and look at the code only when they
// are missing. The key matters later because a trailer in a dump is filled in from it.
struct BlockRead {
  std::int32_t code = TOBLIX_OK;  // the last refusal when no key opened it
  std::optional<BlockBytes> bytes;
  std::string key;  // the key that opened it
};

// Tries every key on the block, in order.
BlockRead ReadWithKeys(int block, const std::vector<std::string>& keys) {
  // The first key that opens the block wins and the later ones are not tried, so the order of the
  // keys matters. When all are refused, the result carries the code of the last refusal only.
  BlockRead result;
  for (const auto& key : keys) {
    // A fresh zeroed buffer for each key, so nothing left by a refused attempt can end up in a
    // later result. Only its first sixteen bytes are kept.
    std::array<std::uint8_t, 20> data{};
    result.code = ReadMIFS(block, key.c_str(), data.data());
    if (result.code != TOBLIX_OK) continue;
    result.bytes = FirstSixteen(data);
    result.key = key;
    return result;
  }
  return result;
}

// "8-11, 60": block numbers as runs.
std::string Runs(const std::vector<int>& blocks) {
  // Needs the blocks in ascending order without repeats, as RunDump collects them. For 8, 9, 10,
  // 11, 60 the inner loop moves j from index 0 to 3 and gives "8-11"; the next round starts at
  // index 4, finds no neighbour and adds ", 60".
  std::string text;
  for (std::size_t i = 0; i < blocks.size();) {
    std::size_t j = i;
    while (j + 1 < blocks.size() && blocks[j + 1] == blocks[j] + 1) ++j;
    text += (text.empty() ? "" : ", ") + std::to_string(blocks[i]);
    if (j > i) text += "-" + std::to_string(blocks[j]);
    i = j + 1;
  }
  return text;
}

// The dump replaces its file only once every byte is on disk; an empty text
// on success, else what failed (the old file untouched).
std::string ReplaceFile(const std::string& target, const std::string& bytes) {
  // The error is an errno value, with zero for success. The caller takes a non-empty text as
  // failure, so the success path must return an empty one.
  const int error = sim::WriteFileAtomically(
      target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (error == 0) return {};
  return "cannot write " + target + ": " + std::strerror(error);
}

// A 1K card has 64 blocks of 16 bytes and a 4K card 256. Zero marks an unknown size, which RunDump
// turns into a usage error.
int BlocksForSize(const std::string& size) {
  if (size == "1k" || size == "1K") return 64;
  if (size == "4k" || size == "4K") return 256;
  return 0;
}

// Keeps the order given on the command line, which becomes the order tried on each block. ParseKey
// leaves twelve upper-case digits, and RunDump relies on that length when it turns a key back into
// six bytes.
std::vector<std::string> ParseKeys(const std::vector<std::string>& texts) {
  std::vector<std::string> keys;
  for (const auto& key : texts) keys.push_back(Require("--key", key, ParseKey(key)));
  return keys;
}

}  // namespace

// The options are checked before the encoder is asked anything, so a mistyped size or file name
// ends the command without touching the card. Block 0 is then read to settle the size, the
// remaining blocks follow, and the file is written last, from an image held in memory.
Outcome RunDump(const DumpOptions& options) {
  const int port = RequirePort(options.port);
  const std::vector<std::string> keys = ParseKeys(options.keys);
  int asked = 0;
  if (!options.size.empty()) {
    asked = BlocksForSize(options.size);
    if (asked == 0) throw UsageError("--size '" + options.size + "': expected 1k or 4k");
  }
  std::optional<DumpFormat> format;
  if (!options.out.empty()) {
    format = DumpFormatFor(options.out);
    if (!format)
      throw UsageError("--out '" + options.out + "': expected a file name ending in .mfd, .bin or .eml");
  }

  Report report("dump");
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  // 1. The card's size from block 0's SAK, unless --size says otherwise.
  const BlockRead first = ReadWithKeys(0, keys);
  const int announced = first.bytes ? BlocksForSak((*first.bytes)[kSakByte]) : 0;
  // An explicit --size wins over the SAK, and the SAK over the fallback of 64 blocks. With --size
  // 4k on a card that announces 1K, 256 blocks are tried and the note below reports the mismatch.
  int blocks = asked != 0 ? asked : (announced != 0 ? announced : 64);
  if (!first.bytes && asked == 0) {
    report.Note("block 0 did not read, so the card's size is unknown: read as 1K (--size 4k for a 4K card)");
  } else if (first.bytes && announced == 0) {
    report.Note("block 0's SAK " + HexText(std::span(*first.bytes).subspan(kSakByte, 1)) +
                " names no MIFARE Classic size; read as " + (blocks == 256 ? "4K" : "1K"));
  } else if (asked != 0 && announced != 0 && asked != announced) {
    report.Note(std::string("the card announces ") + (announced == 256 ? "4K" : "1K") + " (SAK " +
                HexText(std::span(*first.bytes).subspan(kSakByte, 1)) + "), but --size " + options.size +
                " was given: " + std::to_string(blocks) + " blocks read");
  }

  // 2. Every block with every key.
  std::vector<BlockBytes> image(static_cast<std::size_t>(blocks));
  std::vector<BlockRow> rows;
  std::vector<int> unread;
  // Starts with block 0's code because the loop reuses that first read. Later failures overwrite
  // it, so the report ends with the most recent refusal.
  std::int32_t last_failure = first.code;
  for (int block = 0; block < blocks; ++block) {
    if (options.progress) std::fprintf(stderr, "\rreading block %d of %d ...", block + 1, blocks);
    BlockRead read = block == 0 ? first : ReadWithKeys(block, keys);
    if (!read.bytes) {
      last_failure = read.code;
      unread.push_back(block);
      // An unread block still gets a row, marked as not read, so the listing stays in step with
      // the block numbers. Its entry in the image keeps the zeros it was created with.
      rows.push_back({block, {}, false});
      continue;
    }
    // Key A always reads back as zeros: the dump carries the key that opened it.
    if (IsTrailer(block)) {
      // Dereferenced without a test because the key passed ParseKey, so it has exactly the twelve
      // digits that six bytes need.
      const auto key_bytes = *ParseHexBytes(read.key, 6);
      std::copy(key_bytes.begin(), key_bytes.end(), read.bytes->begin());
    }
    image[static_cast<std::size_t>(block)] = *read.bytes;
    rows.push_back({block, *read.bytes, true});
  }
  // Blanks the progress line with 40 spaces, more than the longest progress text, and returns the
  // cursor to the start.
  if (options.progress) std::fprintf(stderr, "\r%*s\r", 40, "");
  const int read = blocks - static_cast<int>(unread.size());
  report.Heading("Card dump: " + std::to_string(read) + " of " + std::to_string(blocks) + " blocks read");
  report.Field("size", "card size", std::string(blocks == 256 ? "4k" : "1k"));
  report.Field("blocks_read", "blocks read", static_cast<std::int64_t>(read));
  report.Blocks("blocks", std::move(rows));

  // 3. Nothing read: no card, or no key fits; the old file stays.
  if (read == 0) {
    // This return comes before the --partial test, so even with that option a dump of nothing but
    // zeros never replaces an existing file.
    if (format) report.Note(options.out + " was left as it was");
    return Finish(std::move(report), last_failure, ResultSource::kEncoderStatus);
  }
  const bool complete = unread.empty();
  if (!complete) report.Note("blocks no key opened: " + Runs(unread));
  // 4. An incomplete dump replaces a file only when asked to.
  if (format && (complete || options.partial)) {
    // The whole content is built in memory first, either as raw bytes or as text lines, so the
    // file is replaced in one step.
    const std::string content = *format == DumpFormat::kRaw
                                    ? [&] {
                                        const auto raw = RawImage(image);
                                        return std::string(raw.begin(), raw.end());
                                      }()
                                    : EmlText(image);
    if (const std::string failure = ReplaceFile(options.out, content); !failure.empty()) {
      report.Note(failure + " (the old file is left as it was)");
      report.Result(TOBLIX_APPEND_FAILED, "the dump file could not be written");
      return {std::move(report), 1};
    }
    report.Field("file", "written to", options.out);
    if (!complete) report.Note("the blocks no key opened are zeros in " + options.out);
  } else if (format) {
    report.Note(options.out + " was left as it was: add --partial to write an incomplete dump");
  }
  // Applies with or without --out: missing blocks give exit status 1 unless --partial accepted
  // them, and then the command ends with 0.
  if (!complete && !options.partial) {
    report.Result(last_failure, "not every block opened with the keys given");
    return {std::move(report), 1};
  }
  report.Result(TOBLIX_OK);
  return {std::move(report), 0};
}

// The dump file is read and parsed in full before the encoder is contacted, so an unreadable or
// malformed file leaves the card unwritten. A refused block does not stop the run; it is collected
// for the table and the loop moves on.
Outcome RunRestore(const RestoreOptions& options) {
  const int port = RequirePort(options.port);
  const std::vector<std::string> keys = ParseKeys(options.keys);
  if (options.in.empty()) throw UsageError("--in is required: a dump file (.mfd, .bin or .eml)");
  const auto format = DumpFormatFor(options.in);
  if (!format)
    throw UsageError("--in '" + options.in + "': expected a file name ending in .mfd, .bin or .eml");
  std::ifstream in(options.in, std::ios::binary);
  if (!in) throw UsageError("--in '" + options.in + "': cannot read it: " + std::strerror(errno));
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  const auto image = ParseDump(*format, content);
  if (!image) {
    throw UsageError("--in '" + options.in +
                     "': not a card dump (1024 or 4096 bytes, or 64 or 256 lines of 32 "
                     "hexadecimal digits)");
  }

  Report report("restore");
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  // The count comes from the file and not from the card: a 256-block dump tries blocks up to 255
  // whatever card is present, and those the card refuses appear in the table.
  const int blocks = static_cast<int>(image->size());
  std::vector<std::vector<Scalar>> refused;
  int written = 0, skipped = 0;
  // Block 0 is the manufacturer's; a sector's data blocks go before its
  // trailer, whose new key A the later blocks of the sector do not need.
  for (int block = 1; block < blocks; ++block) {
    if (options.progress) std::fprintf(stderr, "\rwriting block %d of %d ...", block + 1, blocks);
    if (IsTrailer(block) && !options.trailers) {
      ++skipped;
      continue;
    }
    const BlockBytes& bytes = (*image)[static_cast<std::size_t>(block)];
    const std::string data = HexText(bytes);
    std::int32_t code = TOBLIX_OK;
    std::string opened_with;
    // Stops at the first key that writes the block and remembers it for reading back. If none
    // does, the code left over is the last key's refusal.
    for (const auto& key : keys) {
      code = WriteMIFS(block, key.c_str(), data.c_str());
      if (code == TOBLIX_OK) {
        opened_with = key;
        break;
      }
    }
    if (code != TOBLIX_OK) {
      refused.push_back({static_cast<std::int64_t>(block), static_cast<std::int64_t>(code),
                         ResultMeaning(code, ResultSource::kEncoderStatus)});
      continue;
    }
    // Read back: a data block with the key that wrote it; a trailer with its
    // new key A, comparing the access bits (key A reads as zeros, key B may).
    const std::string check_key = IsTrailer(block) ? HexText(std::span(bytes).first(6)) : opened_with;
    const BlockRead back = ReadWithKeys(block, {check_key});
    // For a trailer only bytes 6 to 9 are compared, the three access bytes and the one after them.
    // Comparing all sixteen would fail on good writes, since the key bytes need not read back as
    // written.
    const bool same = back.bytes && (IsTrailer(block) ? std::equal(bytes.begin() + 6, bytes.begin() + 10,
                                                                   back.bytes->begin() + 6)
                                                      : *back.bytes == bytes);
    if (!same) {
      // Two cases: the block reads but differs, which has no encoder code of its own and is
      // reported as a failed write, or it does not read at all, and then the read's own code is
      // kept.
      const std::int32_t failure = back.bytes ? TOBLIX_BLOCK_WRITE_FAILED : back.code;
      refused.push_back({static_cast<std::int64_t>(block), static_cast<std::int64_t>(failure),
                         back.bytes ? std::string("written, but it reads back differently")
                                    : "written, but it does not read back: " +
                                          ResultMeaning(back.code, ResultSource::kEncoderStatus)});
      continue;
    }
    // Reached only after the comparison succeeds, so the count covers verified blocks and not
    // merely accepted writes.
    ++written;
  }
  if (options.progress) std::fprintf(stderr, "\r%*s\r", 40, "");
  report.Heading("Card restore from " + options.in + ": " + std::to_string(written) +
                 " blocks written and verified");
  report.Field("file", "file", options.in);
  report.Field("written", "written and verified", static_cast<std::int64_t>(written));
  report.Field("trailers_skipped", "trailers left alone", static_cast<std::int64_t>(skipped));
  if (skipped > 0) report.Note("sector trailers are left alone; add --trailers to write them too");
  report.Table("refused", "Blocks not restored", {"block", "result", "meaning"}, {"block", "result", "why"},
               refused);
  if (!refused.empty()) {
    // The command's result is the code of the first block refused. It is taken from column 1 of
    // the row, so the rows built above must keep the code second and stored as a 64-bit integer.
    report.Result(static_cast<std::int32_t>(std::get<std::int64_t>(refused.front()[1])),
                  std::to_string(refused.size()) + " blocks were not restored");
    return {std::move(report), 1};
  }
  report.Result(TOBLIX_OK);
  return {std::move(report), 0};
}

}  // namespace toblix::cli
