/*
 * Reads veltra-sim's command line into DaemonOptions, and holds the value parsers and help layout
 * that the control lines share. One table, kOptions, drives it all: AddDaemonOptions registers its
 * rows with CLI11, CLI11 collects the raw strings, and TakeDaemonOptions turns each row's strings
 * into settings through the row's handler or its timing field. HelpText prints the same table,
 * headings and notes included, and CLI11 shows it as its help. Rows are applied in table order,
 * and only after all of them do the cross-checks on sockets and ports run.
 */
#include "sim/daemon_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/control_lines.h"

namespace sim {
namespace {

// Applies an option's value; false with `why` set when the value cannot be meant.
using ApplyOption = bool (*)(const std::string& value, DaemonOptions& options, std::string& why);

// One row of the command line, and of --help in the same order. A row with a heading only starts
// a group of options in the help. A timing row needs no handler: it sets its field of every
// instrument's timing, and its help ends with the default. A row with neither handler nor
// timing is in the help only: the command line reader answers it (--help, --version).
struct Option {
  // A row with a heading has no name, so it is never registered or applied and only HelpText
  // prints it.
  const char* heading = nullptr;
  const char* name = nullptr;
  // The value's name in the help; nullptr for an option without a value.
  const char* value = nullptr;
  // The help; each further line goes below the first, indented.
  const char* help = "";
  ApplyOption apply = nullptr;
  // The InstrumentTiming member this row sets; TimingNamed also looks rows up through it.
  std::uint32_t InstrumentTiming::*timing = nullptr;
  // Lines of their own below the option before it.
  const char* note = nullptr;
};

bool Fail(std::string& why, const char* text) {
  why = text;
  return false;
}

// ParseNumber bounds the value at 64, and zero, which passes that bound, is refused here.
bool ApplyCount(const std::string& value, DaemonOptions& options, std::string& why) {
  std::uint64_t number = 0;
  if (!ParseNumber(value, 64, number) || number == 0) return Fail(why, "1 to 64");
  options.count = number;
  return true;
}

// The name becomes part of each socket path, directory/NAME<i> plus the suffix, so a slash is
// refused.
bool ApplyName(const std::string& value, DaemonOptions& options, std::string& why) {
  if (value.empty() || value.find('/') != std::string::npos) return Fail(why, "a plain name");
  options.baseName = value;
  return true;
}

bool ApplyDirectory(const std::string& value, DaemonOptions& options, std::string&) {
  options.directory = value;
  return true;
}

// Giving --tcp at all turns TCP on; port 0 is accepted and stays 0, which Serve does not offset by
// the index.
bool ApplyTcp(const std::string& value, DaemonOptions& options, std::string& why) {
  std::uint64_t number = 0;
  if (!ParseNumber(value, 65535, number)) return Fail(why, "a port, 0 to 65535");
  options.tcp = true;
  options.tcpPort = static_cast<std::uint16_t>(number);
  return true;
}

// Refused later by TakeDaemonOptions unless --tcp is also given.
bool ApplyNoSockets(const std::string&, DaemonOptions& options, std::string&) {
  options.unixSockets = false;
  return true;
}

bool ApplyDescription(const std::string& value, DaemonOptions& options, std::string&) {
  options.instrument.description = value;
  return true;
}

bool ApplyAppVersion(const std::string& value, DaemonOptions& options, std::string& why) {
  return ParseVersion(value, options.instrument.generalAppVersion) || Fail(why, "a version");
}

bool ApplyIctrlVersion(const std::string& value, DaemonOptions& options, std::string& why) {
  return ParseVersion(value, options.instrument.inputsCtrlVersion) || Fail(why, "a version");
}

bool ApplyHwVersion(const std::string& value, DaemonOptions& options, std::string& why) {
  std::uint64_t number = 0;
  if (!ParseNumber(value, 0xFFFF, number)) return Fail(why, "0 to 65535");
  options.instrument.hwVersion = static_cast<std::uint16_t>(number);
  return true;
}

// ParseNumber caps the value at 4, and the lower bound of 2 is checked here.
bool ApplyVersionsSize(const std::string& value, DaemonOptions& options, std::string& why) {
  std::uint64_t number = 0;
  if (!ParseNumber(value, 4, number) || number < 2) return Fail(why, "2 to 4");
  options.instrument.versionsReplySize = static_cast<std::uint32_t>(number);
  return true;
}

bool ApplyUid(const std::string& value, DaemonOptions& options, std::string& why) {
  return ParseUid(value, options.instrument.uid) || Fail(why, "24 hex digits");
}

// Each --fault adds one rule, and Daemon::SetUp gives every rule to every instrument.
bool ApplyFault(const std::string& value, DaemonOptions& options, std::string& why) {
  FaultRule rule;
  if (!ParseFault(value, rule)) return Fail(why, "KIND[:TARGET[:COUNT]]");
  options.faults.push_back(rule);
  return true;
}

bool ApplyNoReturn(const std::string&, DaemonOptions& options, std::string&) {
  options.neverReturn = true;
  return true;
}

bool ApplyQuiet(const std::string&, DaemonOptions& options, std::string&) {
  options.quiet = true;
  return true;
}

// Kept as text, and carried out by Daemon::SetUp in the order given once every instrument exists.
bool ApplyControl(const std::string& value, DaemonOptions& options, std::string&) {
  options.controlLines.push_back(value);
  return true;
}

// Where the help of an option or a control line starts.
constexpr std::size_t kHelpColumn = 23;

// Table order is both the help's order and the order TakeDaemonOptions applies the rows, whatever
// order the command line used. Timing rows need no handler, and the --help and --version rows have
// neither, so they are not registered.
const Option kOptions[] = {
    {.heading = "Instruments:"},
    {.name = "--count",
     .value = "N",
     .help = "serve N instruments (default 1)",
     .apply = ApplyCount},
    {.name = "--name",
     .value = "NAME",
     .help = "instrument i is NAME<i>, socket NAME<i>.sock (default sim)",
     .apply = ApplyName},
    {.name = "--dir",
     .value = "DIR",
     .help = "serve in DIR instead of the endpoint's directory",
     .apply = ApplyDirectory},
    {.name = "--tcp",
     .value = "PORT",
     .help = "serve instrument i also on TCP port PORT+i of 127.0.0.1 (loopback\n"
             "only), with the same frames as on its socket and one client at a\n"
             "time over both; 0: ports the system chooses, shown at start",
     .apply = ApplyTcp},
    {.name = "--no-sockets",
     .help = "serve on TCP only, without socket files (needs --tcp)",
     .apply = ApplyNoSockets},

    {.heading = "Identity (every instrument; instrument i adds i to the last UID byte):"},
    {.name = "--description",
     .value = "TEXT",
     .help = "identify text (default \"Veltra measuring instrument driver V4.07\")",
     .apply = ApplyDescription},
    {.name = "--app-version",
     .value = "V",
     .help = "general application version (default 1.34)",
     .apply = ApplyAppVersion},
    {.name = "--ictrl-version",
     .value = "V",
     .help = "inputs-controller application version (default 1.02)",
     .apply = ApplyIctrlVersion},
    {.name = "--hw-version",
     .value = "N",
     .help = "hardware version (default 3)",
     .apply = ApplyHwVersion},
    {.name = "--versions-size",
     .value = "N",
     .help = "bytes answered to the versions read, 2 to 4 (default 4)",
     .apply = ApplyVersionsSize},
    {.name = "--uid",
     .value = "HEX",
     .help = "12 UID bytes as 24 hex digits (default\n"
             "45230100035653494D303031: serial 0x00012345, batch 03,\n"
             "lot \"VSIM001\")",
     .apply = ApplyUid},
    {.note = "A version V is major.minor with two minor places (1.34) or a number (0x0122)."},

    {.heading = "Timing in milliseconds (every instrument):"},
    {.name = "--latency-ms",
     .value = "MS",
     .help = "every request: this much longer before its answer (a slow instrument)",
     .timing = &InstrumentTiming::requestLatencyMs},
    {.name = "--check-ms",
     .value = "MS",
     .help = "general-application image check",
     .timing = &InstrumentTiming::appImageCheckMs},
    {.name = "--reboot-ms",
     .value = "MS",
     .help = "restart after an image, or on 'reboot'",
     .timing = &InstrumentTiming::rebootMs},
    {.name = "--reboot-grace-ms",
     .value = "MS",
     .help = "restart after a check result that nobody polls",
     .timing = &InstrumentTiming::rebootGraceMs},
    {.name = "--leave-settle-ms",
     .value = "MS",
     .help = "inputs controller: from leave (07 00) until enter (07 01) is taken",
     .timing = &InstrumentTiming::ictrlLeaveSettleMs},
    {.name = "--ictrl-version-ms",
     .value = "MS",
     .help = "inputs controller: busy phase of the version read (07 02 01 00)",
     .timing = &InstrumentTiming::ictrlVersionBusyMs},
    {.name = "--burn-ms",
     .value = "MS",
     .help = "inputs controller: burning an image",
     .timing = &InstrumentTiming::ictrlBurnMs},
    {.name = "--ictrl-restart-ms",
     .value = "MS",
     .help = "inputs controller: restart after a burn, refusing its command mode meanwhile",
     .timing = &InstrumentTiming::ictrlRestartMs},
    {.name = "--recalibrate-ms",
     .value = "MS",
     .help = "inputs controller: recalibration (07 03)",
     .timing = &InstrumentTiming::ictrlRecalibrateMs},
    {.name = "--id-dev-ms",
     .value = "MS",
     .help = "inputs controller: ID-device command (07 02 A5 ...)",
     .timing = &InstrumentTiming::ictrlIdDevBusyMs},
    {.name = "--event-interval-ms",
     .value = "MS",
     .help = "one input event this often while monitoring runs (0: none)",
     .timing = &InstrumentTiming::inputEventIntervalMs},
    {.name = "--relay-delay-ms",
     .value = "MS",
     .help = "external controller: until its answer can be read (08 03)",
     .timing = &InstrumentTiming::extAnswerDelayMs},
    {.name = "--relay-switch-ms",
     .value = "MS",
     .help = "external controller: busy phase of a relay switch (08 02 53 ..)",
     .timing = &InstrumentTiming::relaySwitchMs},
    {.name = "--calibration-ms",
     .value = "MS",
     .help = "external controller: calibration (08 05 01)",
     .timing = &InstrumentTiming::extCalibrationMs},

    {.heading = "Faults:"},
    {.name = "--fault",
     .value = "KIND[:TARGET[:COUNT]]",
     .help = "add a fault to every instrument (repeatable)",
     .apply = ApplyFault},
    {.note = "    KIND    refuse   answer the refusal status EE and do nothing\n"
             "            busy     answer busy (A0), and busy to every status poll after it\n"
             "            short    answer one reply byte less\n"
             "            garbage  answer noise instead of the reply\n"
             "            drop     fail the request and drop the link (the client is hung up on)\n"
             "            silent   never answer the request\n"
             "    TARGET  all (default): every command request, image data included;\n"
             "            hex bytes such as 0303 or 08025A: commands that start with them;\n"
             "            identify: the identify request;\n"
             "            open: a client's open; refuse answers the open byte 00 and hangs\n"
             "              up, drop hangs up without a byte (other kinds do not fit);\n"
             "            burn: the end of an image transfer of either controller; refuse\n"
             "              makes its image check or burning end in EE at the status poll,\n"
             "              busy makes it never end (other kinds do not fit)\n"
             "    COUNT   hit only this many requests, opens or images (default: all)"},
    {.name = "--no-return",
     .help = "never come back after a reboot (until 'plug')",
     .apply = ApplyNoReturn},

    {.heading = "One instrument unlike the others:"},
    {.name = "--control",
     .value = "LINE",
     .help = "carry out a control line before serving (repeatable, in order);\n"
             "with @N it sets instrument N apart, for example\n"
             "--control '@0 fault refuse open' --control '@1 fault refuse burn'\n"
             "--control '@2 timing reboot-ms 5000' --control '@2 uid 0102...'",
     .apply = ApplyControl},

    {.heading = "Output:"},
    {.name = "--quiet", .help = "do not report connections and link changes", .apply = ApplyQuiet},
    {.name = "--help", .help = "show this text"},
    {.name = "--version", .help = "show the program's version"},
};

// Skips spaces, dots and commas anywhere, then needs an even, non-zero count of hex digits: '08
// 02.5a' gives 08 02 5A, while '123' fails. Every failure returns before any byte is pushed, so
// bytes is left empty.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '.' || c == ',') continue;
    if (std::strchr("0123456789abcdefABCDEF", c) == nullptr) return false;
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

}  // namespace

// Pads the left column out to kHelpColumn. The +1 keeps at least one space: an entry of 22
// characters stays on its line, while one of 23 or more breaks and the help starts on the next
// line at the column. '  --fault KIND[:TARGET[:COUNT]]' is 31 characters, so it breaks.
void AddHelpEntry(std::string& text, const std::string& left, const std::string& help) {
  std::string entry = "  " + left;
  if (entry.size() + 1 > kHelpColumn) {
    entry += "\n";
    entry.append(kHelpColumn, ' ');
  } else {
    entry.append(kHelpColumn - entry.size(), ' ');
  }
  // Each newline in help starts a new line indented to the column; when find gives npos the
  // substring takes the rest, and the loop ends after that last line.
  for (std::size_t start = 0;;) {
    const std::size_t end = help.find('\n', start);
    entry += help.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    entry.append(kHelpColumn, ' ');
    start = end + 1;
  }
  text += entry;
}

// Base 0 lets strtoull read 0x hex and leading-0 octal as well as decimal. Signs are refused
// first, since strtoull would take '-1' as a huge value. errno catches out-of-range input, end
// catches trailing characters, and value changes only on success.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

// Text with a dot is major.minor with exactly two minor digits; without a dot it is a plain number
// up to 0xFFFF. 1.34 gives (1 << 8) | 34 = 0x0122, and 1.5 fails for having one minor digit.
bool ParseVersion(const std::string& text, std::uint16_t& version) {
  const std::size_t dot = text.find('.');
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  if (dot != std::string::npos) {
    // Decimal: the major number, then the minor in two places (1.34 is 0x0122).
    const std::string minorText = text.substr(dot + 1);
    if (minorText.size() != 2) return false;
    if (!ParseNumber(text.substr(0, dot), 255, major)) return false;
    char* end = nullptr;
    minor = std::strtoul(minorText.c_str(), &end, 10);
    // strtoul would accept a leading sign or space, so the first minor character must be a digit,
    // and the end check rejects a non-digit second one. Minor is at most 99 (0x63), so it never
    // spills into the major byte.
    if (*end != '\0' || minorText[0] < '0' || minorText[0] > '9') return false;
    version = static_cast<std::uint16_t>((major << 8) | minor);
    return true;
  }
  std::uint64_t value = 0;
  if (!ParseNumber(text, 0xFFFF, value)) return false;
  version = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseUid(const std::string& text, Uid& uid) {
  std::vector<std::uint8_t> bytes;
  // uid is written only when exactly uid.size() bytes parse.
  if (!ParseHexBytes(text, bytes) || bytes.size() != uid.size()) return false;
  std::copy(bytes.begin(), bytes.end(), uid.begin());
  return true;
}

// Splits on every colon and keeps empty parts: 'busy::3' gives the kind busy, an empty target that
// means all commands, and a count of 3.
bool ParseFault(const std::string& text, FaultRule& rule) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // Anything beyond KIND:TARGET:COUNT is refused; a single part is a kind alone.
  if (parts.size() > 3) return false;
  static constexpr std::pair<const char*, FaultKind> kinds[] = {
      {"refuse", FaultKind::Refuse}, {"busy", FaultKind::StayBusy},
      {"short", FaultKind::Short},   {"garbage", FaultKind::Garbage},
      {"drop", FaultKind::DropLink}, {"silent", FaultKind::Silent}};
  bool known = false;
  // Resets the rule so that nothing from the caller's earlier value survives; target, prefix and
  // remaining keep FaultRule's defaults unless set below.
  rule = FaultRule{};
  for (const auto& [name, kind] : kinds) {
    if (parts[0] == name) {
      rule.kind = kind;
      known = true;
    }
  }
  if (!known) return false;
  static constexpr std::pair<const char*, FaultTarget> targets[] = {
      {"all", FaultTarget::Commands},
      {"", FaultTarget::Commands},
      {"identify", FaultTarget::Identify},
      {"open", FaultTarget::Open},
      {"burn", FaultTarget::Burn}};
  if (parts.size() >= 2) {
    known = false;
    for (const auto& [name, target] : targets) {
      if (parts[1] == name) {
        rule.target = target;
        known = true;
      }
    }
    // A target that matches no name is read as hex command bytes into prefix, as in
    // 'refuse:08025A'; target then keeps its default from FaultRule{}.
    if (!known && !ParseHexBytes(parts[1], rule.prefix)) return false;
  }
  // FaultFits decides which kinds a target allows; this is checked before any count is read.
  if (!FaultFits(rule.kind, rule.target)) return false;
  if (parts.size() == 3) {
    std::uint64_t count = 0;
    // The count must be 1 to 0x7FFFFFFF so that it fits remaining's std::int32_t.
    if (!ParseNumber(parts[2], 0x7FFFFFFF, count) || count == 0) return false;
    rule.remaining = static_cast<std::int32_t>(count);
  }
  return true;
}

std::string HelpText() {
  std::string text =
      "Usage: veltra-sim [OPTION]...\n"
      "Serves simulated Veltra measuring instruments on the Linux instrument endpoint, where\n"
      "the updater finds them: one Unix socket per instrument in $XDG_RUNTIME_DIR/veltra/devices\n"
      "(or /tmp/veltra-<uid>/devices without XDG_RUNTIME_DIR), and with --tcp on the loopback\n"
      "interface too. Runs until 'quit', Ctrl+C or SIGTERM, and then removes its sockets. The\n"
      "end of standard input does not stop it.\n";
  // A default-built InstrumentTiming supplies the '(default N)' line added to each timing row.
  const InstrumentTiming defaults;
  for (const Option& option : kOptions) {
    if (option.heading != nullptr) {
      text += std::string("\n") + option.heading + "\n";
      continue;
    }
    if (option.note != nullptr) {
      const std::string note = option.note;
      // Each note line is printed with a two-space indent; start becomes npos after the last line,
      // which ends the loop.
      for (std::size_t start = 0; start != std::string::npos;) {
        const std::size_t end = note.find('\n', start);
        text += "  " + note.substr(start, end - start) + "\n";
        start = end == std::string::npos ? end : end + 1;
      }
      continue;
    }
    std::string left = option.name;
    if (option.value != nullptr) left += std::string(" ") + option.value;
    std::string help = option.help;
    if (option.timing != nullptr)
      help += "\n(default " + std::to_string(defaults.*option.timing) + ")";
    AddHelpEntry(text, left, help);
  }
  // The control lines' help follows the options.
  text += "\n" + ControlLinesHelp();
  text +=
      "\n"
      "Links and refusals, as the real instrument behaves:\n"
      "  A new connection abandons an image transfer (of either controller) that an earlier\n"
      "  client left unfinished: what the new client sends are commands again. A check or a\n"
      "  burning that already runs goes on, and its result waits for the next status poll.\n"
      "  A request that the instrument refuses fails when the client asked for no reply bytes\n"
      "  (output capacity 0): a refusal that cannot be said never passes for a success. Image\n"
      "  pieces are sent so, and a refused piece ends the transfer at once.\n"
      "\n"
      "Simulated firmware: an image burnt into an instrument carries its version in its last\n"
      "8 bytes: \"VSFW\", the version (u16 little-endian, 0x0122 = 1.34) and a check (u16\n"
      "little-endian, the sum of every byte before the check, modulo 65536). After the image\n"
      "the instrument reports that version. An image without \"VSFW\" keeps the old version;\n"
      "one with a wrong check fails the image check (status EE).\n"
      "\n"
      "The external controller (08 02 ...) answers 53 S (relay switch) with 53 S, 59 3F and\n"
      "5A 3F with its status (5A clears the counters), 49 with an information text in several\n"
      "fragments, and anything else with 15 and the command byte.\n";
  return text;
}

std::uint32_t InstrumentTiming::*TimingNamed(const std::string& name) {
  for (const Option& option : kOptions) {
    // option.name + 2 skips the leading dashes, so 'reboot-ms' finds --reboot-ms; only timing rows
    // are searched.
    if (option.timing != nullptr && name == option.name + 2) return option.timing;
  }
  return nullptr;
}

void AddDaemonOptions(CLI::App& app) {
  for (const Option& row : kOptions) {
    // Headings, notes and help-only rows are not registered. TakeDaemonOptions skips the same
    // rows, so its get_option always finds a registered row.
    if (row.name == nullptr || (row.apply == nullptr && row.timing == nullptr)) continue;
    // Every value given is taken in order, as given: a repeatable option adds each, and another
    // given twice keeps the last, unless an earlier value cannot be meant.
    if (row.value == nullptr) {
      app.add_flag(row.name, row.help);
    } else {
      // TakeAll keeps every value in the order given, rather than CLI11 keeping only one.
      app.add_option(row.name, row.help)
          ->type_name(row.value)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
  }
  // HelpText takes the place of CLI11's own help layout.
  app.formatter_fn(
      [](const CLI::App*, const std::string&, CLI::AppFormatMode) { return HelpText(); });
}

bool TakeDaemonOptions(const CLI::App& app, DaemonOptions& options, std::string& error) {
  for (const Option& row : kOptions) {
    if (row.name == nullptr || (row.apply == nullptr && row.timing == nullptr)) continue;
    const CLI::Option* given = app.get_option(row.name);
    // count() is 0 for an option not given at all, and the DaemonOptions defaults stay.
    if (given->count() == 0) continue;
    const std::string name = row.name;
    std::vector<std::string> values = given->results();
    // A flag is applied once however often it was given, and its handler ignores the value.
    if (row.value == nullptr) values = {""};
    for (const std::string& value : values) {
      std::string why;
      if (row.timing != nullptr) {
        std::uint64_t number = 0;
        if (!ParseNumber(value, MAX_TIMING_MS, number)) {
          error = name + " takes milliseconds, 0 to " + std::to_string(MAX_TIMING_MS) + ", not '" +
                  value + "'";
          return false;
        }
        options.instrument.timing.*row.timing = static_cast<std::uint32_t>(number);
      } else if (!row.apply(value, options, why)) {
        error = name + " takes " + why + ", not '" + value + "'";
        return false;
      }
    }
  }
  // The cross-checks run after every row, so the order on the command line does not matter.
  if (!options.unixSockets && !options.tcp) {
    error = "--no-sockets needs --tcp, or nothing is served: add --tcp PORT";
    return false;
  }
  // Instrument i serves on PORT+i, so the last port is PORT+count-1: --tcp 65530 --count 8 would
  // end at 65537. Port 0 is exempt, as the system picks the ports.
  if (options.tcp && options.tcpPort != 0 && options.tcpPort + options.count - 1 > 65535) {
    error = "--tcp: the ports of " + std::to_string(options.count) +
            " instruments end past 65535: give a lower port";
    return false;
  }
  return true;
}

ParseResult ParseOptions(int argc, const char* const* argv, DaemonOptions& options,
                         std::string& error) {
  CLI::App app{"", "veltra-sim"};
  AddDaemonOptions(app);
  // CLI11 reports what it cannot take by throwing; the exceptions end here, as values.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return ParseResult::Help;
  } catch (const CLI::ParseError& mistake) {
    error = mistake.what();
    return ParseResult::Error;
  }
  // Options become settings only after CLI11 has taken the whole command line.
  return TakeDaemonOptions(app, options, error) ? ParseResult::Run : ParseResult::Error;
}

}  // namespace sim
