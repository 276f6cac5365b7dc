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

// The report with the result of a card call: what a 212, 104 or 223 most
// often means noted besides the code; status 0 only for success.
Outcome Finish(Report report, std::int32_t code, ResultSource source);

struct LinkOptions {
  std::string port;   // empty: TOBLIX_PORT, else scan from port 1
  std::string bound;  // then ports 1 .. bound-1; empty: 17 without a port, none with one
};
Outcome RunLink(const LinkOptions& options);

// Every port number up to a bound: where it leads and what the device looks
// like; with probe, whether an encoder answers there.
struct PortsOptions {
  std::string bound = "32";
  bool probe = false;
};
Outcome RunPorts(const PortsOptions& options);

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
  bool desk = false;  // read: an installation card shown as such, without its fields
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
  std::string size;                               // 1k or 4k; empty: as block 0 announces
  std::string out;                                // .mfd/.bin (raw) or .eml; empty: the hex dump only
  bool partial = false;  // a dump with blocks no key opened is a success and is written
  bool progress = false;
};
Outcome RunDump(const DumpOptions& options);

// Writes a dump back: every data block a key opens (never block 0; trailers
// only when asked), each verified by reading it back.
struct RestoreOptions {
  std::string port;
  std::vector<std::string> keys{"FFFFFFFFFFFF"};
  std::string in;
  bool trailers = false;
  bool progress = false;
};
Outcome RunRestore(const RestoreOptions& options);

struct UtilOptions {
  std::string first, second;  // the texts or numbers, in argument order
  std::string data;           // code: the 12 data bytes
};
enum class Utility { kXorss, kXorCheck, kHexToDec, kAnd, kCode, kAppend };
Outcome RunUtil(Utility utility, const UtilOptions& options);

// One exchange on exactly this port, which the calls that use the port
// stored last (block reads and writes, the version) then reach. true when an
// encoder answered; else the report says why not.
bool EncoderAnswers(int port, Report& report);

}  // namespace toblix::cli
