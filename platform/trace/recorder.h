#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/driver.h"

// A trace is the conversation of a program with the instrument, as it crossed the driver port:
// one JSON object a line. The first line says which program wrote it; every further line is one
// call of the port with what it answered, at its time on the program's clock in milliseconds
// since the trace began ("t"). Bytes are hex pairs separated by one blank, as the fake driver's
// scripts write them, so a request can be pasted from a trace into a test.
//
//   {"ev":"trace","format":1,"program":"veltra-updater","version":"1.36"}
//   {"ev":"begin","t":0,"ok":true}
//   {"ev":"path","t":0,"i":0,"r":"found","path":"sim/sim0"}
//   {"ev":"path","t":0,"i":1,"r":"none"}
//   {"ev":"end","t":0}
//   {"ev":"open","t":0,"path":"sim/sim0","ok":true,"h":256}
//   {"ev":"ctl","t":20,"h":256,"code":"0x220018","in":"03 04","cap":4,"ok":true,"n":1,"out":"A0"}
//   {"ev":"close","t":950,"h":256}
//
// "r" of a path is "found", "none" (no more items) or "skip". A refused open has "ok":false and
// no handle. A control request that failed has "ok":false, no reply, and in "why" the reason the
// backend gave, a name of platform::RequestFailure: "not-open", "closed", "timeout", "refused",
// "too-long", "bad-reply" or "system". "why" is left out when the backend does not say, as in
// traces written before reasons were recorded. A request that took time on the clock carries
// its duration in "d" at the end:
//
//   {"ev":"ctl","t":40,"h":256,"code":"0x220018","in":"03 04","cap":4,"ok":false,"why":"closed"}
//   {"ev":"ctl","t":60,"h":256,"code":"0x220018","in":"03 04","cap":4,"ok":false,"d":5000}
namespace platform::trace {

constexpr int TRACE_FORMAT = 1;

// Who writes the trace: the first line names them.
struct TraceOrigin {
  std::string program = "";
  std::string version = "";
};

// A driver port that passes every call unchanged to the real backend and writes it to a trace.
// Recording never changes what is sent, what is answered or when: the call goes to the backend
// first, and only then is its line formatted, by hand into a buffer that is reused. Lines are
// written out in batches (see recorder.cpp) so that a request costs no system call of its own.
// A trace that cannot be written is reported once through onProblem; the calls go on unrecorded.
class Recorder final : public platform::Driver {
 public:
  Recorder(platform::Driver& inner, const platform::Clock& clock) : inner_(inner), clock_(clock) {}
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Called at most once, with a text for people, when the trace file cannot be created or can
  // no longer be written. Set it before Start.
  std::function<void(const std::string&)> onProblem;

  // Creates the trace file at `path` (replacing one that is there) and writes its first line;
  // the trace's time starts now. False, after onProblem, when the file cannot be created.
  [[nodiscard]] bool Start(const std::string& path, const TraceOrigin& origin);
  // Writes out the lines waiting in memory. Lines wait at most a tenth of a second while calls
  // go on; a program also calls this from its idle time (a timer of its message loop), so that
  // the trace is whole up to the last call even if the program is killed after it.
  void Flush();
  // Writes out what is buffered and closes the file. The destructor does this too.
  void Finish();
  [[nodiscard]] bool recording() const { return file_ != nullptr; }

  // --- platform::Driver ---------------------------------------------------------------------
  [[nodiscard]] bool BeginEnumeration() override;
  [[nodiscard]] EnumResult InterfacePath(std::uint32_t index, std::string& path) override;
  void EndEnumeration() override;
  [[nodiscard]] DeviceHandle Open(const std::string& path) override;
  [[nodiscard]] bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                             std::uint32_t inputLength, std::uint8_t* output,
                             std::uint32_t outputCapacity, std::uint32_t& returned) override;
  [[nodiscard]] RequestFailure LastFailure() const override { return inner_.LastFailure(); }
  void Close(DeviceHandle handle) override;

 private:
  // Starts a line: {"ev":"<event>","t":<ms since the start>
  void BeginLine(const char* event, std::uint64_t nowMs);
  // Ends the line and writes out the buffer when it is due.
  void EndLine(std::uint64_t nowMs, bool flushNow);
  void Fail(const std::string& what);

  void Text(std::string_view text) { buffer_.append(text); }
  void Number(std::uint64_t value);
  void SignedNumber(std::int64_t value);
  void String(std::string_view text);
  void Bytes(const std::uint8_t* data, std::uint32_t length);

  platform::Driver& inner_;
  const platform::Clock& clock_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string buffer_;
  std::uint64_t startMs_ = 0;
  std::uint64_t lastFlushMs_ = 0;
  bool problemReported_ = false;
};

}  // namespace platform::trace
