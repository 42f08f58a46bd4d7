// veltra-updater.exe: the updater's window on Windows, on the plain Win32 API and the
// instrument's kernel driver, or with --simulate one simulated instrument of its own.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "app/updater_app.h"
#include "platform/ui.h"
#include "platform/win32/win32_platform.h"
#include "startup/command_line.h"
#include "startup/instrument_source.h"

namespace {

// Before the Windows headers: their macros would rename the platform's MessageBox.
void ShowProblem(platform::Platform& windowing, const std::string& text) {
  windowing.MessageBox(nullptr, text);
}

constexpr unsigned kTraceFlushMs = 250;
startup::InstrumentSource* flushedSource = nullptr;

}  // namespace

// After the project's headers: the Windows macros would rewrite names they declare.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace {

// While the program waits for the user, what the trace holds reaches the file too: a thread
// timer, which every message loop of the thread dispatches, the modal dialogs' loops included.
void CALLBACK FlushTrace(HWND, UINT, UINT_PTR, DWORD) {
  if (flushedSource != nullptr) flushedSource->Flush();
}

std::string Narrow(const wchar_t* text, UINT codePage) {
  const int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(size) - 1);
  return narrow;
}

std::wstring Wide(const std::string& text, UINT codePage) {
  const int size = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size) - 1);
  return wide;
}

// The program's command line as Windows received it, each argument in UTF-8, so that the
// options read the same as on the other programs whatever the user's code page.
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; wide != nullptr && i < count; ++i) arguments.push_back(Narrow(wide[i], CP_UTF8));
  if (wide != nullptr) LocalFree(wide);
  return arguments;
}

// The trace file's name as the C library opens it: in the system's code page.
std::string SystemCodePagePath(const std::string& utf8) {
  return Narrow(Wide(utf8, CP_UTF8).c_str(), CP_ACP);
}

}  // namespace

// The program's start: its options, the Win32 windowing platform and the instruments (attached
// or the training one, recorded when asked), then the application object, which runs the main
// window and returns when it closes. A trace that cannot be written is said in a message box,
// before the window when the file cannot be created, after it when writing failed on the way,
// so that no box interrupts an upload.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  platform::win32::Win32Platform windowing(instance);
  platform::SetHost(&windowing);

  CLI::App options{
      "Updates the firmware of the Veltra measuring instrument, and offers the technician's "
      "service consoles.",
      "veltra-updater"};
  startup::InstrumentOptions instruments;
  startup::AddInstrumentOptions(options, instruments);
  const std::vector<std::string> arguments = Arguments();
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  // A window program has no console: the help, the version or a mistyped option is said in a
  // message box.
  const startup::Reading reading =
      startup::Read(options, static_cast<int>(argv.size()), argv.data());
  if (!reading.run) {
    MessageBoxW(nullptr, Wide(reading.text, CP_UTF8).c_str(),
                Wide(platform::kApplicationName, CP_UTF8).c_str(),
                MB_OK | (reading.mistake ? MB_ICONWARNING : MB_ICONINFORMATION));
    platform::SetHost(nullptr);
    return reading.exit;
  }
  if (!instruments.trace.empty()) instruments.trace = SystemCodePagePath(instruments.trace);

  // A training instrument runs on the window's own clock, so its waits are real ones.
  startup::AttachedDriver attached;
  startup::InstrumentSource source(attached, windowing.clock());
  std::string traceProblem;
  source.onProblem = [&traceProblem](const std::string& text) { traceProblem = text; };
  if (!source.Open(instruments, {.program = "veltra-updater.exe", .version = startup::Version()})) {
    ShowProblem(windowing, traceProblem);
    traceProblem.clear();
  }

  UINT_PTR flushTimer = 0;
  if (source.recording()) {
    flushedSource = &source;
    flushTimer = SetTimer(nullptr, 0, kTraceFlushMs, FlushTrace);
  }

  app::UpdaterApp application(source.driver(), {.training = source.training()});
  (void)application.InitInstance();
  if (flushTimer != 0) KillTimer(nullptr, flushTimer);
  flushedSource = nullptr;
  source.Finish();
  if (!traceProblem.empty()) ShowProblem(windowing, traceProblem);
  platform::SetHost(nullptr);
  return 0;
}
