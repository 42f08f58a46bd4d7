/*
 * Picks what a program's instruments are talked to through: either one simulated instrument
 * running on the program's clock or the attached driver. Either can be wrapped by a trace recorder
 * when --trace or VELTRA_TRACE names a file. Open makes the choice once, and driver(), Flush and
 * Finish then act on it.
 */
#include "startup/instrument_source.h"

#include <cstdlib>

#ifndef _WIN32
#include "platform/socket/endpoint.h"
#endif

namespace startup {

std::string NoInstrumentAdvice() {
#ifdef _WIN32
  return "no instrument's driver answered. Check that the instrument is plugged in and switched "
         "on, and that its driver is installed (Device Manager then lists the instrument); or "
         "use --simulate for a training instrument";
#else
  return "looked for instruments served in " + platform::socket::DevicesDirectory() +
         ", and none is. Start veltra-sim to serve simulated instruments there, or use "
         "--simulate for a training instrument inside the program";
#endif
}

bool InstrumentSource::Open(const InstrumentOptions& options,
                            const platform::trace::TraceOrigin& origin) {
  if (options.simulate) {
    simulated_.emplace(clock_);
    simulatedPath_ =
        sim::SimDriver::PathOf(simulated_->Add({.description = sim::TRAINING_DESCRIPTION}));
  }
  std::string trace = options.trace;
  // A --trace file takes precedence over VELTRA_TRACE; with neither set, nothing is recorded and
  // Open returns true.
  if (trace.empty()) {
    if (const char* variable = std::getenv("VELTRA_TRACE")) trace = variable;
  }
  if (trace.empty()) return true;
  // The recorder wraps whichever driver was chosen above, so the simulated instrument must exist
  // before this line; driver() hands out the recorder only while it reports recording.
  recorder_.emplace(simulated_ ? static_cast<platform::Driver&>(*simulated_) : attached_, clock_);
  recorder_->onProblem = onProblem;
  return recorder_->Start(trace, origin);
}

platform::Driver& InstrumentSource::driver() {
  if (recording()) return *recorder_;
  if (simulated_) return *simulated_;
  return attached_;
}

void InstrumentSource::Flush() {
  if (recorder_) recorder_->Flush();
}

void InstrumentSource::Finish() {
  if (recorder_) recorder_->Finish();
}

}  // namespace startup
