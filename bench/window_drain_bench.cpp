// How long the main window goes without handling its messages during an upload: the window burns
// a package with a general application of 16 MiB - 1 bytes (the largest its start command can
// announce) and the sample inputs controller image into a simulated instrument that takes 0, 1
// and 5 ms per request. Everything runs on the headless bench's virtual clock, so a run costs
// a few seconds whatever the latency, and the figures are exact.
//
// A stretch runs from the click that starts the upload (the window's loop handled messages
// right before it), from one DrainMessages to the next, and from the last to the upload's end;
// the longest of them is the figure, with the goal of at most 100 ms at each latency. Each
// stretch above the goal is named by the last line of the log at its two ends, which tells the
// step of the procedure it lies in.
//
//   veltra_window_drain_bench
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/main_dialog.h"
#include "firmware/package_builder.h"
#include "sim/firmware_image.h"
#include "sim/sim_driver.h"
#include "testing/headless/bench.h"
#include "tools/sample_package.h"

namespace {

constexpr std::uint32_t kImageSize = (1u << 24) - 1;
constexpr std::uint32_t kLatenciesMs[] = {0, 1, 5};
constexpr std::uint64_t kGoalMs = 100;

// The bench as the window's platform, writing down the time of every DrainMessages and the
// log's last line then.
class DrainRecorder final : public platform::Platform {
 public:
  explicit DrainRecorder(testing::headless::Bench& bench) : bench_(bench) {
    platform::SetHost(this);
  }
  ~DrainRecorder() override { platform::SetHost(&bench_); }
  DrainRecorder(const DrainRecorder&) = delete;
  DrainRecorder& operator=(const DrainRecorder&) = delete;

  int RunModal(platform::Dialog& dialog) override { return bench_.RunModal(dialog); }
  void MessageBox(platform::Dialog* owner, std::string_view text) override {
    bench_.MessageBox(owner, text);
  }
  bool IsKeyDown(unsigned vk) override { return bench_.IsKeyDown(vk); }
  bool OpenFileDialog(platform::Dialog* owner, const platform::FileDialogSpec& options,
                      std::string& path) override {
    return bench_.OpenFileDialog(owner, options, path);
  }
  void DrainMessages() override {
    if (onDrain) onDrain();
    bench_.DrainMessages();
  }
  platform::Clock& clock() override { return bench_.clock(); }
  std::string ProgramPath() override { return bench_.ProgramPath(); }
  platform::IconHandle LoadIcon(int resourceId) override { return bench_.LoadIcon(resourceId); }
  void IconSize(int& width, int& height) override { bench_.IconSize(width, height); }

  std::function<void()> onDrain;

 private:
  testing::headless::Bench& bench_;
};

// The last non-empty line of the log.
std::string LastLine(std::string_view log) {
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.remove_suffix(1);
  const std::size_t end = log.find_last_of('\n');
  return std::string(end == std::string_view::npos ? log : log.substr(end + 1));
}

// The log's last line while an image's pieces are sent.
bool IsImageData(std::string_view line) {
  return line == "Upload general app. image." || line == "Upload input controller app. image.";
}

// A point where the window handled its messages.
struct Mark {
  std::uint64_t atMs = 0;
  std::string logLine;
};

struct Stretch {
  std::uint64_t ms = 0;
  std::string from;
  std::string to;
};

struct Run {
  bool burnt = false;
  std::size_t drains = 0;
  std::uint64_t uploadMs = 0;
  Stretch longest;
  // The longest of the stretches that end at a drain between an image's pieces.
  std::uint64_t longestToPiece = 0;
  // The longest stretch between each pair of log lines, those above the goal only.
  std::map<std::pair<std::string, std::string>, std::uint64_t> over;
};

Run Upload(const std::filesystem::path& folder, std::uint32_t latencyMs) {
  testing::headless::Bench bench;
  DrainRecorder recorder(bench);
  bench.SetProgramPath((folder / "veltra-updater").string());
  sim::InstrumentConfig config;
  config.timing.requestLatencyMs = latencyMs;
  sim::SimDriver driver(bench.clock());
  sim::Instrument& instrument = driver.Add(config);
  app::MainDialog dialog(driver);
  // The window scans and loads the package lying beside the program, ticking both rows.
  Run run;
  if (!bench.Open(dialog)) return run;

  std::vector<Mark> marks;
  const auto mark = [&](std::string line) {
    marks.push_back({bench.clock().NowMs(), std::move(line)});
  };
  recorder.onDrain = [&] { mark(LastLine(dialog.logText)); };
  mark("the click on Upload App(s)");
  dialog.UploadImages();
  mark("the upload's end");
  recorder.onDrain = nullptr;
  bench.Destroy(dialog);

  run.burnt = instrument.config().generalAppVersion == tools::SAMPLE_GENERAL_APP_VERSION &&
              instrument.config().inputsCtrlVersion == tools::SAMPLE_INPUTS_CTRL_VERSION;
  run.drains = marks.size() - 2;
  run.uploadMs = marks.back().atMs - marks.front().atMs;
  for (std::size_t i = 1; i < marks.size(); ++i) {
    const Stretch stretch{marks[i].atMs - marks[i - 1].atMs, marks[i - 1].logLine,
                          marks[i].logLine};
    if (stretch.ms > run.longest.ms) run.longest = stretch;
    if (IsImageData(stretch.to) && stretch.ms > run.longestToPiece) {
      run.longestToPiece = stretch.ms;
    }
    if (stretch.ms > kGoalMs) {
      std::uint64_t& worst = run.over[{stretch.from, stretch.to}];
      if (stretch.ms > worst) worst = stretch.ms;
    }
  }
  return run;
}

bool WritePackage(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> generalApp =
      sim::BuildFirmwareImage(tools::SAMPLE_GENERAL_APP_VERSION, kImageSize, 1);
  const std::vector<std::uint8_t> inputsCtrl =
      sim::BuildFirmwareImage(tools::SAMPLE_INPUTS_CTRL_VERSION, tools::SAMPLE_INPUTS_CTRL_SIZE, 2);
  if (generalApp.empty() || inputsCtrl.empty()) return false;
  firmware::PackageBuilder package;
  package.Header("mIMF", tools::SAMPLE_REQUIRED_HW_VERSION)
      .Image("GC", tools::SAMPLE_GENERAL_APP_VERSION, generalApp)
      .Image("IC", tools::SAMPLE_INPUTS_CTRL_VERSION, inputsCtrl);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(package.bytes.data()),
             static_cast<std::streamsize>(package.bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("veltra-drain-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  if (!WritePackage(folder / tools::SAMPLE_PACKAGE_NAME)) {
    std::fprintf(stderr, "cannot write the package into %s\n", folder.string().c_str());
    return 1;
  }
  std::printf(
      "window upload of a %u-byte general application and a %u-byte inputs controller image, "
      "on the virtual clock\n",
      kImageSize, tools::SAMPLE_INPUTS_CTRL_SIZE);
  bool ran = true;
  for (const std::uint32_t latency : kLatenciesMs) {
    const auto start = std::chrono::steady_clock::now();
    const Run run = Upload(folder, latency);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ran = ran && run.burnt;
    std::printf(
        "%u ms per request: longest stretch without a drain %llu ms (goal: at most %llu ms: "
        "%s)\n",
        latency, static_cast<unsigned long long>(run.longest.ms),
        static_cast<unsigned long long>(kGoalMs), run.longest.ms <= kGoalMs ? "met" : "missed");
    const std::string betweenPieces =
        run.longestToPiece == 0
            ? "none between pieces"
            : "between pieces at most " + std::to_string(run.longestToPiece) + " ms apart";
    std::printf("    upload %.1f s on the clock, %zu drains (%s), %s, %.2f s to run\n",
                static_cast<double>(run.uploadMs) / 1000.0, run.drains, betweenPieces.c_str(),
                run.burnt ? "both images burnt" : "NOT BURNT", seconds);
    for (const auto& [ends, ms] : run.over) {
      std::printf("    %llu ms from \"%s\" to \"%s\"\n", static_cast<unsigned long long>(ms),
                  ends.first.c_str(), ends.second.c_str());
    }
  }
  std::filesystem::remove_all(folder);
  return ran ? 0 : 1;
}
