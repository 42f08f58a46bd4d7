#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/trace/trace_reader.h"

namespace platform::trace {

// A driver port that answers from a recorded trace, strictly: every call must be the recorded
// one, in the recorded order, with the same enumeration index, path, handle, control code,
// input bytes and reply capacity. The first call that differs fails the replay: it and every
// call after it fail (no device found, opens refused, requests failed), and Difference() says
// which call it was, what was recorded and what was asked. So a recorded session, run again
// against its trace, is a test of the exact bytes the program sends.
//
//   auto reader = std::make_unique<platform::trace::TraceReader>();
//   ASSERT_TRUE(reader->Open(path, error)) << error;
//   platform::trace::Replayer replayer(std::move(reader), &bench.clock());
//   app::MainDialog dialog(replayer);
//   ... run the session ...
//   EXPECT_TRUE(replayer.Complete()) << replayer.Outcome();
//
// A trace file is read call by call as the calls come, so a replay holds one recorded call at a
// time whatever the trace's size. A line that cannot be read fails the replay at the call that
// would have come from it.
class Replayer final : public platform::Driver {
 public:
  // With a clock, each call first lets the clock catch up with the time the call was made at
  // (counted from the clock's time now), and a request that took time on the clock when it was
  // recorded takes as long again; the clock advances by its Sleep.
  explicit Replayer(std::unique_ptr<TraceReader> reader, platform::VirtualClock* clock = nullptr);
  // Replays a trace held in memory whole.
  explicit Replayer(Trace trace, platform::VirtualClock* clock = nullptr);

  // Called once with the text of the first difference, as it happens.
  std::function<void(const std::string&)> onDifference;

  // Every recorded call was asked, in order, none differed, and the whole trace could be read.
  // May read ahead in the trace.
  [[nodiscard]] bool Complete();
  // The first difference, "" while there is none.
  [[nodiscard]] const std::string& Difference() const { return difference_; }
  // "complete", the first difference, which recorded call was never asked, or which line of the
  // trace could not be read. Reads the rest of the trace to count its calls.
  [[nodiscard]] std::string Outcome();
  // How many calls were answered from the trace so far.
  [[nodiscard]] std::size_t answered() const { return next_; }

  // --- platform::Driver ---------------------------------------------------------------------
  [[nodiscard]] bool BeginEnumeration() override;
  [[nodiscard]] EnumResult InterfacePath(std::uint32_t index, std::string& path) override;
  void EndEnumeration() override;
  [[nodiscard]] DeviceHandle Open(const std::string& path) override;
  [[nodiscard]] bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                             std::uint32_t inputLength, std::uint8_t* output,
                             std::uint32_t outputCapacity, std::uint32_t& returned) override;
  // The recorded reason of a recorded failure (Unknown when the trace gives none, or when the
  // call differs from the trace).
  [[nodiscard]] RequestFailure LastFailure() const override { return lastFailure_; }
  void Close(DeviceHandle handle) override;

 private:
  // The recorded call that answers `asked`, or nullptr once the replay has failed.
  const Event* Answer(const Event& asked);
  // The recorded call that comes next, read from the trace when needed; nullptr at the end of
  // the trace or at a line that cannot be read (readError_ then says which).
  const Event* Upcoming();
  void CatchUp(std::uint64_t recordedMs);

  std::unique_ptr<TraceReader> reader_;  // a trace read call by call, or
  std::vector<Event> events_;            // one held whole
  Event upcoming_;
  bool haveUpcoming_ = false;
  std::string readError_;
  platform::VirtualClock* clock_;
  std::uint64_t baseMs_ = 0;
  std::size_t next_ = 0;
  std::string difference_;
  RequestFailure lastFailure_ = RequestFailure::None;
};

// One call in words, for people: "control 0x220018 on handle 256, input 03 04, capacity 4".
[[nodiscard]] std::string DescribeCall(const Event& call);

}  // namespace platform::trace
