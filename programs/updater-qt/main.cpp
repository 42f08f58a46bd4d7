// veltra-updater: the updater's window on Linux. It talks to the instruments that veltra-sim
// (or anything speaking the instrument endpoint) serves, or with --simulate to one simulated
// instrument of its own, and runs the application object as the windowing library's start-up
// code would.
#include <CLI/CLI.hpp>
#include <QTimer>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  // Qt takes its own options (-platform, -style ...) out of the command line first.
  platform::qt::Application application(argc, argv);

  CLI::App options{
      "Updates the firmware of the Veltra measuring instrument, and offers the technician's "
      "service consoles.",
      "veltra-updater"};
  startup::InstrumentOptions instruments;
  startup::AddInstrumentOptions(options, instruments);
  const startup::Reading reading = startup::Read(options, argc, argv);
  if (!reading.run) {
    std::fputs(reading.text.c_str(), reading.mistake ? stderr : stdout);
    return reading.exit;
  }

  platform::SystemClock clock;
  platform::qt::QtPlatform platform(application, clock);
  platform::SetHost(&platform);

  // A training instrument runs on the program's own clock, so its waits are real ones. A trace
  // that cannot be written is said once on standard error; the program goes on.
  startup::AttachedDriver attached;
  startup::InstrumentSource source(attached, clock);
  source.onProblem = [](const std::string& text) {
    std::fprintf(stderr, "veltra-updater: %s\n", text.c_str());
  };
  (void)source.Open(instruments, {.program = "veltra-updater", .version = startup::Version()});
  if (!source.simulatedPath().empty()) {
    std::fprintf(stderr, "veltra-updater: training mode: simulated instrument %s\n",
                 source.simulatedPath().c_str());
  }

  // While the program waits for the user, what the trace holds reaches the file too.
  QTimer traceFlush;
  QObject::connect(&traceFlush, &QTimer::timeout, [&source] { source.Flush(); });
  if (source.recording()) traceFlush.start(kTraceFlushMs);

  app::UpdaterApp updater(source.driver());
  // InitInstance runs the main window and returns false: the program ends with the window.
  (void)updater.InitInstance();
  source.Finish();

  platform::SetHost(nullptr);
  return 0;
}
