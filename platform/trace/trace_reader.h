#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/driver.h"
#include "platform/trace/recorder.h"

// Reads a trace that the Recorder wrote (its format is described in recorder.h) back into the
// calls of the driver port, for the replayer and for people.
namespace platform::trace {

enum class EventKind { BeginEnumeration, InterfacePath, EndEnumeration, Open, Control, Close };

// One call of the driver port and what it answered. Only the fields of its kind are set.
struct Event {
  EventKind kind = EventKind::Control;
  std::size_t line = 0;          // its line in the trace file, from 1
  std::uint64_t atMs = 0;        // when it was made, in ms since the trace began
  std::uint64_t durationMs = 0;  // how long the clock ran during it (control requests)
  bool ok = false;               // BeginEnumeration, Open, Control: the outcome
  std::uint32_t index = 0;       // InterfacePath: the index asked
  EnumResult found = EnumResult::NoMoreItems;  // InterfacePath: the answer
  std::string path{};                          // InterfacePath (when found) and Open
  DeviceHandle handle = kInvalidHandle;        // Open (when ok), Control, Close
  std::uint32_t code = 0;                      // Control
  std::vector<std::uint8_t> input{};           // Control
  std::uint32_t capacity = 0;                  // Control: the reply capacity asked for
  std::uint32_t returned = 0;                  // Control: the count returned (0 on failure)
  std::vector<std::uint8_t> output{};          // Control: the reply bytes stored
};

struct Trace {
  TraceOrigin origin = {};
  int format = 0;
  std::vector<Event> events = {};
};

// Parses a whole trace. On failure `error` names the line and what is wrong with it, and
// `trace` holds the events before that line. Blank lines are allowed, the first line must be
// the trace's own, and a format newer than this reader's is refused.
[[nodiscard]] bool ParseTrace(std::string_view text, Trace& trace, std::string& error);
// Reads and parses the trace file at `path`.
[[nodiscard]] bool ReadTraceFile(const std::string& path, Trace& trace, std::string& error);

// "07 02 1F": upper-case hex pairs separated by one blank, as the trace writes bytes.
[[nodiscard]] std::string HexText(const std::uint8_t* data, std::size_t length);
[[nodiscard]] inline std::string HexText(const std::vector<std::uint8_t>& bytes) {
  return HexText(bytes.data(), bytes.size());
}

}  // namespace platform::trace
