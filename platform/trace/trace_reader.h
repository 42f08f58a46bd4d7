#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  // Control: why it failed; Unknown for a failure recorded without a reason, None on success.
  RequestFailure why = RequestFailure::None;
};

struct Trace {
  TraceOrigin origin = {};
  int format = 0;
  std::vector<Event> events = {};
};

// The longest line a trace may have, without its line end. The recorder's longest lines, control
// requests with their bytes in hex, stay far below it; a longer line is refused rather than read,
// so a file that is no trace (or one with a damaged line end) never fills memory.
constexpr std::size_t MAX_TRACE_LINE_BYTES = std::size_t{1} << 20;
constexpr const char* MAX_TRACE_LINE_TEXT = "1 MiB";

// Reads a trace one line at a time, from a file or from text in memory. Only the line at hand is
// held, so a trace of any size costs the same small memory. Blank lines are allowed, the first
// line must be the trace's own, and a format newer than this reader's is refused.
//
//   TraceReader reader;
//   if (!reader.Open(path, error)) ...
//   Event event;
//   while (reader.Next(event, error)) ...;
//   if (!error.empty()) ...  // a line that is no call of the driver port
class TraceReader {
 public:
  TraceReader() = default;
  ~TraceReader();
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  // Opens the trace file at `path` and reads its first line. False, with `error` for people, when
  // the path is no readable file or the file does not begin as a trace. Only a regular file
  // opens, so that a named pipe never blocks the reader.
  [[nodiscard]] bool Open(const std::string& path, std::string& error);
  // The same for a trace in memory; `text` must outlive the reader.
  [[nodiscard]] bool Start(std::string_view text, std::string& error);

  // The next call of the driver port. False at the end of the trace, with `error` empty, or at a
  // line that cannot be read, with `error` naming the line and what is wrong with it; every
  // later call then gives the same.
  [[nodiscard]] bool Next(Event& event, std::string& error);

  [[nodiscard]] const TraceOrigin& origin() const { return origin_; }
  [[nodiscard]] int format() const { return format_; }

 private:
  enum class Line { Read, End, Fault };
  // The next non-blank line, without its line end, in `lineView_`.
  Line NextLine(std::string& error);
  bool ReadHeader(std::string& error);
  bool Fail(std::string& error, const std::string& what);
  // Fails with `what` said of the line just read.
  bool FailAtLine(std::string& error, const std::string& what);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string_view text_;
  std::size_t textAt_ = 0;
  std::vector<char> buffer_;
  std::size_t bufferAt_ = 0;
  std::size_t bufferEnd_ = 0;
  bool fileEnded_ = false;
  std::string line_;
  std::string_view lineView_;
  std::size_t lineNumber_ = 0;
  std::string fault_;
  TraceOrigin origin_;
  int format_ = 0;
};

// Parses a whole trace held in memory. On failure `error` names the line and what is wrong with
// it, and `trace` holds the events before that line.
[[nodiscard]] bool ParseTrace(std::string_view text, Trace& trace, std::string& error);
// Reads the trace file at `path` into memory, every event of it: for tests and small traces.
// The programs read a trace event by event with TraceReader.
[[nodiscard]] bool ReadTraceFile(const std::string& path, Trace& trace, std::string& error);

// "07 02 1F": upper-case hex pairs separated by one blank, as the trace writes bytes.
[[nodiscard]] std::string HexText(const std::uint8_t* data, std::size_t length);
[[nodiscard]] inline std::string HexText(const std::vector<std::uint8_t>& bytes) {
  return HexText(bytes.data(), bytes.size());
}

}  // namespace platform::trace
