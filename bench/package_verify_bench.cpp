// Checking a package's signature, as the window and veltra do when they read a package and again
// right before they send it: the sample package (goal: under 5 ms) and a 16 MiB package (goal:
// under 100 ms). Each run reads the package from memory, makes the signed bytes again from its
// images and verifies the signature with the trusted key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "firmware/package_builder.h"
#include "firmware/package_reader.h"
#include "firmware/package_signature.h"
#include "firmware/signing_keys.h"
#include "run_times.h"
#include "tools/sample_package.h"

namespace {

class NoRows final : public firmware::RowSink {
 public:
  int AddRow(int row, int, const firmware::ImageSlot&) override { return row; }
};

firmware::PrivateKey gKey;
std::vector<std::uint8_t> gSample;
std::vector<std::uint8_t> gLarge;

std::vector<std::uint8_t> Signed(std::vector<std::uint8_t> bytes) {
  firmware::Signature signature{};
  if (firmware::SignMessage(gKey, bytes, signature)) {
    firmware::AppendSignatureRecord(bytes, gKey.publicKey, signature);
  }
  return bytes;
}

void Verify(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  const std::vector<firmware::TrustedKey> keys{
      {.name = "bench.pub", .usable = true, .key = gKey.publicKey}};
  for (auto _ : state) {
    firmware::MemorySource source(bytes.data(), bytes.size());
    firmware::ImagePackage package;
    firmware::PackageSeal seal;
    NoRows rows;
    if (firmware::ReadPackage(source, package, rows, &seal) != nullptr ||
        !firmware::CheckTrust(package, seal, keys).trusted) {
      state.SkipWithError("package not accepted");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_VerifySamplePackage(benchmark::State& state) {
  Verify(state, gSample);
}
BENCHMARK(BM_VerifySamplePackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Verify16MiBPackage(benchmark::State& state) {
  Verify(state, gLarge);
}
BENCHMARK(BM_Verify16MiBPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!firmware::GenerateKey(gKey)) return 1;
  gSample = Signed(tools::BuildSamplePackage());
  // The largest images the start commands can announce: 16 MiB in all.
  gLarge = Signed(firmware::PackageBuilder()
                      .Header("mIMF", 3)
                      .Image("GC", 0x0123, firmware::MaxImageSize(firmware::SLOT_GENERAL_APP))
                      .Image("IC", 0x0103, firmware::MaxImageSize(firmware::SLOT_INPUTS_CTRL))
                      .bytes);
  benchmarks::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    const char* name;
    const char* what;
    double goalMs;
  } goals[] = {{"BM_VerifySamplePackage", "sample package", 5},
               {"BM_Verify16MiBPackage", "16 MiB package", 100}};
  for (const auto& goal : goals) {
    const benchmarks::RunTimes::Times* found = reporter.Find(goal.name);
    if (found == nullptr) continue;
    std::printf("%-16s %.2f ms (goal: under %.0f ms)\n", goal.what, found->slowest * 1000,
                goal.goalMs);
  }
  benchmark::Shutdown();
  return 0;
}
