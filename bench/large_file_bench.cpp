// Package and trace files of any size are judged in under a second within 64 MiB. The files are
// sparse (a few bytes written, the rest a hole that reads as zeros), so they cost no disk:
// packages of 5 GiB whose records claim up to 4 GiB, and traces of 2 and 5 GiB whose lines never
// end, and a well-formed trace of 200000 calls, whose memory must not grow with it. Each
// check runs in a process of its own, `veltra` itself for the commands, and reports
// its wall time and the largest resident memory the kernel saw (getrusage's ru_maxrss).
//
//   build/bench/veltra_large_file_bench
//
// The package reader of the window and of `veltra burn` is measured the same way in a forked
// child, on the same 5 GiB package and on one of the largest images that can be sent, whose
// memory it must hold: 16 MiB - 1 and 64 KiB - 1 bytes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/package_builder.h"
#include "firmware/package_reader.h"

namespace {

constexpr double kGoalMs = 1000;
constexpr double kGoalMiB = 64;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr int kLongTraceCalls = 200000;

struct Measure {
  int exit = -1;
  double ms = 0;
  double maxRssMiB = 0;
};

// Waits for `child` and takes its time since `start` and its largest resident memory.
Measure Finish(pid_t child, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  Measure measure;
  if (::wait4(child, &status, 0, &usage) != child) return measure;
  measure.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  measure.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  measure.maxRssMiB = static_cast<double>(usage.ru_maxrss) / 1024;  // KiB on Linux
  return measure;
}

// Runs veltra with `args`, its output thrown away.
Measure RunVeltra(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = VELTRA_CLI;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return Finish(child, start);
}

// Runs `body` in a forked child. Its largest resident memory includes what the bench itself
// held at the fork, a few MiB.
Measure RunForked(const std::function<int()>& body) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  return Finish(child, start);
}

class NoRows final : public firmware::RowSink {
 public:
  int AddRow(int row, int, const firmware::ImageSlot&) override { return row; }
};

// The window's and burn's reading of a package; exits with the number of images read.
int ReadPackage(const std::string& path) {
  std::unique_ptr<firmware::ByteSource> file = firmware::OpenPackageFile(path.c_str());
  if (!file) return 100;
  firmware::ImagePackage package;
  NoRows rows;
  static_cast<void>(firmware::ReadPackage(*file, package, rows));
  return package.loadedCount;
}

std::string Write(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::uint64_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (size > bytes.size()) std::filesystem::resize_file(path, size);
  return path;
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("veltra-large-file-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const firmware::PackageBuilder header = firmware::PackageBuilder().Header("mIMF", 3);
  const std::string claims4GiB = Write((dir / "claims-4gib.bin").string(),
                                       firmware::PackageBuilder(header)
                                           .Image("GC", 0x0135, 100u)
                                           .RecordHeader("IC", 0x0103, 0xFFFFFFFF)
                                           .bytes,
                                       5 * kGiB);
  const std::string claims2GiB = Write(
      (dir / "claims-2gib.bin").string(),
      firmware::PackageBuilder(header).RecordHeader("GC", 0x0135, 0x7FFFFFFF).bytes, 5 * kGiB);
  const std::string zeros = Write((dir / "zeros.bin").string(), {}, 5 * kGiB);
  const std::string largest =
      Write((dir / "largest.bin").string(),
            firmware::PackageBuilder(header)
                .Image("GC", 0x0135, firmware::MaxImageSize(firmware::SLOT_GENERAL_APP))
                .Image("IC", 0x0103, firmware::MaxImageSize(firmware::SLOT_INPUTS_CTRL))
                .bytes,
            0);
  const std::string line = R"({"ev":"trace","format":1,"program":"p","version":"1"})"
                           "\n";
  const std::string trace2GiB =
      Write((dir / "trace-2gib.jsonl").string(), {line.begin(), line.end()}, 2 * kGiB);
  // A well-formed trace of a long session: its memory must not grow with it.
  const std::string longTrace = (dir / "long.jsonl").string();
  {
    std::ofstream file(longTrace, std::ios::binary);
    file << line;
    for (int i = 0; i < kLongTraceCalls; ++i) {
      file << R"({"ev":"ctl","t":)" << i * 50
           << R"(,"h":256,"code":"0x220018","in":"03 04","cap":4,"ok":true,"n":1,"out":")"
           << (i % 2 == 0 ? "A0" : "AA") << "\"}\n";
    }
  }

  // A check runs veltra with `args`, or else reads the package `read` in a forked child.
  struct Check {
    const char* name = "";
    std::vector<std::string> args = {};
    std::string read = "";
    int exit = 0;
    bool timed = true;  // its time counts towards the goal
  };
  const Check checks[] = {
      {.name = "package inspect, 5 GiB, a record of 4 GiB",
       .args = {"package", "inspect", claims4GiB}},
      {.name = "package inspect, 5 GiB, a record of 2 GiB",
       .args = {"package", "inspect", claims2GiB},
       .exit = 4},
      {.name = "package inspect, 5 GiB of zeros", .args = {"package", "inspect", zeros}, .exit = 4},
      {.name = "burn, 5 GiB, a record of 4 GiB",
       .args = {"--simulate", "burn", claims4GiB},
       .exit = 4},
      {.name = "burn, 5 GiB, a record of 2 GiB",
       .args = {"--simulate", "burn", claims2GiB},
       .exit = 4},
      {.name = "trace show, 5 GiB of zeros", .args = {"trace", "show", zeros}, .exit = 8},
      {.name = "trace show, 2 GiB, a line that never ends",
       .args = {"trace", "show", trace2GiB},
       .exit = 8},
      {.name = "trace show, 200000 calls (memory only)",
       .args = {"trace", "show", longTrace},
       .timed = false},
      {.name = "package read (window, burn), 5 GiB, a record of 4 GiB",
       .read = claims4GiB,
       .exit = 1},
      {.name = "package read (window, burn), the largest images", .read = largest, .exit = 2},
  };
  std::printf("%-58s %6s %10s %12s  %s\n", "check", "exit", "time [ms]", "max RSS [MiB]", "goal");
  bool allMet = true;
  for (const Check& check : checks) {
    const Measure m = !check.args.empty() ? RunVeltra(check.args)
                                          : RunForked([&] { return ReadPackage(check.read); });
    const bool met =
        m.exit == check.exit && (!check.timed || m.ms < kGoalMs) && m.maxRssMiB <= kGoalMiB;
    allMet = allMet && met;
    std::printf("%-58s %6d %10.1f %12.1f  %s\n", check.name, m.exit, m.ms, m.maxRssMiB,
                met ? "met" : "MISSED");
  }
  std::filesystem::remove_all(dir);
  std::printf(
      "goal: every check gives its verdict in under %.0f ms (but the one for memory only) within "
      "%.0f MiB: %s\n",
      kGoalMs, kGoalMiB, allMet ? "met" : "MISSED");
  return allMet ? 0 : 1;
}
