#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/trace/recorder.h"
#include "sim/sim_driver.h"
#include "startup/command_line.h"

#ifdef _WIN32
#include "platform/win32/win32_driver.h"
#else
#include "platform/socket/socket_driver.h"
#endif

namespace startup {

// The driver of the instruments attached to this machine: the instrument's kernel driver on
// Windows, the sockets of the instrument endpoint on Linux.
#ifdef _WIN32
using AttachedDriver = platform::win32::Win32Driver;
#else
using AttachedDriver = platform::socket::SocketDriver;
#endif

// Where the attached instruments are looked for and what makes one appear there, in words for
// people: said when no instrument was found.
[[nodiscard]] std::string NoInstrumentAdvice();

// Where a program's instruments come from, chosen once at its start: the attached instruments,
// or in training mode one simulated instrument inside the program; either recorded to a trace
// when one is asked for.
class InstrumentSource {
 public:
  // `attached`: the attached instruments' driver. `clock`: the program's clock; a simulated
  // instrument runs on it, so that its waits are the program's own.
  InstrumentSource(platform::Driver& attached, platform::Clock& clock)
      : attached_(attached), clock_(clock) {}
  InstrumentSource(const InstrumentSource&) = delete;
  InstrumentSource& operator=(const InstrumentSource&) = delete;

  // Called with a text for people when the trace cannot be written, once; the program goes on
  // without it. Set it before Open.
  std::function<void(const std::string&)> onProblem;

  // Chooses as `options` ask; the trace goes to options.trace, or else to VELTRA_TRACE's file.
  // False only when a trace was asked for and could not be started; the instruments are there
  // all the same.
  [[nodiscard]] bool Open(const InstrumentOptions& options,
                          const platform::trace::TraceOrigin& origin);

  // What the program talks to.
  [[nodiscard]] platform::Driver& driver();
  // Training mode: the program talks to its own simulated instrument.
  [[nodiscard]] bool training() const { return simulated_.has_value(); }
  // The simulated instrument's device path in training mode; empty otherwise.
  [[nodiscard]] const std::string& simulatedPath() const { return simulatedPath_; }
  [[nodiscard]] bool recording() const { return recorder_ && recorder_->recording(); }
  // Writes out what the trace holds so far; a program calls it from its idle time.
  void Flush();
  // Writes out and closes the trace; the destructor does this too.
  void Finish();

 private:
  platform::Driver& attached_;
  platform::Clock& clock_;
  std::optional<sim::SimDriver> simulated_;
  std::string simulatedPath_;
  std::optional<platform::trace::Recorder> recorder_;
};

}  // namespace startup
