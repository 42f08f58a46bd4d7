#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace cli {

// When the exchanges under way with instruments should be over, on the burn's clock, so that a
// further stop request can say how long the run still takes. Each burn under way holds a slot of
// its own, so burns side by side never overwrite each other's end; the run ends with the latest.
// Every operation is lock-free: a signal handler reads Latest().
class ExchangeEnds {
 public:
  // Burns beyond this many at once say nothing of their end; Latest() then tells the others'.
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kNoSlot = kSlots;

  // A free slot for a burn that begins, or kNoSlot.
  [[nodiscard]] std::size_t Take() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      bool free = false;
      if (taken_[i].compare_exchange_strong(free, true)) return i;
    }
    return kNoSlot;
  }
  // The burn in `slot` expects its exchange to be over at `endMs`.
  void Set(std::size_t slot, std::uint64_t endMs) {
    if (slot < kSlots) ends_[slot].store(endMs);
  }
  // The burn in `slot` is over.
  void Release(std::size_t slot) {
    if (slot >= kSlots) return;
    ends_[slot].store(0);
    taken_[slot].store(false);
  }
  // The latest end of the exchanges under way; 0 when none is.
  [[nodiscard]] std::uint64_t Latest() const {
    std::uint64_t latest = 0;
    for (const std::atomic<std::uint64_t>& end : ends_) {
      const std::uint64_t value = end.load();
      if (value > latest) latest = value;
    }
    return latest;
  }

 private:
  std::array<std::atomic<std::uint64_t>, kSlots> ends_{};
  std::array<std::atomic<bool>, kSlots> taken_{};
};

#ifndef _WIN32
// A signal handler reads it. (Windows' console handler runs on a thread of its own.)
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
#endif

}  // namespace cli
