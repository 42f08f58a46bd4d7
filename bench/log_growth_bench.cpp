// A relay test left running for a day: every 300 ms a tick adds "Switch relay Ok\r\n" to the main
// window's log and shows the log, which by the evening holds 288,000 lines. The day runs on the
// headless bench and on the Qt window (offscreen), each tick timed, and the cost of a tick in
// the last minute prints as a ratio to the first minute; the aim is 1.2 or less.
//
//   veltra_log_growth_bench [HOURS]     (a day when no number of hours is given)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/main_dialog.h"
#include "resources/dialog_template.h"
#include "resources/resource_ids.h"
#include "testing/fake/fake_driver.h"
#include "testing/headless/bench.h"

#ifdef VELTRA_BENCH_QT
#include <QCoreApplication>

#include "platform/clock.h"
#include "platform/qt/application.h"
#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_platform.h"
#endif

namespace {

constexpr int kTickPeriodMs = 300;
constexpr int kTicksPerMinute = 60'000 / kTickPeriodMs;
constexpr int kMinutesPerHour = 60;
constexpr int kHoursPerDay = 24;
constexpr std::string_view kTickLine = "Switch relay Ok\r\n";
constexpr double kGoal = 1.2;

// The main window without its start-up scan and package: the log is all this run looks at.
class LogWindow final : public app::MainDialog {
 public:
  using app::MainDialog::MainDialog;
  bool OnInitDialog() override { return true; }
};

// The cost of a tick in each minute of the run, in microseconds: the ticks of a minute run in
// batches, timed each, and the fastest batch counts, since the other work of a shared machine
// only ever adds time. A short warm-up first lets the first paint and the caches settle.
template <class Tick>
std::vector<double> RunTicks(int minutes, Tick tick) {
  constexpr int kWarmUpTicks = 50;
  constexpr int kBatch = 20;
  constexpr int kBatchesPerMinute = kTicksPerMinute / kBatch;
  for (int i = 0; i < kWarmUpTicks; ++i) tick();
  std::vector<double> perTick;
  perTick.reserve(static_cast<std::size_t>(minutes));
  std::vector<double> batches(kBatchesPerMinute);
  for (int minute = 0; minute < minutes; ++minute) {
    for (double& batch : batches) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) tick();
      batch = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                  .count();
    }
    perTick.push_back(*std::min_element(batches.begin(), batches.end()) / kBatch);
  }
  return perTick;
}

double Report(const char* backend, const std::vector<double>& perTick) {
  const auto at = [&](int minute) {
    return perTick[std::min(static_cast<std::size_t>(minute), perTick.size() - 1)];
  };
  std::printf(
      "%-6s tick: first minute %.3f us, after 1 h %.3f us, after 8 h %.3f us, "
      "last minute %.3f us\n",
      backend, perTick.front(), at(kMinutesPerHour), at(8 * kMinutesPerHour), perTick.back());
  return perTick.back() / perTick.front();
}

std::vector<double> RunOnBench(int minutes) {
  testing::headless::Bench bench;
  testing::fake::FakeDriver driver{bench.clock()};
  LogWindow main(driver);
  (void)bench.Open(main);
  main.SetLog("Entered in ExICCmd mode\r\n");
  main.ShowLog();
  std::vector<double> perTick = RunTicks(minutes, [&] { main.Log(kTickLine); });
  bench.Destroy(main);
  return perTick;
}

#ifdef VELTRA_BENCH_QT
std::vector<double> RunOnQt(platform::qt::Application& application, int minutes) {
  platform::VirtualClock clock;
  platform::qt::QtPlatform qt(application, clock);
  platform::SetHost(&qt);
  std::vector<double> perTick;
  {
    testing::fake::FakeDriver driver{clock};
    LogWindow main(driver);
    platform::qt::DialogWindow window(main, *resources::FindDialogTemplate(resources::IDD_MAIN),
                                      nullptr, qt);
    main.Attach(&window);
    window.show();
    main.SetLog("Entered in ExICCmd mode\r\n");
    main.ShowLog();
    // Each tick returns to the event loop, which paints what changed.
    perTick = RunTicks(minutes, [&] {
      main.Log(kTickLine);
      QCoreApplication::processEvents();
    });
    main.Attach(nullptr);
  }
  platform::SetHost(nullptr);
  return perTick;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int hours = argc > 1 ? std::max(1, std::atoi(argv[1])) : kHoursPerDay;
  const int minutes = hours * kMinutesPerHour;
  std::printf("%d ticks of \"Switch relay Ok\" (%d h at one tick per %d ms)\n",
              minutes * kTicksPerMinute, hours, kTickPeriodMs);

  const double benchRatio = Report("bench", RunOnBench(minutes));
#ifdef VELTRA_BENCH_QT
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::qt::Application application(argc, argv);
  const double qtRatio = Report("qt", RunOnQt(application, minutes));
#endif

  std::printf("bench  last minute / first minute = %.2f (goal: %.1f or less)\n", benchRatio, kGoal);
#ifdef VELTRA_BENCH_QT
  std::printf("qt     last minute / first minute = %.2f (goal: %.1f or less)\n", qtRatio, kGoal);
#endif
  return 0;
}
