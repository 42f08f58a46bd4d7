// Fuzz target of the trace reader, the decoder for people and the replayer: any bytes as a
// trace file. A trace that reads must decode, and must replay completely when its own calls
// are made again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/trace_view.h"
#include "platform/trace/replayer.h"
#include "platform/trace/trace_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::trace::Trace trace;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!platform::trace::ParseTrace(text, trace, error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (cli::DecodeTrace(trace).empty()) __builtin_trap();

  const std::vector<platform::trace::Event> events = trace.events;
  platform::trace::Replayer replayer(std::move(trace));
  for (const platform::trace::Event& e : events) {
    std::string path;
    switch (e.kind) {
      case platform::trace::EventKind::BeginEnumeration:
        if (replayer.BeginEnumeration() != e.ok) __builtin_trap();
        break;
      case platform::trace::EventKind::InterfacePath:
        if (replayer.InterfacePath(e.index, path) != e.found) __builtin_trap();
        break;
      case platform::trace::EventKind::EndEnumeration:
        replayer.EndEnumeration();
        break;
      case platform::trace::EventKind::Open:
        if ((replayer.Open(e.path) != platform::kInvalidHandle) != e.ok) __builtin_trap();
        break;
      case platform::trace::EventKind::Control: {
        // The replayer writes only the recorded reply bytes, never more than were asked for.
        std::vector<std::uint8_t> output(std::max<std::size_t>(e.output.size(), 1), 0xCC);
        std::uint32_t returned = 0;
        const bool ok = replayer.Control(e.handle, e.code, e.input.data(),
                                         static_cast<std::uint32_t>(e.input.size()), output.data(),
                                         e.capacity, returned);
        if (ok != e.ok || returned != (e.ok ? e.returned : 0)) __builtin_trap();
        break;
      }
      case platform::trace::EventKind::Close:
        replayer.Close(e.handle);
        break;
    }
  }
  if (!replayer.Complete()) __builtin_trap();
  return 0;
}
