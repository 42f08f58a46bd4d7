// veltra-updater: the updater's window on Linux. It talks to the instruments that veltra-sim
// (or anything speaking the instrument endpoint) serves, or with --simulate to one simulated
// instrument of its own, and runs the application object as the windowing library's start-up
// code would.
#include <CLI/CLI.hpp>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/updater_app.h"
#include "platform/clock.h"
#include "platform/qt/application.h"
#include "platform/qt/qt_platform.h"
#include "platform/ui.h"
#include "startup/command_line.h"
#include "startup/instrument_source.h"

namespace {

constexpr int kTraceFlushMs = 250;

// Reads the program's own options from a command line.
startup::Reading ReadOptions(int argc, const char* const* argv,
                             startup::InstrumentOptions& instruments) {
  CLI::App options{
      "Updates the firmware of the Veltra measuring instrument, and offers the technician's "
      "service consoles.",
      "veltra-updater"};
  options.footer(
      "The options of the windowing library, Qt, written with a single dash (-platform NAME, "
      "-style NAME ...), are taken as well.");
  startup::AddInstrumentOptions(options, instruments);
  return startup::Read(options, argc, argv);
}

// Whether the command line holds what may be one of the windowing library's own options: a word
// after a single dash (-platform, -style, -reverse) before "--". The program's own options have
// two dashes, or are -h.
bool MayHoldQtOptions(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (argv[i][0] == '-' && argv[i][1] != '-' && argv[i][1] != '\0' && argv[i][2] != '\0') {
      return true;
    }
  }
  return false;
}

void Say(const startup::Reading& reading) {
  std::fputs(reading.text.c_str(), reading.mistake ? stderr : stdout);
}

}  // namespace

// The help, the version and a mistake in the program's own options are said before the
// windowing library starts, so that they need no display. Only when the program is to run, or
// when the mistake may be an option of the windowing library, does the library start: it takes
// its own options out of the command line, and what is left is read again.
int main(int argc, char** argv) {
  {
    startup::InstrumentOptions unused;
    const startup::Reading first = ReadOptions(argc, argv, unused);
    if (!first.run && !(first.mistake && MayHoldQtOptions(argc, argv))) {
      Say(first);
      return first.exit;
    }
  }

  platform::qt::Application application(argc, argv);
  startup::InstrumentOptions instruments;
  const startup::Reading reading = ReadOptions(argc, argv, instruments);
  if (!reading.run) {
    Say(reading);
    return reading.exit;
  }

  platform::SystemClock clock;
  platform::qt::QtPlatform platform(application, clock);
  platform::SetHost(&platform);

  // A training instrument runs on the program's own clock, so its waits are real ones. A trace
  // that cannot be written is said on standard error and in a message box: before the window
  // when the file cannot be created, after it when writing failed on the way, so that no box
  // interrupts an upload. The program goes on without the trace.
  startup::AttachedDriver attached;
  startup::InstrumentSource source(attached, clock);
  std::string traceProblem;
  source.onProblem = [&traceProblem](const std::string& text) {
    std::fprintf(stderr, "veltra-updater: %s\n", text.c_str());
    traceProblem = text;
  };
  if (!source.Open(instruments, {.program = "veltra-updater", .version = startup::Version()})) {
    platform.MessageBox(nullptr, traceProblem);
    traceProblem.clear();
  }
  if (!source.simulatedPath().empty()) {
    std::fprintf(stderr, "veltra-updater: training mode: simulated instrument %s\n",
                 source.simulatedPath().c_str());
  }

  // While the program waits for the user, what the trace holds reaches the file too.
  QTimer traceFlush;
  QObject::connect(&traceFlush, &QTimer::timeout, [&source] { source.Flush(); });
  if (source.recording()) traceFlush.start(kTraceFlushMs);

  app::UpdaterApp updater(source.driver(), {.training = source.training()});
  // InitInstance runs the main window and returns false: the program ends with the window.
  (void)updater.InitInstance();
  traceFlush.stop();
  source.Finish();
  if (!traceProblem.empty()) platform.MessageBox(nullptr, traceProblem);

  platform::SetHost(nullptr);
  return 0;
}
