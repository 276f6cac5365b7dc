// The subcommands: each checks its options first (a UsageError names the
// first malformed one, before any library call), then calls the exported
// functions and tells what came back.
#pragma once

#include <string>
#include <vector>

#include "cards.h"
#include "report.h"

namespace toblix::cli {

// What a command prints and its exit status: 0 success, 1 the library
// reported a failure (2, a malformed argument, leaves as a UsageError).
struct Outcome {
  Report report;
  int status = 0;
};

struct LinkOptions {
  std::string port = "1";    // the first port probed
  std::string bound = "17";  // then ports 1 .. bound-1
};
Outcome RunLink(const LinkOptions& options);

struct VersionOptions {
  std::string port;  // empty: the library's version only
};
Outcome RunVersion(const VersionOptions& options);

enum class CardKind {
  kGuest,
  kClear,
  kCheckout,
  kStop,
  kBlacklist,
  kCipher,
  kDelete,
  kInstall,
  kClock,
  kDataRegister
};
struct IssueOptions {
  GuestOptions guest;
  ServiceOptions service;
  DataRegisterOptions datareg;
  InstallOptions install;
};
Outcome RunIssue(CardKind kind, const IssueOptions& options);

struct FormatOptions {
  std::string port;
  std::string sector = "1";
  std::string system_key;
  std::string card_key = "FFFFFFFFFFFF";
  bool diversify = false;
};
Outcome RunFormat(const FormatOptions& options);

struct ReadOptions {
  std::string port;
  std::string block = "4";
  std::string key = "FFFFFFFFFFFF";
  bool diversify = false;
};
Outcome RunRead(const ReadOptions& options);
Outcome RunRecords(const ReadOptions& options);

struct BlockOptions {
  std::string port;
  std::string block;
  std::string key = "FFFFFFFFFFFF";
  std::string data;      // write: 32 hexadecimal digits
  bool trailer = false;  // write: yes, this block is a sector trailer
};
Outcome RunBlockRead(const BlockOptions& options);
Outcome RunBlockWrite(const BlockOptions& options);

struct DumpOptions {
  std::string port;
  std::vector<std::string> keys{"FFFFFFFFFFFF"};  // tried in order on every block
  std::string size = "1k";
  std::string out;  // .mfd/.bin (raw) or .eml; empty: the hex dump only
  bool progress = false;
};
Outcome RunDump(const DumpOptions& options);

struct UtilOptions {
  std::string first, second;  // the texts or numbers, in argument order
  std::string data;           // code: the 12 data bytes
};
enum class Utility { kXorss, kXorCheck, kHexToDec, kAnd, kCode, kAppend };
Outcome RunUtil(Utility utility, const UtilOptions& options);

// Links to the encoder on exactly this port, so that the calls that use the
// port stored last (block reads and writes, the version) reach it.
// 0 when it answered there, else the failure already reported.
int LinkTo(int port, Report& report);

}  // namespace toblix::cli
