#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/updater_app.h"
#include "platform/trace/recorder.h"
#include "platform/ui.h"
#include "platform/win32/win32_driver.h"
#include "platform/win32/win32_platform.h"
#include "sim/sim_driver.h"

namespace {

// The trace file asked for: --trace FILE or --trace=FILE on the command line, else the
// VELTRA_TRACE environment variable; empty for none.
std::string TracePath(int argc, char** argv) {
  constexpr std::string_view kOption = "--trace";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == kOption && i + 1 < argc) return argv[i + 1];
    if (argument.substr(0, kOption.size() + 1) == "--trace=") {
      return std::string(argument.substr(kOption.size() + 1));
    }
  }
  const char* variable = std::getenv("VELTRA_TRACE");
  return variable != nullptr ? variable : "";
}

// Training mode: --simulate asks for one simulated instrument inside the program instead of the
// attached instruments.
bool Simulated(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--simulate") return true;
  }
  return false;
}

// Before the Windows headers: their macros would rename the platform's MessageBox.
void ShowProblem(platform::Platform& windowing, const std::string& text) {
  windowing.MessageBox(nullptr, text);
}

constexpr unsigned kTraceFlushMs = 250;
platform::trace::Recorder* flushedTrace = nullptr;

}  // namespace

// After the project's headers: the Windows macros would rewrite names they declare.
#include <windows.h>

namespace {

// While the program waits for the user, what the trace holds reaches the file too: a thread
// timer, which every message loop of the thread dispatches, the modal dialogs' loops included.
void CALLBACK FlushTrace(HWND, UINT, UINT_PTR, DWORD) {
  if (flushedTrace != nullptr) flushedTrace->Flush();
}

}  // namespace

// The program's start: the Win32 windowing platform and driver port (or the training
// instrument), then the application
// object, which runs the main window and returns when it closes. With a trace asked for, the
// driver port is recorded; a trace that cannot be written is said in a message box, before the
// window when the file cannot be created, after it when writing failed on the way, so that no
// box interrupts an upload.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  platform::win32::Win32Platform windowing(instance);
  platform::SetHost(&windowing);
  platform::win32::Win32Driver win32Driver;
  // The training instrument runs on the window's own clock, so its waits are real ones.
  std::optional<sim::SimDriver> simDriver;
  if (Simulated(__argc, __argv)) {
    simDriver.emplace(windowing.clock());
    (void)simDriver->Add();
  }
  platform::Driver& driver = simDriver ? static_cast<platform::Driver&>(*simDriver) : win32Driver;

  platform::trace::Recorder recorder(driver, windowing.clock());
  std::string traceProblem;
  recorder.onProblem = [&traceProblem](const std::string& text) { traceProblem = text; };
  const std::string tracePath = TracePath(__argc, __argv);
  if (!tracePath.empty() &&
      !recorder.Start(tracePath, {.program = "veltra-updater.exe", .version = VELTRA_VERSION})) {
    ShowProblem(windowing, traceProblem);
    traceProblem.clear();
  }

  UINT_PTR flushTimer = 0;
  if (recorder.recording()) {
    flushedTrace = &recorder;
    flushTimer = SetTimer(nullptr, 0, kTraceFlushMs, FlushTrace);
  }

  app::UpdaterApp application(recorder.recording() ? static_cast<platform::Driver&>(recorder)
                                                   : driver);
  (void)application.InitInstance();
  if (flushTimer != 0) KillTimer(nullptr, flushTimer);
  flushedTrace = nullptr;
  recorder.Finish();
  if (!traceProblem.empty()) ShowProblem(windowing, traceProblem);
  platform::SetHost(nullptr);
  return 0;
}
