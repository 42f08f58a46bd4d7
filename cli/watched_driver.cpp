/*
 * Passes each driver call through to the inner driver unchanged and adds an event for it to the
 * live view, timed in milliseconds since construction. Each method fills the event with the call's
 * arguments and outcome before adding it.
 */
#include "cli/watched_driver.h"

namespace cli {

using platform::trace::Event;
using platform::trace::EventKind;

// The time is an offset from startMs_, which the constructor takes, so the first call reads near
// 0.
Event WatchedDriver::Now(EventKind kind) const {
  Event event;
  event.kind = kind;
  event.atMs = clock_.NowMs() - startMs_;
  return event;
}

bool WatchedDriver::BeginEnumeration() {
  Event event = Now(EventKind::BeginEnumeration);
  event.ok = inner_.BeginEnumeration();
  view_.Add(event);
  return event.ok;
}

platform::EnumResult WatchedDriver::InterfacePath(std::uint32_t index, std::string& path) {
  Event event = Now(EventKind::InterfacePath);
  event.index = index;
  event.found = inner_.InterfacePath(index, path);
  if (event.found == platform::EnumResult::Found) event.path = path;
  view_.Add(event);
  return event.found;
}

void WatchedDriver::EndEnumeration() {
  inner_.EndEnumeration();
  view_.Add(Now(EventKind::EndEnumeration));
}

platform::DeviceHandle WatchedDriver::Open(const std::string& path) {
  Event event = Now(EventKind::Open);
  event.path = path;
  event.handle = inner_.Open(path);
  event.ok = event.handle != platform::kInvalidHandle;
  view_.Add(event);
  return event.handle;
}

bool WatchedDriver::Control(platform::DeviceHandle handle, std::uint32_t code,
                            const std::uint8_t* input, std::uint32_t inputLength,
                            std::uint8_t* output, std::uint32_t outputCapacity,
                            std::uint32_t& returned) {
  Event event = Now(EventKind::Control);
  event.handle = handle;
  event.code = code;
  if (input != nullptr) event.input.assign(input, input + inputLength);
  event.capacity = outputCapacity;
  event.ok = inner_.Control(handle, code, input, inputLength, output, outputCapacity, returned);
  if (!event.ok) event.why = inner_.LastFailure();
  event.returned = returned;
  // How long the inner call took. For example, atMs 120 and a clock now 135 ms past startMs_ give
  // 15.
  event.durationMs = clock_.NowMs() - startMs_ - event.atMs;
  // Only bytes within capacity are copied, so a backend claiming more never makes the copy read
  // past the buffer.
  if (output != nullptr && returned <= outputCapacity)
    event.output.assign(output, output + returned);
  view_.Add(event);
  return event.ok;
}

// Closing comes first, so the event is stamped after the close.
void WatchedDriver::Close(platform::DeviceHandle handle) {
  inner_.Close(handle);
  Event event = Now(EventKind::Close);
  event.handle = handle;
  view_.Add(event);
}

}  // namespace cli
