// Reading a 16 MiB package, against reading the same file with plain read calls: the reader
// should cost no more than the reads it has to make.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/package_builder.h"
#include "firmware/package_reader.h"
#include "run_times.h"

namespace {

// 16 MiB, that is 16,777,216 bytes, the size both benchmarks read and report as bytes processed.
constexpr std::uint32_t kPackageSize = 16u << 20;
constexpr std::uint32_t kInputsCtrlImageSize = 60000;

// Returns each row number unchanged, so the reader's rows go nowhere and only the reading is
// timed.
class NoRows final : public firmware::RowSink {
 public:
  int AddRow(int row, int, const firmware::ImageSlot&) override { return row; }
};

// Set by WritePackage before any benchmark runs; both benchmarks read this file, and main removes
// it afterwards.
std::string gPath;

// A package of exactly 16 MiB: a general-application image and an inputs-controller image.
void WritePackage() {
  gPath = (std::filesystem::temp_directory_path() /
           ("veltra-package-read-bench-" + std::to_string(::getpid()) + ".bin"))
              .string();
  // Leaves room for three 8-byte headers, the package's and each image's, so the file is exactly
  // kPackageSize: 16,777,216 - 24 - 60,000 = 16,717,192 bytes.
  const std::uint32_t generalAppSize = kPackageSize - 3 * 8 - kInputsCtrlImageSize;
  firmware::PackageBuilder builder;
  builder.Header("mIMF", 3)
      .Image("GC", 0x0123, generalAppSize)
      .Image("IC", 0x0103, kInputsCtrlImageSize);
  std::ofstream(gPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(builder.bytes.data()),
             static_cast<std::streamsize>(builder.bytes.size()));
}

void BM_ReadPackage(benchmark::State& state) {
  for (auto _ : state) {
    // The file is opened afresh in each iteration, so opening counts in the time, as it does in
    // BM_PlainRead.
    std::unique_ptr<firmware::ByteSource> file = firmware::OpenPackageFile(gPath.c_str());
    firmware::ImagePackage package;
    NoRows rows;
    const char* result = firmware::ReadPackage(*file, package, rows);
    // Any error, or fewer or more than the two images written, marks the run as failed.
    if (result != nullptr || package.loadedCount != 2) state.SkipWithError("package not read");
    benchmark::DoNotOptimize(package.slots[0].data.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPackageSize));
}
// Wall time, so time spent waiting on the disk counts.
BENCHMARK(BM_ReadPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: one buffer of the file's size, filled by read calls.
void BM_PlainRead(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::open(gPath.c_str(), O_RDONLY);
    // Allocated per iteration to match the reader, which gets a new package each time.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPackageSize]);
    std::size_t done = 0;
    while (done < kPackageSize) {
      const ssize_t got = ::read(fd, buffer.get() + done, kPackageSize - done);
      // Stops on end of file or error; a short read just loops again.
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done != kPackageSize) state.SkipWithError("file not read");
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPackageSize));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before RunSpecifiedBenchmarks, since both benchmarks open gPath.
  WritePackage();
  benchmarks::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::filesystem::remove(gPath);
  // A ratio of zero or less is not printed.
  if (const double ratio = reporter.Ratio("BM_ReadPackage", "BM_PlainRead"); ratio > 0) {
    std::printf("package read / plain read: %.3f\n", ratio);
  }
  benchmark::Shutdown();
  return 0;
}
