// A scan through the socket driver port past ten sockets that take connections and never answer
// them, sorted before one of veltra-sim's instruments: the window's scan (FindDevice) and
// `veltra list` (every instrument opened and identified in turn). Opened one at a time, each
// silent socket would cost the whole open limit of 1 s; the goal is under 1.5 s for the scan.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/instruments.h"
#include "device/device_link.h"
#include "platform/clock.h"
#include "platform/socket/socket_driver.h"
#include "run_times.h"
#include "sim/daemon.h"
#include "testing/fixtures/sim_daemon.h"

namespace {

constexpr int kSilentSockets = 10;
// Room for every connection the runs leave in the queues, which nobody takes.
constexpr int kSilentBacklog = 128;

struct Bench {
  std::string root;
  std::string directory;
  std::vector<int> silent;
  platform::SystemClock clock;
  testing::fixtures::SimDaemon sim;
};
Bench* bench = nullptr;

bool SetUp(Bench& b) {
  char pattern[] = "/tmp/veltra-scan-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  b.root = pattern;
  b.directory = b.root + "/devices";
  sim::DaemonOptions options;
  options.quiet = true;
  options.directory = b.directory;
  std::string error;
  if (!b.sim.Start(options, error)) {
    std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
    return false;
  }
  // "a*.sock" sorts before the simulator's "sim0.sock".
  for (int i = 0; i < kSilentSockets; ++i) {
    const std::string path = b.directory + "/a" + std::to_string(i) + ".sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kSilentBacklog) != 0) {
      std::perror(path.c_str());
      return false;
    }
    b.silent.push_back(fd);
  }
  return true;
}

void TearDown(Bench& b) {
  b.sim.Stop();
  for (int fd : b.silent) ::close(fd);
  std::filesystem::remove_all(b.root);
}

void FindDevicePastSilentSockets(benchmark::State& state) {
  platform::socket::SocketDriver driver(bench->directory);
  device::DeviceLink link(driver, bench->clock);
  for (auto _ : state) {
    if (!link.FindDevice()) {
      state.SkipWithError("no instrument found");
      break;
    }
    link.Close();
  }
}

void ListPastSilentSockets(benchmark::State& state) {
  platform::socket::SocketDriver driver(bench->directory);
  device::DeviceLink link(driver, bench->clock);
  for (auto _ : state) {
    const std::vector<cli::Instrument> listed = cli::ListInstruments(link);
    if (listed.size() != kSilentSockets + 1 || !listed.back().identified) {
      state.SkipWithError("the instrument was not listed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench b;
  bench = &b;
  if (!SetUp(b)) return 1;
  constexpr int kRepetitions = 3;
  benchmark::RegisterBenchmark("FindDevicePastSilentSockets", FindDevicePastSilentSockets)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("ListPastSilentSockets", ListPastSilentSockets)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(kRepetitions);
  benchmarks::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  TearDown(b);
  for (const auto& [name, times] : reporter.all()) {
    std::printf("%-28s slowest %.2f s past %d silent sockets (goal: under 1.5 s)\n", name.c_str(),
                times.slowest, kSilentSockets);
  }
  benchmark::Shutdown();
  return 0;
}
