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
#include <set>

#include "atomic_file.h"
#include "commands.h"
#include "forms.h"
#include "listing.h"
#include "port_check.h"

namespace toblix::cli {
namespace {

constexpr int kSakByte = 5;
constexpr std::int32_t kNoCard = 1;  // the encoder's status: no card on it

// The exchange itself failed: the port, or the reply frame. Not a refusal of the card.
bool IsLinkFailure(std::int32_t code) {
  switch (code) {
    case TOBLIX_PORT_OPEN_FAILED:
    case TOBLIX_PORT_SETTINGS_FAILED:
    case TOBLIX_TIMEOUT:
    case TOBLIX_BAD_HEADER:
    case TOBLIX_BAD_LENGTH:
    case TOBLIX_BAD_CHECK: return true;
    default: return false;
  }
}

// A failure after which no further block can be trusted to come from the card.
bool EndsTheWork(std::int32_t code) {
  return code == kNoCard || IsLinkFailure(code);
}

// The optional bytes decide success: callers test them first and look at the code only when they
// are missing. The key matters later because a trailer in a dump is filled in from it.
struct BlockRead {
  std::int32_t code = TOBLIX_OK;  // the last refusal when no key opened it
  std::optional<BlockBytes> bytes;
  std::string key;  // the key that opened it
};

// Tries every key on the block, in order; a card taken away or a failed
// exchange ends the tries.
BlockRead ReadWithKeys(int block, const std::vector<std::string>& keys) {
  BlockRead result;
  for (const auto& key : keys) {
    std::array<std::uint8_t, 20> data{};
    result.code = ReadMIFS(block, key.c_str(), data.data());
    if (EndsTheWork(result.code)) return result;
    if (result.code != TOBLIX_OK) continue;
    result.bytes = FirstSixteen(data);
    result.key = key;
    return result;
  }
  return result;
}

// Why a dump or a restore stopped part-way.
struct Stopped {
  std::int32_t code = 0;
  std::string why;
};

Stopped StopFor(std::int32_t code, int port, int block, const std::string& work) {
  if (code == kNoCard && block == 0) return {code, "there is no card on the encoder"};
  if (code == kNoCard) {
    return {code, "the card was taken away (at block " + std::to_string(block) +
                      " there was no card on the encoder)"};
  }
  const PortMapping mapping = MapPort(port);
  return {code, "the port failed during the " + work + ": port " + std::to_string(port) +
                    (mapping.Mapped() ? " (" + mapping.device + ")" : std::string()) + " at block " +
                    std::to_string(block) + ": " + ResultMeaning(code, ResultSource::kEncoderStatus)};
}

// Block 0 read again, compared with its first read: the UID and the
// manufacturer's bytes say whether the card is still the one it was (the 4
// bytes after a block read's 16 are no proof: a real encoder gives them no meaning).
std::optional<Stopped> CardChanged(const BlockRead& first, int port, const std::string& work) {
  if (!first.bytes) return std::nullopt;
  const BlockRead again = ReadWithKeys(0, {first.key});
  if (again.code == kNoCard) return Stopped{kNoCard, "the card was taken away during the " + work};
  if (EndsTheWork(again.code)) return StopFor(again.code, port, 0, work);
  if (!again.bytes || *again.bytes != *first.bytes)
    return Stopped{kNoCard, "the card changed during the " + work};
  return std::nullopt;
}

// Ends a report that stopped part-way: what happened and what the file or card may now hold.
Outcome Stop(Report report, const Stopped& stopped, const std::string& after) {
  report.Note(after);
  report.Result(stopped.code, stopped.why);
  return {std::move(report), 1};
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

// The side file of a dump that lacks blocks: the blocks it did not read, one
// a line, so that a restore never writes the zeros that stand for them.
std::string UnreadFileOf(const std::string& dump) {
  return dump + ".unread";
}
std::string UnreadText(const std::vector<int>& unread) {
  std::string text =
      "# blocks this dump did not read: their bytes in the dump are zeros, never written back\n";
  for (const int block : unread) text += std::to_string(block) + "\n";
  return text;
}

// The blocks FILE.unread lists; none when there is no such file. A file
// that does not read as a list refuses the restore: writing what it may
// name would wipe the card.
std::set<int> ReadUnreadFile(const std::string& dump) {
  const std::string path = UnreadFileOf(dump);
  std::ifstream in(path);
  std::set<int> blocks;
  if (!in) {
    if (errno == ENOENT) return blocks;
    throw UsageError(path + ": cannot read it: " + std::strerror(errno) +
                     " (it lists the blocks the dump did not read; restore needs it)");
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto block = ParseBlock(line);
    if (!block) {
      throw UsageError(path + ": line " + std::to_string(number) + " '" + line +
                       "' is not a block number; restore writes nothing it cannot tell was read");
    }
    blocks.insert(*block);
  }
  return blocks;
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

std::string SizeName(int blocks) {
  return blocks == 256 ? "4K" : "1K";
}

}  // namespace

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
  const std::string kept = format ? options.out + " was left as it was" : std::string("nothing was written");

  Report report("dump");
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  // 1. The card's size from block 0's SAK, unless --size says otherwise.
  const BlockRead first = ReadWithKeys(0, keys);
  if (EndsTheWork(first.code)) return Stop(std::move(report), StopFor(first.code, port, 0, "dump"), kept);
  const int announced = first.bytes ? BlocksForSak((*first.bytes)[kSakByte]) : 0;
  int blocks = asked != 0 ? asked : (announced != 0 ? announced : 64);
  if (!first.bytes && asked == 0) {
    report.Note("block 0 did not read, so the card's size is unknown: read as 1K (--size 4k for a 4K card)");
  } else if (first.bytes && announced == 0) {
    report.Note("block 0's SAK " + HexText(std::span(*first.bytes).subspan(kSakByte, 1)) +
                " names no MIFARE Classic size; read as " + SizeName(blocks));
  } else if (asked != 0 && announced != 0 && asked != announced) {
    report.Note(std::string("the card announces ") + SizeName(announced) + " (SAK " +
                HexText(std::span(*first.bytes).subspan(kSakByte, 1)) + "), but --size " + options.size +
                " was given: " + std::to_string(blocks) + " blocks read");
  }
  if (!first.bytes) {
    report.Note(
        "block 0 opened with no key given, so the dump cannot confirm that every block came from one card");
  }

  // 2. Every block with every key; block 0 again after each sector, and the
  // card taken away or the port failing ends the dump.
  std::vector<BlockBytes> image(static_cast<std::size_t>(blocks));
  std::vector<BlockRow> rows;
  std::vector<int> unread;
  std::int32_t last_failure = first.code;
  for (int block = 0; block < blocks; ++block) {
    if (options.progress) std::fprintf(stderr, "\rreading block %d of %d ...", block + 1, blocks);
    BlockRead read = block == 0 ? first : ReadWithKeys(block, keys);
    if (EndsTheWork(read.code)) {
      if (options.progress) std::fprintf(stderr, "\n");
      return Stop(std::move(report), StopFor(read.code, port, block, "dump"), kept);
    }
    if (!read.bytes) {
      last_failure = read.code;
      unread.push_back(block);
      rows.push_back({block, {}, false});
    } else {
      // Key A always reads back as zeros: the dump carries the key that opened it.
      if (IsTrailer(block)) {
        const auto key_bytes = *ParseHexBytes(read.key, 6);
        std::copy(key_bytes.begin(), key_bytes.end(), read.bytes->begin());
      }
      image[static_cast<std::size_t>(block)] = *read.bytes;
      rows.push_back({block, *read.bytes, true});
    }
    if (IsTrailer(block) || block == blocks - 1) {
      if (const auto changed = CardChanged(first, port, "dump")) {
        if (options.progress) std::fprintf(stderr, "\n");
        return Stop(std::move(report), *changed, kept);
      }
    }
  }
  if (options.progress) std::fprintf(stderr, "\r%*s\r", 40, "");
  const int read = blocks - static_cast<int>(unread.size());
  report.Heading("Card dump: " + std::to_string(read) + " of " + std::to_string(blocks) + " blocks read");
  report.Field("size", "card size", std::string(blocks == 256 ? "4k" : "1k"));
  report.Field("blocks_read", "blocks read", static_cast<std::int64_t>(read));
  report.Blocks("blocks", std::move(rows));

  // 3. Nothing read: no key fits; the old file stays.
  if (read == 0) {
    if (format) report.Note(kept);
    return Finish(std::move(report), last_failure, ResultSource::kEncoderStatus);
  }
  const bool complete = unread.empty();
  if (!complete) report.Note("blocks no key opened: " + Runs(unread));
  // 4. An incomplete dump replaces a file only when asked to, and names
  // what it lacks in FILE.unread first; a complete one drops an old list.
  if (format && (complete || options.partial)) {
    const std::string content = *format == DumpFormat::kRaw
                                    ? [&] {
                                        const auto raw = RawImage(image);
                                        return std::string(raw.begin(), raw.end());
                                      }()
                                    : EmlText(image);
    const std::string side = UnreadFileOf(options.out);
    std::string failure = complete ? std::string() : ReplaceFile(side, UnreadText(unread));
    if (failure.empty()) failure = ReplaceFile(options.out, content);
    if (failure.empty() && complete && std::remove(side.c_str()) != 0 && errno != ENOENT) {
      failure =
          "cannot remove " + side + ", the list of an older dump's unread blocks: " + std::strerror(errno);
    }
    if (!failure.empty()) {
      report.Note(failure + " (the old file is left as it was)");
      report.Result(TOBLIX_APPEND_FAILED, "the dump file could not be written");
      return {std::move(report), 1};
    }
    report.Field("file", "written to", options.out);
    if (!complete) {
      report.Field("unread_file", "unread blocks listed in", side);
      report.Note("the blocks no key opened are zeros in " + options.out + "; " + side +
                  " lists them, and restore never writes them");
    }
  } else if (format) {
    report.Note(options.out + " was left as it was: add --partial to write an incomplete dump");
  }
  if (!complete && !options.partial) {
    report.Result(last_failure, "not every block opened with the keys given");
    return {std::move(report), 1};
  }
  report.Result(TOBLIX_OK);
  return {std::move(report), 0};
}

Outcome RunRestore(const RestoreOptions& options) {
  const int port = RequirePort(options.port);
  const std::vector<std::string> keys = ParseKeys(options.keys);
  if (options.in.empty()) throw UsageError("--in is required: a dump file (.mfd, .bin or .eml)");
  const auto format = DumpFormatFor(options.in);
  if (!format)
    throw UsageError("--in '" + options.in + "': expected a file name ending in .mfd, .bin or .eml");
  // A raw dump is 4096 bytes at most, an .eml one 256 lines of 33 characters (CR LF ends allowed).
  std::vector<std::uint8_t> bytes;
  if (const int error = sim::ReadFileBounded(options.in, 256 * 34, bytes); error != 0) {
    throw UsageError("--in '" + options.in + "': cannot read it: " + std::strerror(error));
  }
  const std::string content(bytes.begin(), bytes.end());
  const auto image = ParseDump(*format, content);
  if (!image) {
    throw UsageError("--in '" + options.in +
                     "': not a card dump (1024 or 4096 bytes, or 64 or 256 lines of 32 "
                     "hexadecimal digits)");
  }
  const std::set<int> unread = ReadUnreadFile(options.in);

  Report report("restore");
  if (!EncoderAnswers(port, report)) return {std::move(report), 1};
  const int blocks = static_cast<int>(image->size());
  const std::string nothing = "nothing was written";
  // The card's block 0: its size, and the card this restore writes to.
  const BlockRead first = ReadWithKeys(0, keys);
  if (EndsTheWork(first.code))
    return Stop(std::move(report), StopFor(first.code, port, 0, "restore"), nothing);
  const int announced = first.bytes ? BlocksForSak((*first.bytes)[kSakByte]) : 0;
  if (announced != 0 && announced != blocks) {
    report.Note("the dump holds " + std::to_string(blocks) + " blocks (" + SizeName(blocks) +
                "), the card on the encoder announces " + SizeName(announced) + " (SAK " +
                HexText(std::span(*first.bytes).subspan(kSakByte, 1)) + ")");
    report.Result(TOBLIX_BLOCK_WRITE_FAILED, "the dump and the card differ in size: nothing was written");
    return {std::move(report), 1};
  }
  if (!first.bytes) {
    report.Note("block 0 opened with no key given, so the restore cannot confirm that it writes one card");
  } else if (HexText(std::span(*first.bytes).first(4)) != HexText(std::span((*image)[0]).first(4))) {
    report.Note("the dump was read from card " + HexText(std::span((*image)[0]).first(4)) +
                "; it is written onto card " + HexText(std::span(*first.bytes).first(4)));
  }

  std::vector<std::vector<Scalar>> refused;
  int written = 0, skipped = 0, not_read = 0;
  const std::string partly = "the blocks before it are written (see the table), the rest are as they were";
  // Block 0 is the manufacturer's; a sector's data blocks go before its
  // trailer, whose new key A the later blocks of the sector do not need.
  for (int block = 1; block < blocks; ++block) {
    if (options.progress) std::fprintf(stderr, "\rwriting block %d of %d ...", block + 1, blocks);
    const BlockBytes& bytes = (*image)[static_cast<std::size_t>(block)];
    const auto refuse = [&](std::int32_t code, std::string why) {
      refused.push_back({static_cast<std::int64_t>(block), static_cast<std::int64_t>(code), std::move(why)});
    };
    const bool sector_end = IsTrailer(block) || block == blocks - 1;
    if (unread.count(block) != 0) {
      ++not_read;
    } else if (IsTrailer(block) && !options.trailers) {
      ++skipped;
    } else if (IsTrailer(block) && !SoundAccessBytes(bytes)) {
      refuse(TOBLIX_BLOCK_WRITE_FAILED, "not written: its access bytes " +
                                            HexText(std::span(bytes).subspan(6, 3)) +
                                            " contradict themselves and would lock the sector for good");
    } else {
      const std::string data = HexText(bytes);
      std::int32_t code = TOBLIX_OK;
      std::string opened_with;
      for (const auto& key : keys) {
        code = WriteMIFS(block, key.c_str(), data.c_str());
        if (code == TOBLIX_OK) {
          opened_with = key;
          break;
        }
        if (EndsTheWork(code)) break;
      }
      if (EndsTheWork(code)) {
        if (options.progress) std::fprintf(stderr, "\n");
        return Stop(std::move(report), StopFor(code, port, block, "restore"), partly);
      }
      if (code != TOBLIX_OK) {
        refuse(code, ResultMeaning(code, ResultSource::kEncoderStatus));
      } else {
        // Read back: a data block with the key that wrote it; a trailer with its
        // new key A, comparing the access bits (key A reads as zeros, key B may).
        const std::string check_key = IsTrailer(block) ? HexText(std::span(bytes).first(6)) : opened_with;
        const BlockRead back = ReadWithKeys(block, {check_key});
        if (EndsTheWork(back.code)) {
          if (options.progress) std::fprintf(stderr, "\n");
          return Stop(std::move(report), StopFor(back.code, port, block, "restore"), partly);
        }
        const bool same = back.bytes && (IsTrailer(block) ? std::equal(bytes.begin() + 6, bytes.begin() + 10,
                                                                       back.bytes->begin() + 6)
                                                          : *back.bytes == bytes);
        if (!same) {
          refuse(back.bytes ? TOBLIX_BLOCK_WRITE_FAILED : back.code,
                 back.bytes ? std::string("written, but it reads back differently")
                            : "written, but it does not read back: " +
                                  ResultMeaning(back.code, ResultSource::kEncoderStatus));
        } else {
          ++written;
        }
      }
    }
    if (sector_end) {
      if (const auto changed = CardChanged(first, port, "restore")) {
        if (options.progress) std::fprintf(stderr, "\n");
        return Stop(std::move(report), *changed, partly);
      }
    }
  }
  if (options.progress) std::fprintf(stderr, "\r%*s\r", 40, "");
  report.Heading("Card restore from " + options.in + ": " + std::to_string(written) +
                 " blocks written and verified");
  report.Field("file", "file", options.in);
  report.Field("written", "written and verified", static_cast<std::int64_t>(written));
  report.Field("trailers_skipped", "trailers left alone", static_cast<std::int64_t>(skipped));
  report.Field("unread_skipped", "blocks the dump did not read", static_cast<std::int64_t>(not_read));
  if (skipped > 0) report.Note("sector trailers are left alone; add --trailers to write them too");
  if (not_read > 0) {
    report.Note(UnreadFileOf(options.in) + " lists " + std::to_string(not_read) +
                " blocks the dump did not read: they were not written");
  }
  report.Table("refused", "Blocks not restored", {"block", "result", "meaning"}, {"block", "result", "why"},
               refused);
  if (!refused.empty()) {
    report.Result(static_cast<std::int32_t>(std::get<std::int64_t>(refused.front()[1])),
                  std::to_string(refused.size()) + " blocks were not restored");
    return {std::move(report), 1};
  }
  report.Result(TOBLIX_OK);
  return {std::move(report), 0};
}

}  // namespace toblix::cli
