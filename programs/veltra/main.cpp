// veltra: the command line of the Veltra application updater. On Windows it talks to the
// instrument's kernel driver; on Linux to the instruments veltra-sim serves; with --simulate
// to one simulated instrument inside the program.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "platform/clock.h"
#include "startup/instrument_source.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace {

// Set once the user or the system asked the run to stop. A burn looks at it between its steps,
// so the procedure under way finishes its exchange and never leaves the inputs controller in
// its command mode. Signal handlers and the console's handler thread may only touch it because
// it is lock-free.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

bool StopRequested() {
  return stopRequested.load();
}

// The program's clock: a training instrument runs on it too, so its waits are real ones. The
// burns keep on it the times by which their exchanges under way should be over, which a further
// stop request reads to say how long the run still takes.
platform::SystemClock systemClock;
cli::ExchangeEnds exchangeEnds;

// Said on a second (and every further) stop request: the exchange under way is not cut, and
// about how long it still takes.
constexpr char kCannotCut[] =
    "veltra: the exchange with the instrument cannot be cut off without harm (an image half "
    "sent or half burnt can leave the instrument unusable); ";
constexpr char kTakesAbout[] = "it still takes up to about ";
constexpr char kSeconds[] = " s, then the run ends";
constexpr char kAMoment[] = "the run ends as soon as the request under way is answered";

// Writes the text for a further stop request into `text` (at least 256 bytes) and returns its
// length. Only plain stores and the clock's reading: fit for a signal handler.
std::size_t CannotCutText(char* text, bool newLineFirst) {
  std::size_t length = 0;
  const auto append = [&](const char* part) {
    while (*part != '\0') text[length++] = *part++;
  };
  if (newLineFirst) append("\n");
  append(kCannotCut);
  const std::uint64_t ends = exchangeEnds.Latest();
  const std::uint64_t now = systemClock.NowMs();
  if (ends == 0) {
    append(kAMoment);
  } else {
    append(kTakesAbout);
    // Whole seconds, rounded up; one at the least, as the estimate may have run out already.
    std::uint64_t seconds = ends > now ? (ends - now + 999) / 1000 : 1;
    if (seconds == 0) seconds = 1;
    char digits[20];
    std::size_t count = 0;
    for (; seconds != 0 && count < sizeof digits; seconds /= 10) {
      digits[count++] = static_cast<char>('0' + seconds % 10);
    }
    while (count != 0) text[length++] = digits[--count];
    append(kSeconds);
  }
#ifdef _WIN32
  append("\r\n");
#else
  append("\n");
#endif
  return length;
}

#ifdef _WIN32
// Said at once, so that the user knows the stop was heard and why the program goes on a while.
constexpr char kStopAcknowledged[] =
    "\r\nveltra: stopping: the run ends once the exchange under way has finished\r\n";

// How long the handler of a closing console holds the process: Windows ends it when the handler
// returns, and about 5 s after the event in any case.
constexpr DWORD kCloseWaitMs = 4500;

// Set when the run is over, so that a closing console lets the process go.
HANDLE runFinished = nullptr;

void RequestStop() {
  DWORD written = 0;
  if (stopRequested.exchange(true)) {
    char text[256];
    const std::size_t length = CannotCutText(text, true);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
    return;
  }
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kStopAcknowledged, sizeof kStopAcknowledged - 1,
            &written, nullptr);
}

// Runs on a thread of its own that Windows starts for each console event.
BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: give the exchange under way the time there is. The
      // wait is on the run itself, not a pause of the tool's, so it is a plain system wait.
      RequestStop();
      if (runFinished != nullptr) WaitForSingleObject(runFinished, kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

void InstallStopHandlers() {
  runFinished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void RunFinished() {
  if (runFinished != nullptr) SetEvent(runFinished);
}

std::string ProgramPath() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, length < sizeof path ? length : 0);
}
#else
// The acknowledgement, with a line break first on a terminal, where it would otherwise follow
// the progress line or the echoed ^C.
constexpr char kStopAcknowledged[] =
    "\nveltra: stopping: the run ends once the exchange under way has finished\n";
const char* acknowledgement = kStopAcknowledged;
std::size_t acknowledgementLength = sizeof kStopAcknowledged - 1;

bool stderrIsTerminal = false;

extern "C" void OnStopSignal(int) {
  // Only async-signal-safe work here: atomics that are lock-free, the clock's reading
  // (clock_gettime), plain stores and write(2); errno belongs to the code the signal
  // interrupted.
  const int savedErrno = errno;
  if (stopRequested.exchange(true)) {
    char text[256];
    const std::size_t length = CannotCutText(text, stderrIsTerminal);
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, length);
  } else {
    [[maybe_unused]] const ssize_t n =
        ::write(STDERR_FILENO, acknowledgement, acknowledgementLength);
  }
  errno = savedErrno;
}

void InstallStopHandlers() {
  stderrIsTerminal = isatty(STDERR_FILENO) != 0;
  if (!stderrIsTerminal) {
    ++acknowledgement;
    --acknowledgementLength;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  // Writes to a terminal or a pipe resume after the handler instead of failing, so that a stop
  // is never taken for a broken output.
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop.sa_mask, number);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // Under nohup a closed terminal is meant to change nothing.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &stop, nullptr);
  }
  // A reader that goes away (`veltra --json burn | head`) makes writes fail instead of ending
  // the process mid-exchange; the run then stops as after Ctrl+C.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A caller that cannot afford to lose a stop during the start-up, before any handler can be
  // in place, starts veltra with these signals blocked; one that came meanwhile arrives now.
  sigprocmask(SIG_UNBLOCK, &stop.sa_mask, nullptr);
}

void RunFinished() {}

std::string ProgramPath() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: until the handlers are in place, a Ctrl+C or a closed terminal ends
  // the process at once.
  InstallStopHandlers();
  startup::AttachedDriver attached;
#ifdef _WIN32
  const bool terminal = _isatty(_fileno(stdout)) != 0;
  // A console draws the progress line with escape codes once it is told to take them; an older
  // one refuses, and the line is then covered with blanks instead.
  bool terminalEscapes = false;
  if (terminal) {
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    terminalEscapes = GetConsoleMode(console, &mode) != 0 &&
                      SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
#else
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  const bool terminalEscapes = true;
#endif
  cli::Environment environment{.driver = &attached,
                               .clock = &systemClock,
                               .terminal = terminal,
                               .terminalEscapes = terminalEscapes,
                               .programPath = ProgramPath(),
                               .interrupted = StopRequested,
                               .exchangeEnds = &exchangeEnds};
  // Attached instruments can be burnt side by side, each over a driver of its own.
  environment.newDriver = []() -> std::unique_ptr<platform::Driver> {
    return std::make_unique<startup::AttachedDriver>();
  };
  const int exit = cli::Run(argc, argv, environment);
  RunFinished();
  return exit;
}
