#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/instrument.h"

// veltra-sim's control lines: one command a line, for one instrument, several or all.
namespace sim {

// The help of every control line, as --help and the line "help" show it.
[[nodiscard]] std::string ControlLinesHelp();

// Carries out one control line on `instruments`. A line may start with @N (an index or a name)
// or @all; without it the line is for instrument 0. Returns the answer: "ok", "error: ...", a
// report, "bye" with `quit` set, or nothing for an empty line or a comment.
[[nodiscard]] std::string ExecuteControlLine(
    const std::vector<std::unique_ptr<Instrument>>& instruments, const std::string& line,
    bool& quit);

}  // namespace sim
