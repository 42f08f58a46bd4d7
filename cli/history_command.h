#pragma once

#include <string>

#include "cli/cli.h"
#include "cli/output.h"

namespace CLI {
class App;
}

namespace cli {

// Where veltra keeps its burn record, and what `veltra history` lists.
struct HistoryOptions {
  // --history URL, or VELTRA_HISTORY once resolved; empty for the station's default file.
  std::string url;
  bool off = false;  // --no-history: burn without a record
  // veltra history's filters and format.
  std::string device;
  std::string since;
  std::string outcome;
  bool csv = false;
};

// Adds the global options --history and --no-history, and the subcommand `history`.
void AddHistoryCommand(CLI::App& app, HistoryOptions& options);

// True when this build keeps a burn record; the Windows build has no store for it.
[[nodiscard]] bool KeepsBurnRecord();

// Once the command line is parsed: takes VELTRA_HISTORY when --history is not given. Returns
// EXIT_OK, or EXIT_USAGE after saying why on `output` (--history given to a build that keeps no
// record).
[[nodiscard]] int ResolveHistoryOptions(const CLI::App& app, HistoryOptions& options,
                                        Output& output);

// `veltra history`: the record's rows that match, newest first, for people, as JSON events or
// as CSV. Returns the exit code.
[[nodiscard]] int RunHistory(const HistoryOptions& options, bool json,
                             const Environment& environment);

}  // namespace cli
