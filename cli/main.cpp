// toblix: the command-line host of the card encoder library. Every command
// reaches the encoder only through the library's exported functions.
#include <CLI/CLI.hpp>

#include <toblix.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>

#include "commands.h"
#include "demo.h"
#include "forms.h"
#include "report.h"

namespace {

using namespace toblix::cli;

// The exit statuses promised here are kept by main: usage_error gives 2, and a command that ran
// gives its Outcome's status. Change the two together.
constexpr const char* kDescription =
    "toblix: issue and read hotel-lock cards on the card encoder, through the toblix library.\n"
    "Ports are numbered as on Windows: --port takes 3, COM3 or a device path (/dev/ttyUSB0);\n"
    "TOBLIX_PORT gives the default port, and TOBLIX_COM3=/dev/ttyUSB0 maps port 3 on Linux;\n"
    "TOBLIX_COM3=tcp://HOST:PORT or rfc2217://HOST:PORT leads it to a serial device server.\n"
    "Before a card command toblix asks the encoder for its version on that port alone, and\n"
    "says why when none answers. Exit status: 0 success, 1 the library or the encoder reported\n"
    "a failure, 2 a malformed argument.";

// Appended to the footers of the issue commands that take these forms. It starts with a newline so
// that it stands below their Example line.
constexpr const char* kCardForms =
    "\nForms: rooms BUILDING-FLOOR-ROOM[/EXTRA] (1-2-003, 1-2-003/05); dates YY-MM-DD or YYYY-MM-DD\n"
    "(2000 to 2099); times HH:MM[:SS]; levels 0, 1, 2, 3, 10, 11, 12, 13; keys 12 hexadecimal digits.";

// The subcommand of app named (or aliased) word; nullptr when none is.
CLI::App* Subcommand(CLI::App* app, const std::string& word) {
  // The empty filter asks CLI11 for all subcommands; get_subcommands() without an argument would
  // give just those parsed, which is of no use when a parse has failed.
  for (CLI::App* sub : app->get_subcommands({})) {
    if (sub->check_name(word)) return sub;
  }
  return nullptr;
}

// The buffer starts as zeros, so a call that writes nothing gives an empty string. The version
// text must fit 31 characters and its terminator.
std::string LibraryVersion() {
  std::array<char, 32> library{};
  GetDllVersion(library.data());
  return library.data();
}

// toblix --json --version: the versions in the one shape.
std::string VersionJson() {
  Report report("version");
  report.Field("tool_version", "tool version", std::string(TOBLIX_TOOL_VERSION));
  report.Field("library_version", "library version", LibraryVersion());
  return report.Json();
}

struct Cli {
  CLI::App app{kDescription, "toblix"};
  bool json = false;
  // Set by the callback of the chosen command during parsing, and called by main afterwards. The
  // delay lets main set the progress switches first and keep parse errors apart from errors of the
  // command itself.
  std::function<Outcome()> run;

  LinkOptions link;
  VersionOptions version;
  IssueOptions issue;
  FormatOptions format;
  ReadOptions read;
  // Separate from read although the type is the same, so that the two commands keep their own
  // values and defaults.
  ReadOptions records;
  BlockOptions block;
  DumpOptions dump;
  RestoreOptions restore;
  PortsOptions ports;
  std::vector<std::string> help_words;
  std::string help_text;  // toblix help: printed as it is
  // Shared by the util subcommands; one of them runs per call, so their values cannot mix.
  UtilOptions util;
  DemoOptions demo;

  Cli() {
    // Exactly one command must be given; none at all makes CLI11 throw RequiredError, which main
    // rewords.
    app.require_subcommand(1);
    // Lets an option unknown to a subcommand be tried on its parent, so --json works after the
    // command as well as before it. Subcommands inherit the setting when they are created, so it
    // must come before the Add calls.
    app.fallthrough();
    app.add_flag("--json", json,
                 "print one JSON object instead of text (for scripts; its shape is in the README)");
    // The text comes from a function, so the library is asked for its version when --version is
    // used and not at each start.
    app.set_version_flag(
        "--version", [] { return "toblix " TOBLIX_TOOL_VERSION " (library " + LibraryVersion() + ")"; },
        "print the tool's and the library's version");
    app.footer("Example: toblix demo    (a front-desk session against the built-in simulator)");
    AddHelp();
    AddLink();
    AddPorts();
    AddVersion();
    AddIssue();
    AddFormat();
    AddRead();
    AddRecords();
    AddBlock();
    AddDump();
    AddRestore();
    AddUtil();
    AddDemo();
    // Must come last: it walks the finished tree, and an option added later would keep CLI11's own
    // label.
    LabelOptions(&app);
  }

  // What each option takes, shown in --help with its default: numbers as N.
  static void LabelOptions(CLI::App* sub) {
    struct Form {
      const char* option;
      const char* text;
    };
    // Matched by long name across the whole tree, so an option of the same name gets the same
    // label in each command. A new option needs an entry here, and the array size raised, to be
    // labelled; an entry with an empty text changes nothing.
    static constexpr std::array<Form, 37> kForms{{
        {"--port", "N|COMn|PATH"},
        {"--bound", "N"},
        {"--card-number", "N"},
        {"--block", "N"},
        {"--sector", "N"},
        {"--level", "N"},
        {"--list-mode", "N"},
        {"--date-mode", "N"},
        {"--mode-bits", "N"},
        {"--type-byte", "N"},
        {"--value", "N"},
        {"--word22", "N"},
        {"--half24", "N"},
        {"--byte38", "N"},
        {"--byte30", "N"},
        {"--word28", "N"},
        {"--options", "N"},
        {"--key", "HEX12"},
        {"--system-key", "HEX12"},
        {"--card-key", "HEX12"},
        {"--code16", "HEX4"},
        {"--code24", "HEX6"},
        {"--date", "DATE"},
        {"--second-date", "DATE"},
        {"--time", "TIME"},
        {"--second-time", "TIME"},
        {"--room", "ROOM"},
        {"--range", "ROOM..ROOM"},
        {"--date-bytes", "X,Y,Z"},
        {"--values", "HEX6,..."},
        {"--data", "HEX"},
        {"--size", "1k|4k"},
        {"--out", "FILE"},
        {"--in", "FILE"},
        {"--lock-events", "N"},
        {"--probe", ""},
        {"--json", ""},
    }};
    for (CLI::Option* option : sub->get_options()) {
      // CLI11 gives flags a type size of 0. They take no value, so they need no label.
      if (option->get_type_size() == 0) continue;  // a flag
      for (const auto& form : kForms) {
        // check_lname expects the name without its dashes, hence the step of 2: "--port" is
        // compared as "port".
        if (!option->check_lname(form.option + 2) || *form.text == '\0') continue;
        std::string fallback = option->get_default_str();
        // CLI11 writes the default of a list option in brackets; "[FFFFFFFFFFFF]" is shown as
        // FFFFFFFFFFFF.
        if (fallback.size() > 2 && fallback.front() == '[' && fallback.back() == ']')
          fallback = fallback.substr(1, fallback.size() - 2);
        // option_text replaces everything CLI11 would print beside the name, its default included,
        // so the default is put back by hand: "N" with a default of 4 becomes "N (default 4)".
        option->option_text(std::string(form.text) + (fallback.empty() ? "" : " (default " + fallback + ")"));
      }
    }
    // Goes down to nested commands such as issue guest; a command without children ends the
    // recursion.
    for (CLI::App* child : sub->get_subcommands({})) LabelOptions(child);
  }

  // The help command takes command words as plain arguments and walks the same tree the parser
  // uses, so aliases work here too.
  void AddHelp() {
    auto* sub = app.add_subcommand("help", "this help, or a command's: toblix help issue guest");
    sub->add_option("COMMAND", help_words, "the command (and subcommand) to explain");
    sub->footer("Example: toblix help dump");
    sub->callback([this] {
      // The words are looked up when run is called, not while parsing, so an unknown one ends in
      // main's UsageError handler with status 2.
      run = [this] {
        CLI::App* target = &app;
        std::string path;  // the words before the command, for its usage line
        for (const auto& word : help_words) {
          CLI::App* next = Subcommand(target, word);
          if (next == nullptr) throw UsageError("help: unknown command '" + word + "' (run toblix help)");
          // Adds the parent's name before stepping down. For "help issue guest" path grows from
          // "toblix" to "toblix issue", and the usage line then reads "toblix issue guest". With
          // no words path stays empty and the name is just "toblix".
          path += (path.empty() ? "" : " ") + target->get_name();
          target = next;
        }
        // The formatter itself: App::help would show the help command's own help,
        // it being the command selected.
        const std::string name = path.empty() ? target->get_name() : path + " " + target->get_name();
        help_text = target->get_formatter()->make_help(target, name, CLI::AppFormatMode::Normal);
        // The same text also goes into a report, which is what --json prints; main prints
        // help_text itself otherwise.
        Report report("help");
        report.Field("text", "help", help_text);
        return Outcome{std::move(report), 0};
      };
    });
  }

  // Shows the pattern of the simple commands: bind the options to a member struct, then let the
  // callback store a call that uses this struct once parsing is complete.
  void AddPorts() {
    auto* sub =
        app.add_subcommand("ports", "list port numbers 1 to --bound: their devices, and who can use them");
    // Inclusive, unlike the --bound of link: 9 lists ports 1 to 9 here, while link scans 1 to 8.
    sub->add_option("--bound", ports.bound, "the last port number listed")->capture_default_str();
    // Off unless asked for, because probing writes to whatever device is on the port, and that
    // need not be an encoder.
    sub->add_flag("--probe", ports.probe,
                  "also ask each mapped port for the encoder's version (writes to it)");
    sub->footer("Example: toblix ports --probe");
    sub->callback([this] { run = [this] { return RunPorts(ports); }; });
  }

  void AddRestore() {
    auto* sub =
        app.add_subcommand("restore", "write a dump back: every data block a key opens, read back to verify");
    Port(sub, restore.port);
    sub->add_option("--in,-i", restore.in,
                    "the dump: FILE.mfd or FILE.bin (raw bytes) or FILE.eml (hex lines)");
    // Repeating the option collects several keys. Keys given on the command line replace the
    // default list instead of adding to it.
    sub->add_option("--key,-k", restore.keys, "a key to try on every block; repeat for more")
        ->capture_default_str();
    // A separate switch because trailers hold the keys and access bits: a wrong trailer can close
    // a sector permanently, which a wrong data block cannot.
    sub->add_flag(
        "--trailers", restore.trailers,
        "also write the sector trailers (keys and access bits; a wrong one locks a sector for good)");
    sub->footer(
        "Example: toblix restore --port 3 --in card.mfd --key A1B2C3D4E5F6\n"
        "Block 0 (the manufacturer's) is never written; trailers only with --trailers.");
    sub->callback([this] { run = [this] { return RunRestore(restore); }; });
  }

  static CLI::Option* Port(
      CLI::App* sub, std::string& port,
      const char* what = "the encoder's port: 3, COM3 or a device path (default: TOBLIX_PORT)") {
    // Kept as text, since a number, a COM name and a device path are all allowed. No default is
    // captured: the fallback is an environment variable, named in the help text.
    return sub->add_option("--port,-p", port, what);
  }

  void AddLink() {
    auto* sub =
        app.add_subcommand("link", "find the encoder: on --port alone, or ports 1 to --bound minus 1");
    // Bound directly instead of through Port because the help differs: whether --bound is also
    // given decides if this port is probed alone.
    sub->add_option("--port,-p", link.port,
                    "the port probed; alone unless --bound is given too (default: TOBLIX_PORT)");
    // No default is captured for --help, since there is no fixed one: 17 holds just when no port
    // is given.
    sub->add_option("--bound", link.bound,
                    "scan ports 1 up to this number, exclusive (default 17 without a port)");
    sub->footer(
        "Example: toblix link --port 3    (only port 3 is touched)\nExample: toblix link --bound 9    (ports "
        "1 to 8)");
    sub->callback([this] { run = [this] { return RunLink(link); }; });
  }

  // The port is optional here. Without it the command is about the library alone, so it can be
  // used with no encoder attached.
  void AddVersion() {
    auto* sub = app.add_subcommand("version", "the library's version, and the encoder's with --port");
    sub->add_option("--port,-p", version.port, "also read the version of the encoder on this port");
    sub->footer("Example: toblix version --port 3");
    sub->callback([this] { run = [this] { return RunVersion(version); }; });
  }

  // Options shared by the card kinds whose structs derive from CardOptions. CLI11 keeps references
  // to the fields of o, so o must live as long as the app; the callers pass members of Cli.
  // date_required changes the help texts and nothing in the parser, so a missing date still
  // reaches the command.
  static void CardCommon(CLI::App* sub, CardOptions& o, bool date_required) {
    Port(sub, o.port);
    sub->add_option("--card-number", o.card_number, "card number (0 to 4294967295)")->capture_default_str();
    sub->add_option("--block,-b", o.block, "first block written; trailers are stepped over")
        ->capture_default_str();
    // Taken as text, so the parser accepts a key of the wrong length or with other characters and
    // passes it on to the command.
    sub->add_option("--key,-k", o.key, "sector key, 12 hexadecimal digits")->capture_default_str();
    sub->add_flag("--diversify", o.diversify, "diversify the key with the card's serial number");
    sub->add_option("--code16", o.code16, "Code16, 1 to 4 hexadecimal digits")->capture_default_str();
    sub->add_option("--code24", o.code24, "Code24, 1 to 6 hexadecimal digits")->capture_default_str();
    // No default is captured for the date or the time, because what applies when they are left out
    // depends on the card kind and on the clock.
    sub->add_option("--date,-d", o.date,
                    date_required ? "date, YY-MM-DD or YYYY-MM-DD (required)" : "date (default: today)");
    sub->add_option("--time,-t", o.time,
                    date_required ? "time, HH:MM[:SS] (default 12:00)" : "time (default: now)");
    sub->add_option("--level,-l", o.level, "level: 0, 1, 2, 3, 10, 11, 12 or 13")->capture_default_str();
  }

  void AddIssue() {
    auto* issue_cmd = app.add_subcommand("issue", "issue a card")->require_subcommand(1);
    issue_cmd->footer("Example: toblix issue guest --port 3 --room 1-2-003 --date 2025-06-14 --time 12:00");

    auto* guest = issue_cmd->add_subcommand("guest", "a guest key card (KeyCard)");
    GuestOptions& g = issue.guest;
    CardCommon(guest, g, true);
    guest->add_option("--room,-r", g.rooms, "a room; repeat for a room list (up to 10)")->option_text("ROOM");
    guest->add_option("--range", g.ranges, "FIRST..LAST, a span of rooms; repeat for a list (up to 9)")
        ->option_text("ROOM..ROOM");
    guest->add_flag("--no-room", g.no_room, "a card that opens no room (list mode 4)");
    guest->add_flag("--allow-wrapped-room", g.allow_wrapped_room,
                    "issue rooms whose code passes 65535 or 65000, or room 000, for locks installed so");
    guest->add_option("--list-mode", g.list_mode,
                      "0 one room, 1 span, 2 room list, 3 range list, 4 no room "
                      "(default: chosen from the rooms given)");
    guest->add_option("--date-mode", g.date_mode, "0, 1 or 2 (2: with --second-date)")->capture_default_str();
    guest->add_option("--second-date", g.second_date, "date mode 2: the second date");
    guest->add_option("--second-time", g.second_time, "date mode 2: the second time (default 12:00)");
    guest->add_option("--date-bytes", g.date_bytes, "date mode 1: three bytes X,Y,Z")->capture_default_str();
    guest->add_option("--mode-bits", g.mode_bits, "two mode bits, 0 to 3")->capture_default_str();
    guest->add_flag("--option1", g.option1, "set option bit 1 of the card type");
    guest->add_flag("--option0", g.option0, "set option bit 0 of the card type");
    guest->add_option("--type-byte", g.type_byte, "the type byte, 0 to 255")->capture_default_str();
    guest->footer(
        std::string("Example: toblix issue guest --port 3 --room 1-2-003/05 --date 2025-06-14 --time "
                    "12:00 --card-number 1001") +
        kCardForms);
    guest->callback([this] { run = [this] { return RunIssue(CardKind::kGuest, issue); }; });

    struct Service {
      const char* name;
      const char* help;
      CardKind kind;
      const char* example;
    };
    static constexpr std::array<Service, 6> kServices{{
        {"clear", "a clear card (ClearCard)", CardKind::kClear, "toblix issue clear --port 3 --type-byte 1"},
        {"checkout", "a checkout card (CheckoutCard)", CardKind::kCheckout, "toblix issue checkout --port 3"},
        {"stop", "a stop card (StopCard)", CardKind::kStop, "toblix issue stop --port 3 --value 1"},
        {"blacklist", "a blacklist card (BlacklistCard)", CardKind::kBlacklist,
         "toblix issue blacklist --port 3 --value 1001 --flag"},
        {"cipher", "a cipher card (CipherCard)", CardKind::kCipher,
         "toblix issue cipher --port 3 --level 3 --room 1-2-003"},
        {"delete", "a delete card (DelCard); --card-number is its value", CardKind::kDelete,
         "toblix issue delete --port 3 --card-number 1001"},
    }};
    ServiceOptions& s = issue.service;
    for (const auto& service : kServices) {
      auto* sub = issue_cmd->add_subcommand(service.name, service.help);
      CardCommon(sub, s, false);
      switch (service.kind) {
        case CardKind::kClear:
        case CardKind::kCheckout:
          sub->add_option("--type-byte", s.type_byte, "the type byte, 0 to 255")->capture_default_str();
          break;
        case CardKind::kStop: sub->add_option("--value", s.value, "16-bit value, 0 to 65535"); break;
        case CardKind::kBlacklist:
          sub->add_option("--value", s.value, "32-bit value");
          sub->add_flag("--flag", s.flag, "type byte 0x55 instead of 0x2A");
          break;
        case CardKind::kCipher:
          sub->add_option("--room,-r", s.room, "the room (levels 1, 2, 3: building, floor, room)");
          sub->add_flag("--allow-wrapped-room", s.allow_wrapped_room,
                        "issue a room whose code passes 65535 or 65000, or room 000, for locks installed so");
          break;
        default: break;
      }
      sub->footer(std::string("Example: ") + service.example + kCardForms);
      const CardKind kind = service.kind;
      sub->callback([this, kind] { run = [this, kind] { return RunIssue(kind, issue); }; });
    }

    auto* clock = issue_cmd->add_subcommand("clock", "a clock card (ClockCard): sets the locks' clocks");
    CardCommon(clock, s, false);
    clock->footer(std::string("Example: toblix issue clock --port 3 --date 2025-06-14 --time 09:30") +
                  kCardForms);
    clock->callback([this] { run = [this] { return RunIssue(CardKind::kClock, issue); }; });

    auto* datareg = issue_cmd->add_subcommand("datareg", "a data-register card (FormatDataRegister)");
    DataRegisterOptions& d = issue.datareg;
    CardCommon(datareg, d, false);
    datareg->add_option("--word22", d.word22, "16-bit value of bytes 22-23")->capture_default_str();
    datareg->add_option("--half24", d.half24, "value whose half goes to bytes 24-25")->capture_default_str();
    datareg->footer(std::string("Example: toblix issue datareg --port 3 --block 4 --card-number 3003") +
                    kCardForms);
    datareg->callback([this] { run = [this] { return RunIssue(CardKind::kDataRegister, issue); }; });

    auto* install =
        issue_cmd->add_subcommand("install", "an installation card (InstallationCard), blocks 60-62");
    InstallOptions& i = issue.install;
    Port(install, i.port);
    install->add_option("--key,-k", i.key, "the system key the card carries to the locks (required)");
    install->add_option("--code16", i.code16, "1 to 4 hexadecimal digits")->capture_default_str();
    install->add_option("--values", i.values, "up to eight 24-bit hexadecimal values, in card order")
        ->delimiter(',');
    install->add_option("--byte38", i.byte38, "byte 38, 0 to 255")->capture_default_str();
    install->add_option("--byte30", i.byte30, "byte 30, 0 to 255")->capture_default_str();
    install->add_option("--word28", i.word28, "bytes 28-29, 0 to 65535")->capture_default_str();
    install->add_flag("--clock", i.clock_flag, "set the clock bit of byte 45");
    install->add_option("--options", i.options, "the option byte, bits 0-6")->capture_default_str();
    install->add_option("--date,-d", i.date, "date (default: today)");
    install->add_option("--time,-t", i.time, "time (default: now)");
    install->footer("Example: toblix issue install --port 3 --key A1B2C3D4E5F6 --values 1,2,3");
    install->callback([this] { run = [this] { return RunIssue(CardKind::kInstall, issue); }; });
  }

  // Works with two keys: --card-key opens the sector as it is now, and --system-key is the one
  // installed in it. Mixing them up means trying to open the sector with a key it does not have
  // yet.
  void AddFormat() {
    auto* sub = app.add_subcommand("format",
                                   "prepare a new card: install the system key in a sector (FormatNewCard)");
    Port(sub, format.port);
    sub->add_option("--sector,-s", format.sector, "sector 0 to 39")->capture_default_str();
    // Marked required, with no default shown, so the parser refuses the command before anything is
    // written to the card.
    sub->add_option("--system-key", format.system_key, "the system key, 12 hexadecimal digits")->required();
    sub->add_option("--card-key", format.card_key, "the key the sector opens with now")
        ->capture_default_str();
    sub->add_flag("--diversify", format.diversify, "diversify the system key with the card's serial number");
    sub->footer("Example: toblix format --port 3 --sector 1 --system-key A1B2C3D4E5F6");
    sub->callback([this] { run = [this] { return RunFormat(format); }; });
  }

  // The options read and records have in common. The block help is passed in because the number
  // means the first block of a card for one and the header block for the other.
  static void ReadCommon(CLI::App* sub, ReadOptions& o, const char* block_help) {
    Port(sub, o.port);
    sub->add_option("--block,-b", o.block, block_help)->capture_default_str();
    sub->add_option("--key,-k", o.key, "sector key, 12 hexadecimal digits")->capture_default_str();
    sub->add_flag("--diversify", o.diversify, "diversify the key with the card's serial number");
  }

  void AddRead() {
    auto* sub = app.add_subcommand("read", "read a card's content back (ReadMessage)");
    ReadCommon(sub, read, "the card's first block");
    sub->footer("Example: toblix read --port 3 --block 4 --key A1B2C3D4E5F6");
    sub->callback([this] { run = [this] { return RunRead(read); }; });
  }

  void AddRecords() {
    auto* sub = app.add_subcommand("records", "read the event log of a data-register card (ReadRecord)");
    // Aliases are found by Subcommand too, and messages then use the main name: "record" is
    // reported as "records".
    sub->alias("record");
    ReadCommon(sub, records, "the card's header block");
    sub->footer("Example: toblix records --port 3 --block 4");
    sub->callback([this] { run = [this] { return RunRecords(records); }; });
  }

  void AddBlock() {
    // A group that needs read or write after it. Both bind the same struct, which is fine as one
    // of them runs per call.
    auto* sub = app.add_subcommand("block", "read or write one raw block (ReadMIFS, WriteMIFS)")
                    ->require_subcommand(1);
    sub->alias("raw");
    sub->footer("Example: toblix block read --port 3 --block 4");
    auto* read_cmd = sub->add_subcommand("read", "read one block");
    Port(read_cmd, block.port);
    // Required, so a forgotten number is an error and not a read or write of some default block.
    read_cmd->add_option("--block,-b", block.block, "block 0 to 255")->required();
    read_cmd->add_option("--key,-k", block.key, "key A of the block's sector")->capture_default_str();
    read_cmd->footer("Example: toblix block read --port 3 --block 4 --key FFFFFFFFFFFF");
    read_cmd->callback([this] { run = [this] { return RunBlockRead(block); }; });
    auto* write_cmd = sub->add_subcommand("write", "write one block");
    Port(write_cmd, block.port);
    write_cmd->add_option("--block,-b", block.block, "block 0 to 255")->required();
    write_cmd->add_option("--key,-k", block.key, "key A of the block's sector")->capture_default_str();
    write_cmd->add_option("--data", block.data, "the 16 bytes, 32 hexadecimal digits")->required();
    // A trailer holds the sector's keys and access bits, so writing one has to be asked for
    // separately from giving its block number.
    write_cmd->add_flag("--trailer", block.trailer, "allow writing a sector trailer");
    write_cmd->footer(
        "Example: toblix block write --port 3 --block 6 --data 00112233445566778899AABBCCDDEEFF");
    write_cmd->callback([this] { run = [this] { return RunBlockWrite(block); }; });
  }

  // The counterpart of restore: the keys are given in the same way, and the file formats are the
  // same.
  void AddDump() {
    auto* sub = app.add_subcommand("dump", "read every block a key opens; write .mfd/.bin (raw) or .eml");
    Port(sub, dump.port);
    sub->add_option("--key,-k", dump.keys, "a key to try on every block; repeat for more")
        ->capture_default_str();
    // Left without a default because the size normally comes from block 0 of the card itself.
    sub->add_option("--size", dump.size, "1k or 4k (default: the size block 0 announces)");
    sub->add_option(
        "--out,-o", dump.out,
        "file: FILE.mfd or FILE.bin (raw bytes) or FILE.eml (hex lines); replaced only once complete");
    // Without this switch, blocks that no key opens keep the dump from counting as a success; with
    // it they are accepted as zeros in the file.
    sub->add_flag("--partial", dump.partial,
                  "blocks no key opens are zeros in the file, and that is a success");
    sub->footer("Example: toblix dump --port 3 --key A1B2C3D4E5F6 --key FFFFFFFFFFFF --out card.mfd");
    sub->callback([this] { run = [this] { return RunDump(dump); }; });
  }

  void AddUtil() {
    auto* sub =
        app.add_subcommand("util", "the library's text utilities (no encoder)")->require_subcommand(1);
    sub->footer("Example: toblix util xorcheck 1234");
    // second is null for a utility with one operand, and alias is a further name under which the
    // command is found.
    struct Entry {
      const char* name;
      const char* alias;
      const char* help;
      Utility utility;
      const char* first;
      const char* second;
      const char* example;
    };
    // Each row becomes one subcommand in the loop below. first and second are the names shown in
    // --help as well as the names of the arguments.
    static constexpr std::array<Entry, 6> kEntries{{
        {"xorss", "xor", "FIRST XOR SECOND XOR the built-in constant (XORSS)", Utility::kXorss, "FIRST",
         "SECOND", "toblix util xorss 12345678 0000FFFF"},
        {"xorcheck", "xordatacheck", "the two-digit XOR check of a hex text (XORDataCheck)",
         Utility::kXorCheck, "TEXT", nullptr, "toblix util xorcheck 1234"},
        {"hex2dec", "hextodec", "the value of a hexadecimal text (HexToDec)", Utility::kHexToDec, "TEXT",
         nullptr, "toblix util hex2dec 1A"},
        {"and", "numberand", "A AND B (NumberAnd)", Utility::kAnd, "A", "B", "toblix util and 12 10"},
        {"code", "calcryption", "a 12-character code from a text and 12 data bytes (CalCryption)",
         Utility::kCode, "TEXT", nullptr, "toblix util code ROOM103 --data 0102030405060708090A0B0C"},
        {"append", "appendtex", "append a text to a file (AppendTex)", Utility::kAppend, "FILE", "TEXT",
         "toblix util append log.txt 'card 1001 issued'"},
    }};
    for (const auto& entry : kEntries) {
      auto* u = sub->add_subcommand(entry.name, entry.help);
      u->alias(entry.alias);
      // A name without leading dashes makes a positional argument. All utilities store into the
      // same first and second, whatever their rows call them.
      u->add_option(entry.first, util.first, entry.first)->required();
      // Skipped for one-operand utilities; building an option name from the null pointer would be
      // undefined behaviour.
      if (entry.second != nullptr) u->add_option(entry.second, util.second, entry.second)->required();
      // The one utility that needs data bytes besides its text, so it alone gets --data.
      if (entry.utility == Utility::kCode) {
        u->add_option("--data", util.data, "12 data bytes, 24 hexadecimal digits")->required();
      }
      u->footer(std::string("Example: ") + entry.example);
      // A copy for the callback, for the same reason as the card kind in AddIssue: entry is gone
      // after the loop.
      const Utility utility = entry.utility;
      u->callback([this, utility] { run = [this, utility] { return RunUtil(utility, util); }; });
    }
  }

  void AddDemo() {
    auto* sub = app.add_subcommand("demo", "a front-desk session against the built-in encoder simulator");
    sub->add_option("--port,-p", demo.port, "the port number mapped to the simulator")->capture_default_str();
    sub->footer("Example: toblix demo");
    // json is read when run is called, by which time parsing has set it, so it holds the user's
    // choice wherever --json stood on the line.
    sub->callback([this] { run = [this] { return RunDemo(demo, json); }; });
  }
};

// CLI11's own words where they confuse, in the words of the rest of toblix.
std::string Reworded(const CLI::ParseError& e, const std::vector<std::string>& extras) {
  // Kept in a named string because the match results hold iterators into it; a temporary would
  // leave them dangling.
  const std::string what = e.what();
  std::smatch m;
  // CLI11 starts this message with the option's name, so a message beginning with "--port" becomes
  // "--port needs a value". A positional argument has no leading dash, fails the pattern and falls
  // through to the tests below.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr &&
      std::regex_search(what, m, std::regex("^(-[-A-Za-z0-9]+)"))) {
    return m[1].str() + " needs a value";
  }
  // The first leftover word is enough for the message; a leading dash decides whether it is called
  // an option or an argument.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !extras.empty()) {
    const std::string& first = extras.front();
    if (!first.empty() && first[0] == '-') return "unknown option '" + first + "'";
    return "unexpected argument '" + first + "'";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && what.rfind("A subcommand", 0) == 0) {
    return "a command is required here";
  }
  // Turns "--bound: Value 300 not in range ..." into "--bound '300': out of range", the shape that
  // Require uses for its messages.
  if (std::regex_search(what, m, std::regex("^(-[-A-Za-z0-9]+): Value (.*) not in range"))) {
    return m[1].str() + " '" + m[2].str() + "': out of range";
  }
  // A message that none of the cases fits goes out in CLI11's own words.
  return what;
}

// The command words given, for the JSON of a usage error: "issue guest".
std::string CommandWords(CLI::App& app, int argc, char** argv) {
  std::string words;
  CLI::App* at = &app;
  // Walks argv itself because this is also needed after a failed parse. For "--json issue guest
  // --room 1-2-003" it skips --json, collects "issue guest", skips --room and stops at 1-2-003,
  // which names no command.
  for (int i = 1; i < argc; ++i) {
    CLI::App* next = Subcommand(at, argv[i]);
    if (next == nullptr) {
      if (argv[i][0] == '-') continue;
      break;
    }
    // Takes the name from the tree, not from argv, so an alias such as "raw" appears as "block".
    words += (words.empty() ? "" : " ") + next->get_name();
    at = next;
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  Cli cli;
  if (argc <= 1) {
    std::cout << cli.app.help();
    return 0;
  }
  const bool json =
      std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string(a) == "--json"; });
  const auto usage_error = [&](const std::string& message, const std::string& hint) {
    if (json) {
      std::cout << UsageErrorJson(CommandWords(cli.app, argc, argv), message) << std::flush;
    } else {
      std::cerr << "toblix: " << message << "\n" << hint;
    }
    return 2;
  };
  try {
    cli.app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    if (json) {
      // The help text inside the one JSON shape, as toblix --json help gives it.
      const std::string words = CommandWords(cli.app, argc, argv);
      CLI::App* at = &cli.app;
      std::istringstream path(words);
      for (std::string word; path >> word;) at = Subcommand(at, word);
      Report report("help");
      report.Field("text", "help",
                   at->get_formatter()->make_help(at, words.empty() ? "toblix" : "toblix " + words,
                                                  CLI::AppFormatMode::Normal));
      std::cout << report.Json() << std::flush;
      return 0;
    }
    return cli.app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return cli.app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    if (json) {
      std::cout << VersionJson() << std::flush;
      return 0;
    }
    return cli.app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An unknown command word is reported as a missing subcommand; name it.
    const auto extras = cli.app.remaining();
    if (!extras.empty() && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
      const bool option = extras.front().rfind('-', 0) == 0;
      return usage_error(
          std::string(option ? "unknown option '" : "unknown command '") + extras.front() + "'",
          "(run toblix help)\n");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr &&
        std::string(e.what()).rfind("A subcommand", 0) == 0) {
      // "toblix issue": which commands it takes.
      const std::string words = CommandWords(cli.app, argc, argv);
      CLI::App* at = &cli.app;
      std::string names;
      std::istringstream path(words);
      for (std::string word; path >> word;) at = Subcommand(at, word);
      for (CLI::App* sub : at->get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
      return usage_error((words.empty() ? std::string("toblix") : words) + " needs a command: " + names,
                         "(run toblix help " + words + ")\n");
    }
    return usage_error(Reworded(e, extras), "(run toblix help, or toblix help COMMAND)\n");
  }
  if (!cli.run) return usage_error("a command is required", "(run toblix help)\n");
  cli.demo.progress = !cli.json;
  cli.dump.progress = !cli.json && ::isatty(STDERR_FILENO) != 0;
  cli.restore.progress = cli.dump.progress;
  try {
    const Outcome outcome = cli.run();
    if (!cli.help_text.empty() && !cli.json) {
      std::cout << cli.help_text;
      return 0;
    }
    std::cout << (cli.json ? outcome.report.Json() : outcome.report.Text()) << std::flush;
    return outcome.status;
  } catch (const UsageError& e) {
    return usage_error(e.what(), "");
  }
}
