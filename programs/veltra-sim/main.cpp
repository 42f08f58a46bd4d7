// veltra-sim: serves simulated instruments on the Linux instrument endpoint.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/clock.h"
#include "sim/daemon.h"
#include "sim/daemon_options.h"
#include "startup/command_line.h"

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the loop sees the byte and cleans up.
  [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

bool InstallStopSignals() {
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ::sigaction(SIGINT, &action, nullptr) == 0 &&
         ::sigaction(SIGTERM, &action, nullptr) == 0 &&
         ::sigaction(SIGHUP, &action, nullptr) == 0 && ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App command{"", "veltra-sim"};
  sim::AddDaemonOptions(command);
  const startup::Reading reading = startup::Read(command, argc, argv);
  if (!reading.run) {
    std::fputs(reading.text.c_str(), reading.mistake ? stderr : stdout);
    return reading.exit;
  }
  // A value or a control line that cannot be meant is a mistake in the command line, like an
  // unknown option: usage error, with where the help is.
  sim::DaemonOptions options;
  std::string error;
  platform::SystemClock clock;
  std::optional<sim::Daemon> daemon;
  if (sim::TakeDaemonOptions(command, options, error)) {
    daemon.emplace(clock, options, stdout);
    (void)daemon->SetUp(error);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "veltra-sim: %s. Run 'veltra-sim --help' to see what it takes.\n",
                 error.c_str());
    return startup::EXIT_USAGE;
  }
  if (!InstallStopSignals()) {
    std::fprintf(stderr, "veltra-sim: cannot set up its stop signals (%s); nothing is served\n",
                 std::strerror(errno));
    return 1;
  }
  if (!daemon->Serve(error)) {
    std::fprintf(stderr, "veltra-sim: %s\n", error.c_str());
    return 1;
  }
  for (std::size_t i = 0; i < daemon->size(); ++i) {
    if (!daemon->socketPath(i).empty()) {
      std::printf("serving %s\n", daemon->socketPath(i).c_str());
    }
    if (daemon->tcpPort(i) != 0) std::printf("serving tcp 127.0.0.1:%u\n", daemon->tcpPort(i));
  }
  std::fflush(stdout);
  return daemon->Run(STDIN_FILENO, stopPipe[0]);
}
