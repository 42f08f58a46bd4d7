#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchmarks {

// Prints the runs as the console reporter does, and keeps for every benchmark (by its function's
// name) the fastest and the slowest time per iteration, in seconds, whatever unit it shows. A
// ratio takes the fastest of each side, the least disturbed by the load of a shared machine; a
// bound takes the slowest.
class RunTimes : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double fastest = 0;
    double slowest = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, first] = times_.emplace(run.run_name.function_name, Times{seconds, seconds});
      if (first) continue;
      if (seconds < it->second.fastest) it->second.fastest = seconds;
      if (seconds > it->second.slowest) it->second.slowest = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The times of a benchmark; null when it did not run.
  [[nodiscard]] const Times* Find(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }
  [[nodiscard]] const std::map<std::string, Times>& all() const { return times_; }

  // The fastest time of `numerator` over the fastest of `denominator`; 0 when either is missing.
  [[nodiscard]] double Ratio(const std::string& numerator, const std::string& denominator) const {
    const Times* top = Find(numerator);
    const Times* bottom = Find(denominator);
    if (top == nullptr || bottom == nullptr || bottom->fastest <= 0) return 0;
    return top->fastest / bottom->fastest;
  }

 private:
  std::map<std::string, Times> times_;
};

}  // namespace benchmarks
