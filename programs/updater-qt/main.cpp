// veltra-updater: the updater's window on Linux. It talks to the instruments that veltra-sim
// (or anything speaking the instrument endpoint) serves, or with --simulate to one simulated
// instrument of its own, and runs the application object as the windowing library's start-up
// code would.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "app/updater_app.h"
#include "platform/clock.h"
#include "platform/qt/application.h"
#include "platform/qt/qt_platform.h"
#include "platform/socket/socket_driver.h"
#include "platform/trace/recorder.h"
#include "platform/ui.h"
#include "sim/sim_driver.h"

namespace {

constexpr int kTraceFlushMs = 250;

}  // namespace

int main(int argc, char** argv) {
  platform::qt::Application application(argc, argv);
  platform::qt::Application::setApplicationVersion(VELTRA_VERSION);

  QCommandLineParser options;
  options.setApplicationDescription(
      "Updates the firmware of the Veltra measuring instrument, and offers the technician's "
      "service consoles.");
  options.addHelpOption();
  options.addVersionOption();
  const QCommandLineOption traceOption(
      "trace",
      "Record every exchange with the instrument in <file> (JSON lines), to send with a report "
      "of a problem. The environment variable VELTRA_TRACE does the same.",
      "file");
  options.addOption(traceOption);
  const QCommandLineOption simulateOption(
      "simulate",
      "Training mode: serve one simulated instrument inside the program instead of the "
      "attached instruments.");
  options.addOption(simulateOption);
  options.process(application);
  const QString traceFile = options.isSet(traceOption) ? options.value(traceOption)
                                                       : qEnvironmentVariable("VELTRA_TRACE");

  platform::SystemClock clock;
  platform::qt::QtPlatform platform(application, clock);
  platform::SetHost(&platform);

  platform::socket::SocketDriver socketDriver;
  // The training instrument runs on the program's own clock, so its waits are real ones.
  std::optional<sim::SimDriver> simDriver;
  if (options.isSet(simulateOption)) {
    simDriver.emplace(clock);
    const sim::Instrument& instrument = simDriver->Add();
    std::fprintf(stderr, "veltra-updater: training mode: simulated instrument %s\n",
                 sim::SimDriver::PathOf(instrument).c_str());
  }
  platform::Driver& driver = simDriver ? static_cast<platform::Driver&>(*simDriver) : socketDriver;
  // A trace that cannot be written is said once on standard error; the program goes on.
  platform::trace::Recorder recorder(driver, clock);
  recorder.onProblem = [](const std::string& text) {
    std::fprintf(stderr, "veltra-updater: %s\n", text.c_str());
  };
  if (!traceFile.isEmpty()) {
    static_cast<void>(recorder.Start(QFile::encodeName(traceFile).toStdString(),
                                     {.program = "veltra-updater", .version = VELTRA_VERSION}));
  }

  // While the program waits for the user, what the trace holds reaches the file too.
  QTimer traceFlush;
  QObject::connect(&traceFlush, &QTimer::timeout, [&recorder] { recorder.Flush(); });
  if (recorder.recording()) traceFlush.start(kTraceFlushMs);

  app::UpdaterApp updater(recorder.recording() ? static_cast<platform::Driver&>(recorder) : driver);
  // InitInstance runs the main window and returns false: the program ends with the window.
  (void)updater.InitInstance();
  recorder.Finish();

  platform::SetHost(nullptr);
  return 0;
}
