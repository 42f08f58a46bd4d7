/*
 * Runs scheduled callbacks in time order while moving a virtual clock forward. Sleep records its
 * length before advancing. AdvanceTo fires each callback due by the target, first moving the clock
 * to that callback's own time. Ties go by registration order.
 */
#include "testing/headless/bench_clock.h"

#include <algorithm>
#include <utility>

namespace testing::headless {

void BenchClock::Sleep(std::uint32_t ms) {
  sleeps_.push_back(ms);
  AdvanceTo(NowMs() + ms);
}

void BenchClock::AdvanceTo(std::uint64_t ms) {
  for (;;) {
    auto next = std::min_element(scheduled_.begin(), scheduled_.end(),
                                 [](const Scheduled& a, const Scheduled& b) {
                                   return a.atMs != b.atMs ? a.atMs < b.atMs : a.order < b.order;
                                 });
    if (next == scheduled_.end() || next->atMs > ms) break;
    if (next->atMs > NowMs()) Advance(next->atMs - NowMs());
    // The action is moved out and erased before it runs, so a callback that calls At cannot
    // invalidate next, and a callback it schedules within the target still runs here.
    std::function<void()> action = std::move(next->action);
    scheduled_.erase(next);
    action();
  }
  if (ms > NowMs()) Advance(ms - NowMs());
}

void BenchClock::At(std::uint64_t ms, std::function<void()> action) {
  scheduled_.push_back({ms, nextOrder_++, std::move(action)});
}

void BenchClock::RunDue() {
  AdvanceTo(NowMs());
}

std::uint64_t BenchClock::NextCallbackMs() const {
  std::uint64_t next = UINT64_MAX;
  for (const Scheduled& s : scheduled_) next = std::min(next, s.atMs);
  return next;
}

}  // namespace testing::headless
