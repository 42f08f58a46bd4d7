// veltra: the command line of the Veltra application updater. On Windows it talks to the
// instrument's kernel driver; on Linux to the instruments veltra-sim serves; with --simulate
// to one simulated instrument inside the program.
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "platform/clock.h"
#include "sim/sim_driver.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include "platform/win32/win32_driver.h"
#else
#include <unistd.h>

#include <climits>

#include "platform/socket/socket_driver.h"
#endif

namespace {

volatile std::sig_atomic_t interruptRequested = 0;

bool Interrupted() {
  return interruptRequested != 0;
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  interruptRequested = 1;
  return TRUE;
}

std::string ProgramPath() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, length < sizeof path ? length : 0);
}
#else
void OnInterrupt(int) {
  interruptRequested = 1;
}

std::string ProgramPath() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  platform::SystemClock clock;
#ifdef _WIN32
  platform::win32::Win32Driver attachedDriver;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  const bool terminal = _isatty(_fileno(stdout)) != 0;
#else
  platform::socket::SocketDriver attachedDriver;
  // A Ctrl+C ends the burn at its next step; the procedure in progress finishes its exchange,
  // so the instruments are never left in a command mode.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const bool terminal = isatty(STDOUT_FILENO) != 0;
#endif
  // The training instrument runs on the real clock, so its waits are real ones.
  std::optional<sim::SimDriver> simDriver;
  if (cli::AsksForSimulation(argc, argv)) {
    simDriver.emplace(clock);
    (void)simDriver->Add();
  }
  platform::Driver* driver =
      simDriver ? static_cast<platform::Driver*>(&*simDriver) : &attachedDriver;
  cli::Environment environment{.driver = driver,
                               .clock = &clock,
                               .terminal = terminal,
                               .programPath = ProgramPath(),
                               .interrupted = Interrupted};
  return cli::Run(argc, argv, environment);
}
