// `veltra burn --all` on 1, 2, 4, 8 and 16 instruments served by veltra-sim's daemon, with the
// simulator's own timing: each instrument is burnt over a driver of its own, side by side. The
// fixed waits of the procedures dominate a burn, so the goal is 16 instruments in at most 1.3
// times one instrument's time, measured in the same run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/clock.h"
#include "platform/socket/socket_driver.h"
#include "sim/daemon.h"
#include "testing/fixtures/sim_daemon.h"
#include "tools/sample_package.h"

namespace {

constexpr double kGoal = 1.3;

// Serves `count` instruments until it goes out of scope.
class Served {
 public:
  Served(const std::string& directory, std::size_t count) {
    sim::DaemonOptions options;
    options.quiet = true;
    options.count = count;
    options.directory = directory;
    std::string error;
    ok_ = sim_.Start(options, error);
    if (!ok_) std::fprintf(stderr, "cannot start the simulator: %s\n", error.c_str());
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  testing::fixtures::SimDaemon sim_;
  bool ok_ = false;
};

// Seconds for one `veltra burn --all` of the package on `count` fresh instruments; negative
// when the burn did not succeed.
double BurnAll(const std::string& root, const std::string& package, std::size_t count) {
  const std::string directory = root + "/devices-" + std::to_string(count);
  Served served(directory, count);
  if (!served.ok()) return -1;
  platform::socket::SocketDriver listing(directory);
  platform::SystemClock clock;
  std::FILE* sink = std::fopen("/dev/null", "w");
  cli::Environment environment{
      .driver = &listing, .clock = &clock, .out = sink, .err = sink, .newDriver = [directory] {
        return std::make_unique<platform::socket::SocketDriver>(directory);
      }};
  const char* argv[] = {"veltra", "burn", package.c_str(), "--all"};
  const auto start = std::chrono::steady_clock::now();
  const int exit = cli::Run(4, argv, environment);
  const auto end = std::chrono::steady_clock::now();
  std::fclose(sink);
  if (exit != cli::EXIT_OK) return -1;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/veltra-parallel-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  const std::string package = root + "/UpdateAppImg.bin";
  const std::vector<std::uint8_t> bytes = tools::BuildSamplePackage();
  std::ofstream(package, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  std::printf("veltra burn --all of the sample package, instruments side by side\n");
  const double one = BurnAll(root, package, 1);
  int result = one > 0 ? 0 : 1;
  std::printf("%2d instrument:  %.2f s\n", 1, one);
  for (const std::size_t count : {2u, 4u, 8u, 16u}) {
    const double seconds = BurnAll(root, package, count);
    if (seconds < 0) result = 1;
    const double ratio = seconds / one;
    std::printf("%2zu instruments: %.2f s, %.2f times one", count, seconds, ratio);
    if (count == 16) {
      std::printf(" (goal: at most %.1f: %s)", kGoal, ratio <= kGoal ? "met" : "missed");
      if (ratio > kGoal) result = 1;
    }
    std::printf("\n");
  }
  std::filesystem::remove_all(root);
  return result;
}
