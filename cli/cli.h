#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cli/exchange_ends.h"
#include "platform/clock.h"
#include "platform/driver.h"

// veltra: the updater's command line, for service benches and production lines. It runs the same
// procedures with the same texts as the window.
namespace cli {

// What a run of veltra may rely on; README and --help list the same.
enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_BURN_FAILED = 1,  // with --all: any instrument failed
  EXIT_USAGE = 2,
  EXIT_NO_INSTRUMENT = 3,  // or the selector matches none, or a UID prefix matches several
  EXIT_PACKAGE_UNREADABLE = 4,
  EXIT_INCOMPATIBLE = 5,
  EXIT_NOTHING_TO_UPDATE = 6,
  EXIT_INTERRUPTED = 7,
  // Any other file that could not be read or written: an image file package build reads, the
  // package it writes, a trace to show.
  EXIT_FILE_ERROR = 8,
  // Every image was burnt or taken, and at least one burn could not be confirmed: the
  // instrument took the image but could not be read back afterwards.
  EXIT_UNCONFIRMED = 9,
  // Trusted keys exist, and no signature of the package verifies with one of them: nothing is
  // sent from it.
  EXIT_UNTRUSTED = 10,
  // A fault of veltra itself: something the program did not foresee went wrong (an exception
  // from a library). Neither the user's command line nor the instrument nor the package is to
  // blame; it is worth a report.
  EXIT_INTERNAL = 11,
};

// What the program hands to a run: the attached instruments' driver, the clock, where output goes
// and how it learns of an interrupt. Tests hand in their own.
struct Environment {
  platform::Driver* driver = nullptr;
  platform::Clock* clock = nullptr;
  // A write to it that fails ends a burn as an interrupt does.
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Draws progress lines in place: standard output is a terminal.
  bool terminal = false;
  // The terminal takes escape codes to clear a line; without them a line is covered with blanks.
  bool terminalEscapes = true;
  // The program file's own path; the default package lies beside it.
  std::string programPath;
  // True once the user or the system asked the run to stop: Ctrl+C, SIGTERM or SIGHUP; on Windows
  // also Ctrl+Break and a console that closes.
  bool (*interrupted)() = nullptr;
  // Where the burns keep, on `clock`, the time by which their exchange under way with an
  // instrument should be over, so that a second stop request can say how long the run still
  // takes. Lock-free, for a signal handler to read.
  ExchangeEnds* exchangeEnds = nullptr;
  // Makes another driver of the same kind as `driver`, so that `burn --all` burns instruments
  // side by side, each over its own driver on a thread of its own; empty: one after another.
  // The clock must then be one that several threads may sleep on.
  std::function<std::unique_ptr<platform::Driver>()> newDriver;
};

// Parses the command line and runs the command. Returns the exit code. The driver is the
// attached instruments'; with --simulate the run talks to a training instrument of its own
// instead, on the environment's clock, and with --trace (or VELTRA_TRACE) it records either.
[[nodiscard]] int Run(int argc, const char* const* argv, Environment& environment);

}  // namespace cli
