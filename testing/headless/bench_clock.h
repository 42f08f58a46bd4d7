#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace testing::headless {

// The virtual clock of the bench. Sleep is a wait of the tool and is recorded; idle time passed
// by the bench is not. Callbacks registered with At run when the clock reaches their time.
class BenchClock final : public platform::VirtualClock {
 public:
  void Sleep(std::uint32_t ms) override;
  void AdvanceTo(std::uint64_t ms);
  void At(std::uint64_t ms, std::function<void()> action);
  // Runs the callbacks whose time has come.
  void RunDue();
  // The time of the next callback, or UINT64_MAX.
  [[nodiscard]] std::uint64_t NextCallbackMs() const;
  [[nodiscard]] const std::vector<std::uint32_t>& sleeps() const { return sleeps_; }
  void ClearSleeps() { sleeps_.clear(); }

 private:
  struct Scheduled {
    std::uint64_t atMs;
    std::uint64_t order;
    std::function<void()> action;
  };
  std::vector<std::uint32_t> sleeps_;
  std::vector<Scheduled> scheduled_;
  std::uint64_t nextOrder_ = 0;
};

}  // namespace testing::headless
