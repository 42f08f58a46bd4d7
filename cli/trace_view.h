#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/trace/trace_reader.h"

// A trace of the driver port decoded for people: one exchange a line, with the command's name
// and what its reply means, and long runs folded into one line.
//
//       0 ms  open sim/sim0 -> handle 256
//       0 ms  read versions -> general app. 1.34, hardware 3
//    1000 ms  general app. upload start, 70000 bytes -> OK
//    1000 ms  image pieces 1 to 136 of 137, 512 bytes each -> sent
//    1000 ms  image piece 137 of 137, 368 bytes -> busy
//    1050 ms  status poll (image check) -> busy, 2 times until 1100 ms
namespace cli {

struct TraceViewOptions {
  // Each line also shows the request's input and the reply as hex (image pieces excepted).
  bool showBytes = false;
};

[[nodiscard]] std::string DecodeTrace(const platform::trace::Trace& trace,
                                      const TraceViewOptions& options = {});

// Decodes calls as they happen, for `veltra burn -v`: a line is written once its exchange (or a
// run of like exchanges) is over.
class LiveTraceView {
 public:
  LiveTraceView(std::function<void(std::string_view)> write, const TraceViewOptions& options = {});
  ~LiveTraceView();
  LiveTraceView(const LiveTraceView&) = delete;
  LiveTraceView& operator=(const LiveTraceView&) = delete;
  void Add(const platform::trace::Event& event);
  // Writes the run still open.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the trace file at `path` line by line and hands its decoded text to `write`, piece by
// piece, holding no more of the trace than a line. The file is read twice: first to check every
// line and count the calls, then to decode it, so a trace with a faulty line writes nothing.
// False, with `error` for people, when it cannot be read.
[[nodiscard]] bool WriteDecodedTraceFile(const std::string& path,
                                         const std::function<void(std::string_view)>& write,
                                         std::string& error, const TraceViewOptions& options = {});

// The same into a string; `text` holds nothing when the trace cannot be read.
[[nodiscard]] bool DecodeTraceFile(const std::string& path, std::string& text, std::string& error,
                                   const TraceViewOptions& options = {});

}  // namespace cli
