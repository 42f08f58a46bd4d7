#pragma once

#include <string>

namespace CLI {
class App;
}

// What every program does before its own work: read its command line the way every program of
// the tool reads it, and choose where its instruments come from (instrument_source.h).
namespace startup {

// The tool's version, as --version says it and every trace records it.
[[nodiscard]] const char* Version();

// The options of every program that talks to instruments.
struct InstrumentOptions {
  // Training mode: one simulated instrument inside the program stands in for the attached ones.
  bool simulate = false;
  // Record the conversation with the instruments to this file; empty: to the file that
  // VELTRA_TRACE names, if it is set.
  std::string trace;
};

// Adds --simulate and --trace FILE to a program's command line.
void AddInstrumentOptions(CLI::App& app, InstrumentOptions& options);

// The exit code of a program whose command line cannot be taken.
constexpr int EXIT_USAGE = 2;

// What a command line came to: run the program, or end it at once with `exit` after showing
// `text`, which is the help or the version (for standard output), or the mistake (for standard
// error, or a message box where there is none).
struct Reading {
  bool run = true;
  int exit = 0;
  bool mistake = false;
  std::string text;
  // A mistake in one line without the program's name, and where the help lies, for programs
  // that also say it in another form (veltra's "error" event).
  std::string problem;
};

// Reads a program's command line, as every program reads it: --help shows the program's help
// (of the subcommand it follows, if any), --version says "<program> <version>", "--" ends the
// options so that what follows counts as plain arguments, and an unknown option, an option
// without its value or an argument the program does not take is a mistake (EXIT_USAGE). A
// mistake names what was not taken, and the help to read: that of the subcommand it was given
// to. A word where a subcommand belongs that names none is said as such, with the subcommands
// there are.
[[nodiscard]] Reading Read(CLI::App& app, int argc, const char* const* argv);

}  // namespace startup
