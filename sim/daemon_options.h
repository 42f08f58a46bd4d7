#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/instrument.h"

namespace CLI {
class App;
}

// veltra-sim's command line: the options, their help, and the parsers that the control lines
// share with them.
namespace sim {

struct DaemonOptions {
  std::size_t count = 1;
  // Instrument i is named <baseName><i> and served as <directory>/<baseName><i>.sock.
  std::string baseName = "sim";
  // Empty: the endpoint's own directory.
  std::string directory;
  // Serve the Unix sockets of the endpoint.
  bool unixSockets = true;
  // Serve instrument i on TCP port tcpPort + i of the loopback interface as well; with port 0
  // the system chooses a port for each.
  bool tcp = false;
  std::uint16_t tcpPort = 0;
  // Identity and timing of every instrument; instrument i gets i added to the last UID byte.
  InstrumentConfig instrument;
  std::vector<FaultRule> faults;
  bool neverReturn = false;
  bool quiet = false;
  // Control lines carried out in order once the instruments exist and before they are served:
  // what one instrument does differently from the others ("@1 fault refuse burn").
  std::vector<std::string> controlLines;
};

// Adds veltra-sim's options to a command line, and HelpText as its help.
void AddDaemonOptions(CLI::App& app);
// Takes the options of a command line that `app` has read. False, with `error` naming the
// option, when one cannot be meant.
[[nodiscard]] bool TakeDaemonOptions(const CLI::App& app, DaemonOptions& options,
                                     std::string& error);

enum class ParseResult { Run, Help, Error };

// Reads veltra-sim's options from a whole command line: AddDaemonOptions, then TakeDaemonOptions.
[[nodiscard]] ParseResult ParseOptions(int argc, const char* const* argv, DaemonOptions& options,
                                       std::string& error);
// The text of --help: every option and every control line.
[[nodiscard]] std::string HelpText();
// Appends one entry of a help list: the left column, then the help, whose further lines (after
// a '\n') go below its first, indented.
void AddHelpEntry(std::string& text, const std::string& left, const std::string& help);

// Parses a whole number no larger than `max`: decimal, 0x hex or 0 octal, without a sign.
[[nodiscard]] bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value);
// Parses "1.34" (major.two-digit minor) or a number such as 0x0122 or 290.
[[nodiscard]] bool ParseVersion(const std::string& text, std::uint16_t& version);
// Parses 24 hex digits, spaces and dots ignored.
[[nodiscard]] bool ParseUid(const std::string& text, Uid& uid);
// Parses KIND[:TARGET[:COUNT]]: KIND refuse|busy|short|garbage|drop|silent, TARGET all,
// identify or the hex bytes a command starts with, COUNT how many requests it hits.
[[nodiscard]] bool ParseFault(const std::string& text, FaultRule& rule);

// The timing option of that name without its dashes ("reboot-ms"), or nullptr.
[[nodiscard]] std::uint32_t InstrumentTiming::*TimingNamed(const std::string& name);

// The largest time an option or a control line takes, in milliseconds: an hour.
constexpr std::uint64_t MAX_TIMING_MS = 3600000;

}  // namespace sim
