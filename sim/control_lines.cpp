/*
 * Parses and carries out the control lines that steer simulated instruments, and builds their
 * help. Each line is split into words, and an optional leading @ word chooses the targets. The
 * next word is looked up in kControlLines, its argument count is checked against that row's
 * bounds, and the row's handler runs once per target. Handlers change the Instrument through its
 * setters or its config(), reusing the parsers of daemon_options so that a control line takes the
 * same values as the matching command-line option. One table gives both the dispatch and the help,
 * in the same order.
 */
#include "sim/control_lines.h"

#include <cstdio>
#include <limits>
#include <sstream>

#include "device/version.h"
#include "sim/daemon_options.h"

namespace sim {
namespace {

using Words = std::vector<std::string>;

// Carries out a line on one instrument with the words after the command. Returns false with
// `text` set to the error; otherwise `text` is empty or a report.
using RunLine = bool (*)(Instrument& instrument, const Words& args, std::string& text);

// One control line, and its entry in the help in the same order.
struct ControlLine {
  const char* name = "";
  // The arguments as the help shows them.
  const char* arguments = "";
  const char* help = "";
  // Inclusive bounds on the number of words after the name, so a handler may index args up to
  // minArgs - 1 without checking; both 0 means the line takes no words at all.
  std::size_t minArgs = 0;
  std::size_t maxArgs = 0;
  // nullptr for the lines of the daemon itself, which no instrument carries out.
  RunLine run = nullptr;
};

// Upper bound for lines that take any number of words, such as uid, whose hex digits may be split
// over several words.
constexpr std::size_t kAnyNumber = std::numeric_limits<std::size_t>::max();

// Sets the error and returns false, so that a handler can end with return Fail(...).
bool Fail(std::string& text, const char* error) {
  text = error;
  return false;
}

// Two upper-case hex digits per byte, with no separators: {0x08, 0x5A} gives 085A. The buffer
// holds the two digits and snprintf's terminator.
std::string HexText(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    text += two;
  }
  return text;
}

const char* LinkText(LinkState state) {
  switch (state) {
    case LinkState::Present:
      return "present";
    case LinkState::Unplugged:
      return "unplugged";
    case LinkState::Rebooting:
      return "rebooting";
    case LinkState::Gone:
      return "gone after reboot";
  }
  // Reached only for a value outside the four named states.
  return "?";
}

bool OnUnplug(Instrument& instrument, const Words&, std::string&) {
  instrument.Unplug();
  return true;
}

bool OnPlug(Instrument& instrument, const Words&, std::string&) {
  instrument.Plug();
  return true;
}

bool OnReboot(Instrument& instrument, const Words&, std::string&) {
  instrument.Reboot();
  return true;
}

// Joins every word before parsing, so '@1 uid 0102 0304 ...' works as well as one run of 24
// digits; ParseUid also skips spaces, dots and commas.
bool OnUid(Instrument& instrument, const Words& args, std::string& text) {
  std::string digits;
  for (const std::string& word : args) digits += word;
  Uid uid{};
  if (!ParseUid(digits, uid)) return Fail(text, "uid needs 24 hex digits");
  instrument.SetUid(uid);
  return true;
}

// Rebuilds the --fault form from the words: 'fault refuse 0303 2' becomes refuse:0303:2, so
// ParseFault sees just what the option would give it. args[0] exists because the row's minArgs is
// 1.
bool OnFault(Instrument& instrument, const Words& args, std::string& text) {
  std::string faultText = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) faultText += ":" + args[i];
  FaultRule rule;
  if (!ParseFault(faultText, rule)) {
    return Fail(text, "fault KIND [all|HEX|identify|open|burn] [COUNT] (see --help)");
  }
  instrument.AddFault(rule);
  return true;
}

bool OnClear(Instrument& instrument, const Words&, std::string&) {
  instrument.ClearFaults();
  return true;
}

bool OnNoReturn(Instrument& instrument, const Words& args, std::string& text) {
  if (args[0] != "on" && args[0] != "off") return Fail(text, "noreturn on|off");
  instrument.SetNeverReturn(args[0] == "on");
  return true;
}

// Writes straight into the instrument's config; ParseVersion assigns only on success, so a bad
// value leaves the old version in place.
bool OnAppVersion(Instrument& instrument, const Words& args, std::string& text) {
  if (!ParseVersion(args[0], instrument.config().generalAppVersion)) {
    return Fail(text, "a version such as 1.34 or 0x0122");
  }
  return true;
}

bool OnIctrlVersion(Instrument& instrument, const Words& args, std::string& text) {
  if (!ParseVersion(args[0], instrument.config().inputsCtrlVersion)) {
    return Fail(text, "a version such as 1.34 or 0x0122");
  }
  return true;
}

// TimingNamed maps an option name without its dashes to its member of InstrumentTiming, for
// example reboot-ms to rebootMs; an unknown name gives nullptr and the line fails before anything
// is written.
bool OnTiming(Instrument& instrument, const Words& args, std::string& text) {
  std::uint32_t InstrumentTiming::*field = TimingNamed(args[0]);
  std::uint64_t ms = 0;
  if (field == nullptr || !ParseNumber(args[1], MAX_TIMING_MS, ms)) {
    return Fail(text, "timing NAME MS, NAME a timing option without its dashes (reboot-ms)");
  }
  instrument.config().timing.*field = static_cast<std::uint32_t>(ms);
  return true;
}

// Sets the same field as 'timing latency-ms MS'.
bool OnLatency(Instrument& instrument, const Words& args, std::string& text) {
  std::uint64_t ms = 0;
  if (!ParseNumber(args[0], MAX_TIMING_MS, ms)) return Fail(text, "latency-ms MS");
  instrument.config().timing.requestLatencyMs = static_cast<std::uint32_t>(ms);
  return true;
}

// Builds one report line of the form 'NAME: LINK, app V, ictrl V, hw N, uid HEX, relays HH'; the
// exchange rate, monitoring, command mode and latency are appended only when set.
bool OnStatus(Instrument& instrument, const Words&, std::string& text) {
  const InstrumentConfig& c = instrument.config();
  text = c.name + ": " + LinkText(instrument.linkState());
  text += ", app " + device::FormatVersionNumber(c.generalAppVersion) + ", ictrl " +
          device::FormatVersionNumber(c.inputsCtrlVersion) + ", hw " + std::to_string(c.hwVersion);
  text += ", uid " + HexText(c.uid.data(), c.uid.size());
  const std::uint8_t relays = instrument.relayState();
  text += ", relays " + HexText(&relays, 1);
  if (instrument.extRate() != 0) text += ", exchange at " + std::to_string(instrument.extRate());
  if (instrument.monitoring()) text += ", monitoring";
  if (instrument.ictrlCommandMode()) text += ", ictrl command mode";
  if (c.timing.requestLatencyMs != 0) {
    text += ", latency " + std::to_string(c.timing.requestLatencyMs) + " ms";
  }
  return true;
}

// Names shared by the table and ExecuteControlLine; their rows have no handler, so they show in
// the help but are matched before the table is searched.
constexpr const char* kHelpLine = "help";
constexpr const char* kQuitLine = "quit";

// Order here is the order of the help; rows without .run are help entries only, and the lookup in
// ExecuteControlLine skips them.
const ControlLine kControlLines[] = {
    {.name = "unplug",
     .help = "remove the instrument: its socket and TCP port go, the client is dropped",
     .run = OnUnplug},
    {.name = "plug", .help = "bring it back (also after a reboot that never ended)", .run = OnPlug},
    {.name = "reboot", .help = "restart it: gone for the reboot time, then back", .run = OnReboot},
    {.name = "uid",
     .arguments = "HEX",
     .help = "give it another UID (24 hex digits)",
     .minArgs = 1,
     .maxArgs = kAnyNumber,
     .run = OnUid},
    {.name = "fault",
     .arguments = "KIND [TARGET] [COUNT]",
     .help = "add a fault, as --fault",
     .minArgs = 1,
     .maxArgs = 3,
     .run = OnFault},
    {.name = "clear", .help = "remove every fault", .run = OnClear},
    {.name = "noreturn",
     .arguments = "on|off",
     .help = "whether it comes back after a reboot",
     .minArgs = 1,
     .maxArgs = 1,
     .run = OnNoReturn},
    {.name = "app-version",
     .arguments = "V",
     .help = "set the general application version",
     .minArgs = 1,
     .maxArgs = 1,
     .run = OnAppVersion},
    {.name = "ictrl-version",
     .arguments = "V",
     .help = "set the inputs-controller application version",
     .minArgs = 1,
     .maxArgs = 1,
     .run = OnIctrlVersion},
    {.name = "timing",
     .arguments = "NAME MS",
     .help = "set one of its times; NAME is a timing option without its dashes:\n"
             "'timing reboot-ms 5000' makes it slow to restart",
     .minArgs = 2,
     .maxArgs = 2,
     .run = OnTiming},
    {.name = "latency-ms",
     .arguments = "MS",
     .help = "make every request this much slower, as --latency-ms",
     .minArgs = 1,
     .maxArgs = 1,
     .run = OnLatency},
    {.name = "status", .help = "show link, versions, UID and modes", .run = OnStatus},
    {.name = kHelpLine, .help = "list the control lines"},
    {.name = kQuitLine, .help = "remove the sockets and end"},
};

// Splits on any run of whitespace, so no word is empty and a blank line gives no words.
Words Split(const std::string& line) {
  std::istringstream in(line);
  Words words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// Each entry's left column is the name plus its argument pattern, laid out by AddHelpEntry.
std::string ControlLinesHelp() {
  std::string text =
      "Control lines on standard input, one command each. A line may start with @N (instrument\n"
      "index or name) or @all; without it the line is for instrument 0.\n";
  for (const ControlLine& line : kControlLines) {
    std::string left = line.name;
    if (*line.arguments != '\0') left += std::string(" ") + line.arguments;
    AddHelpEntry(text, left, line.help);
  }
  return text;
}

std::string ExecuteControlLine(const std::vector<std::unique_ptr<Instrument>>& instruments,
                               const std::string& line, bool& quit) {
  Words words = Split(line);
  // words[0][0] is safe because Split never yields an empty word; a first word starting with #
  // makes the whole line a comment, answered with nothing.
  if (words.empty() || words[0][0] == '#') return "";
  std::vector<Instrument*> targets;
  // The selector matches instrument i when it is 'all', a number equal to i (read by ParseNumber,
  // so 0x hex and leading-0 octal work too), or i's name. Each instrument is added at most once;
  // with the default names, '@sim1 status' targets instrument 1.
  if (words[0][0] == '@') {
    const std::string selector = words[0].substr(1);
    words.erase(words.begin());
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      std::uint64_t index = 0;
      const bool byIndex = ParseNumber(selector, instruments.size(), index) && index == i;
      if (selector == "all" || byIndex || selector == instruments[i]->config().name) {
        targets.push_back(instruments[i].get());
      }
    }
    if (targets.empty()) return "error: no instrument " + selector;
    // An @ word with no command after it is refused rather than treated as an empty line.
    if (words.empty()) return "error: a command must follow " + selector;
  } else if (!instruments.empty()) {
    targets.push_back(instruments[0].get());
  }
  const std::string& command = words[0];
  const Words args(words.begin() + 1, words.end());

  // exit is taken as quit, though only quit appears in the table and the help.
  if (command == kQuitLine || command == "exit") {
    quit = true;
    return "bye";
  }
  if (command == kHelpLine) return ControlLinesHelp();
  const ControlLine* known = nullptr;
  // Only rows with a handler can match, so help and quit never get here as commands to run.
  for (const ControlLine& row : kControlLines) {
    if (command == row.name && row.run != nullptr) known = &row;
  }
  // A wrong number of words is reported as an unknown line, quoting the whole line as typed.
  if (known == nullptr || args.size() < known->minArgs || args.size() > known->maxArgs) {
    return "error: unknown control line '" + line + "' (try: help)";
  }
  std::string answer;
  // Runs on each target in order and stops at the first failure; targets before it keep the
  // change. Reports from several targets are joined by newlines, and when no target reports
  // anything the answer is ok.
  for (Instrument* instrument : targets) {
    std::string text;
    if (!known->run(*instrument, args, text)) return "error: " + text;
    if (text.empty()) continue;
    if (!answer.empty()) answer += "\n";
    answer += text;
  }
  return answer.empty() ? "ok" : answer;
}

}  // namespace sim
