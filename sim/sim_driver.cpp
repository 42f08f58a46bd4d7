/*
 * Lets the driver port reach simulated instruments by path and handle. Enumeration snapshots the
 * indexes of the instruments present at that moment. Open records a session holding the
 * instrument's index and its link generation at open time. Control rejects unknown or stale
 * handles, passes the request to the instrument and turns its Outcome into a RequestFailure. Close
 * forgets the session and tells the instrument only when the handle is still current.
 */
#include "sim/sim_driver.h"

namespace sim {

Instrument& SimDriver::Add(InstrumentConfig config) {
  instruments_.push_back(std::make_unique<Instrument>(clock_, std::move(config)));
  return *instruments_.back();
}

std::string SimDriver::PathOf(const Instrument& instrument) {
  return "sim/" + instrument.config().name;
}

bool SimDriver::BeginEnumeration() {
  snapshot_.clear();
  // Indexes are captured once, so InterfacePath walks a fixed list even if an instrument leaves
  // mid-enumeration.
  for (std::size_t i = 0; i < instruments_.size(); ++i) {
    if (instruments_[i]->IsPresent()) snapshot_.push_back(i);
  }
  return true;
}

platform::EnumResult SimDriver::InterfacePath(std::uint32_t index, std::string& path) {
  if (index >= snapshot_.size()) return platform::EnumResult::NoMoreItems;
  path = PathOf(*instruments_[snapshot_[index]]);
  return platform::EnumResult::Found;
}

void SimDriver::EndEnumeration() {
  snapshot_.clear();
}

// Only sessions on the current link generation count, so a handle left stale by a drop never
// blocks a new open.
bool SimDriver::Held(std::size_t index) const {
  for (const auto& [handle, session] : sessions_) {
    if (session.index == index && session.generation == instruments_[index]->linkGeneration()) {
      return true;
    }
  }
  return false;
}

platform::DeviceHandle SimDriver::Open(const std::string& path) {
  for (std::size_t i = 0; i < instruments_.size(); ++i) {
    Instrument& instrument = *instruments_[i];
    if (PathOf(instrument) != path) continue;
    // Opening is exclusive, like the real driver's: a second open fails while one is held.
    if (!instrument.IsPresent() || Held(i)) return platform::kInvalidHandle;
    // The instrument's own answer can still refuse or drop the open through a fault; no session is
    // recorded then.
    if (instrument.Open() != OpenAnswer::Opened) return platform::kInvalidHandle;
    const platform::DeviceHandle handle = nextHandle_++;
    sessions_[handle] = Session{i, instrument.linkGeneration()};
    return handle;
  }
  return platform::kInvalidHandle;
}

bool SimDriver::Control(platform::DeviceHandle handle, std::uint32_t code,
                        const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* output,
                        std::uint32_t outputCapacity, std::uint32_t& returned) {
  using platform::RequestFailure;
  returned = 0;
  lastFailure_ = RequestFailure::None;
  const auto fail = [this](RequestFailure why) {
    lastFailure_ = why;
    return false;
  };
  const auto it = sessions_.find(handle);
  if (it == sessions_.end()) return fail(RequestFailure::NotOpen);
  Instrument& instrument = *instruments_[it->second.index];
  // A slow instrument's latency passes on the caller's clock, so that a virtual clock shows it.
  if (const std::uint32_t latency = instrument.config().timing.requestLatencyMs; latency > 0) {
    // Presence and generation are checked after the sleep, so a drop during the latency fails the
    // request.
    clock_.Sleep(latency);
  }
  // A handle from before a drop of the link stays dead, even when the instrument is back.
  if (!instrument.IsPresent() || instrument.linkGeneration() != it->second.generation) {
    return fail(RequestFailure::Closed);
  }
  switch (instrument.Control(code, input, inputLength, output, outputCapacity, returned)) {
    case Outcome::Replied:
      return true;
    case Outcome::Silent:
      // The full driver timeout passes on the clock before failing, e.g. 5000 ms by default.
      clock_.Sleep(replyTimeoutMs);
      returned = 0;
      return fail(RequestFailure::Timeout);
    case Outcome::Failed:
      returned = 0;
      return fail(RequestFailure::Refused);
    case Outcome::Dropped:
      returned = 0;
      return fail(RequestFailure::Closed);
  }
  return fail(RequestFailure::Unknown);
}

void SimDriver::Close(platform::DeviceHandle handle) {
  const auto it = sessions_.find(handle);
  if (it == sessions_.end()) return;
  Instrument& instrument = *instruments_[it->second.index];
  // Read before erasing the session, since the iterator is gone afterwards; closing a stale handle
  // never triggers HostClosed's restart.
  const bool current = instrument.linkGeneration() == it->second.generation;
  sessions_.erase(it);
  if (current) instrument.HostClosed();
}

}  // namespace sim
