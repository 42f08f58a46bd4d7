/*
 * Answers the driver port from a recorded trace, call by call. Each Driver method builds an Event
 * from its arguments and passes it to Answer. Answer takes the next recorded event from Upcoming
 * and compares it with SameCall; on a match it moves past the event and advances the virtual clock
 * through CatchUp. Recorded events come either from a TraceReader, one line at a time held in
 * upcoming_, or from a vector held whole and indexed by next_. The first mismatch, end of trace or
 * unreadable line is kept in difference_, and every later call then fails at once.
 */
#include "platform/trace/replayer.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace platform::trace {

namespace {

// Inputs longer than this (image pieces) are shown by their length and first bytes.
constexpr std::size_t kShownInputBytes = 16;

// Names for the messages built from events; "call" covers a value outside the listed kinds.
const char* KindName(EventKind kind) {
  switch (kind) {
    case EventKind::BeginEnumeration:
      return "enumeration start";
    case EventKind::InterfacePath:
      return "interface path";
    case EventKind::EndEnumeration:
      return "enumeration end";
    case EventKind::Open:
      return "open";
    case EventKind::Control:
      return "control";
    case EventKind::Close:
      return "close";
  }
  return "call";
}

// Twenty bytes, for example, give "input of 20 bytes " with the first 8 in hex and " ...". Sixteen
// bytes or fewer are shown whole.
std::string InputText(const std::vector<std::uint8_t>& input) {
  if (input.empty()) return "no input";
  if (input.size() <= kShownInputBytes) return "input " + HexText(input);
  return "input of " + std::to_string(input.size()) + " bytes " +
         HexText(input.data(), kShownInputBytes / 2) + " ...";
}

// Only the fields a caller supplies are compared. The recorded outcome (ok, reply, handle of an
// open) never takes part in the match.
bool SameCall(const Event& recorded, const Event& asked) {
  if (recorded.kind != asked.kind) return false;
  switch (asked.kind) {
    case EventKind::BeginEnumeration:
    case EventKind::EndEnumeration:
      return true;
    case EventKind::InterfacePath:
      return recorded.index == asked.index;
    case EventKind::Open:
      return recorded.path == asked.path;
    case EventKind::Control:
      return recorded.handle == asked.handle && recorded.code == asked.code &&
             recorded.capacity == asked.capacity && recorded.input == asked.input;
    case EventKind::Close:
      return recorded.handle == asked.handle;
  }
  return false;
}

// Where two inputs of the same request part, for inputs too long to show whole.
std::string InputDifference(const Event& recorded, const Event& asked) {
  // Returns "" when DescribeCall already shows both inputs whole, that is when neither is longer
  // than 16 bytes.
  if (recorded.kind != EventKind::Control || asked.kind != EventKind::Control ||
      recorded.input == asked.input ||
      std::max(recorded.input.size(), asked.input.size()) <= kShownInputBytes) {
    return "";
  }
  // The four-iterator mismatch stops at the shorter input. A recorded 20 bytes that equal the
  // first 20 of an asked 24 leave r at the end, so the second message gives "agree for 20 bytes".
  const auto [r, a] = std::mismatch(recorded.input.begin(), recorded.input.end(),
                                    asked.input.begin(), asked.input.end());
  const auto at = static_cast<std::size_t>(r - recorded.input.begin());
  char text[96];
  if (r != recorded.input.end() && a != asked.input.end()) {
    std::snprintf(text, sizeof text,
                  "; the inputs first differ at byte %zu: recorded %02X, asked %02X", at,
                  static_cast<unsigned>(*r), static_cast<unsigned>(*a));
  } else {
    std::snprintf(text, sizeof text, "; the inputs agree for %zu bytes, then one of them ends", at);
  }
  return text;
}

}  // namespace

std::string DescribeCall(const Event& call) {
  std::string text = KindName(call.kind);
  switch (call.kind) {
    case EventKind::BeginEnumeration:
    case EventKind::EndEnumeration:
      break;
    case EventKind::InterfacePath:
      text += " of index " + std::to_string(call.index);
      break;
    case EventKind::Open:
      text += " \"" + call.path + "\"";
      break;
    case EventKind::Control: {
      char head[48];
      // The code is padded to at least six uppercase hex digits, as the recorder writes it.
      std::snprintf(head, sizeof head, " 0x%06X on handle %lld, ", static_cast<unsigned>(call.code),
                    static_cast<long long>(call.handle));
      text += head + InputText(call.input) + ", capacity " + std::to_string(call.capacity);
      break;
    }
    case EventKind::Close:
      text += " handle " + std::to_string(call.handle);
      break;
  }
  return text;
}

// The recorded "t" values count from the clock's time when the replayer is made.
Replayer::Replayer(std::unique_ptr<TraceReader> reader, platform::VirtualClock* clock)
    : reader_(std::move(reader)), clock_(clock) {
  if (clock_ != nullptr) baseMs_ = clock_->NowMs();
}

Replayer::Replayer(Trace trace, platform::VirtualClock* clock)
    : events_(std::move(trace.events)), clock_(clock) {
  if (clock_ != nullptr) baseMs_ = clock_->NowMs();
}

const Event* Replayer::Upcoming() {
  // A trace held whole needs no reading: next_ indexes the next recorded call directly.
  if (reader_ == nullptr) return next_ < events_.size() ? &events_[next_] : nullptr;
  // One line is read only when none is buffered. Once a read has failed, readError_ stays set and
  // no further line is read.
  if (!haveUpcoming_ && readError_.empty()) {
    std::string error;
    haveUpcoming_ = reader_->Next(upcoming_, error);
    readError_ = error;
  }
  return haveUpcoming_ ? &upcoming_ : nullptr;
}

bool Replayer::Complete() {
  return difference_.empty() && Upcoming() == nullptr && readError_.empty();
}

// Counting goes past the missing call by reading the rest of the trace. With next_ at 3 and two
// lines after the missing one, the text is "ended after call 3 of 6: call 4 ...".
std::string Replayer::Outcome() {
  if (!difference_.empty()) return difference_;
  const Event* missing = Upcoming();
  if (missing == nullptr) {
    if (readError_.empty()) return "complete";
    return "the trace cannot be read after call " + std::to_string(next_) + ": " + readError_;
  }
  // The rest of the trace is counted without being kept.
  std::size_t total = next_ + 1;
  std::string unreadable;
  if (reader_ == nullptr) {
    total = events_.size();
  } else {
    Event later;
    std::string error;
    while (reader_->Next(later, error)) ++total;
    if (!error.empty()) unreadable = " (and the trace cannot be read beyond: " + error + ")";
  }
  return "the replay ended after call " + std::to_string(next_) + " of " + std::to_string(total) +
         ": call " + std::to_string(next_ + 1) + " (trace line " + std::to_string(missing->line) +
         "), " + DescribeCall(*missing) + ", was never asked" + unreadable;
}

// number is the 1-based count of this call. Once difference_ is set, the early return keeps
// onDifference to a single call.
const Event* Replayer::Answer(const Event& asked) {
  if (!difference_.empty()) return nullptr;
  const std::size_t number = next_ + 1;
  const Event* recorded = Upcoming();
  if (recorded == nullptr && !readError_.empty()) {
    difference_ = "call " + std::to_string(number) + ", " + DescribeCall(asked) +
                  ", was asked where the trace cannot be read: " + readError_;
  } else if (recorded == nullptr) {
    difference_ = "call " + std::to_string(number) +
                  " was asked after the last recorded call: " + DescribeCall(asked);
  } else if (!SameCall(*recorded, asked)) {
    difference_ = "call " + std::to_string(number) + " (trace line " +
                  std::to_string(recorded->line) + ") differs: recorded " +
                  DescribeCall(*recorded) + "; asked " + DescribeCall(asked) +
                  InputDifference(*recorded, asked);
  } else {
    // The answer stays where it is until the next call reads the one after it.
    ++next_;
    haveUpcoming_ = false;
    // Waits until the clock reaches the time at which the recorded call started.
    CatchUp(recorded->atMs);
    return recorded;
  }
  if (onDifference) onDifference(difference_);
  return nullptr;
}

// Sleep takes 32-bit milliseconds, so a longer gap is slept in pieces. With a base of 1000 and a
// recorded 950, the target is 1950. A clock already past the target is left as it is.
void Replayer::CatchUp(std::uint64_t recordedMs) {
  if (clock_ == nullptr) return;
  const std::uint64_t target = baseMs_ + recordedMs;
  while (clock_->NowMs() < target) {
    const std::uint64_t behind = target - clock_->NowMs();
    clock_->Sleep(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(behind, std::numeric_limits<std::uint32_t>::max())));
  }
}

bool Replayer::BeginEnumeration() {
  // Fields not named stay at their defaults, and SameCall ignores them for this kind.
  const Event* recorded = Answer({.kind = EventKind::BeginEnumeration});
  return recorded != nullptr && recorded->ok;
}

EnumResult Replayer::InterfacePath(std::uint32_t index, std::string& path) {
  const Event* recorded = Answer({.kind = EventKind::InterfacePath, .index = index});
  // A failed replay reports no more items, so an enumeration loop stops.
  if (recorded == nullptr) return EnumResult::NoMoreItems;
  if (recorded->found == EnumResult::Found) path = recorded->path;
  return recorded->found;
}

void Replayer::EndEnumeration() {
  static_cast<void>(Answer({.kind = EventKind::EndEnumeration}));
}

DeviceHandle Replayer::Open(const std::string& path) {
  const Event* recorded = Answer({.kind = EventKind::Open, .path = path});
  // A refused open, or a call the trace does not answer, gives kInvalidHandle.
  return recorded != nullptr && recorded->ok ? recorded->handle : kInvalidHandle;
}

bool Replayer::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                       std::uint32_t inputLength, std::uint8_t* output,
                       std::uint32_t outputCapacity, std::uint32_t& returned) {
  // Set first, so every failed call reports zero bytes returned.
  returned = 0;
  Event asked{
      .kind = EventKind::Control, .handle = handle, .code = code, .capacity = outputCapacity};
  // A null input stays empty, which matches the "in":"" the recorder writes for it.
  if (input != nullptr) asked.input.assign(input, input + inputLength);
  const Event* recorded = Answer(asked);
  // A call the trace does not answer fails for no reason the instrument gave.
  lastFailure_ = RequestFailure::Unknown;
  if (recorded == nullptr) return false;
  lastFailure_ = recorded->ok ? RequestFailure::None : recorded->why;
  if (recorded->ok) {
    // For events from the reader, the output holds at most the recorded capacity. The match
    // requires that capacity to equal outputCapacity, so at most that many bytes are copied.
    if (output != nullptr) std::copy(recorded->output.begin(), recorded->output.end(), output);
    returned = recorded->returned;
  }
  // The recorded duration is waited for as well. A call at "t":60 with "d":5000 returns once the
  // clock reaches base+5060, so a timeout takes as long as when it was recorded.
  CatchUp(recorded->atMs + recorded->durationMs);
  return recorded->ok;
}

void Replayer::Close(DeviceHandle handle) {
  static_cast<void>(Answer({.kind = EventKind::Close, .handle = handle}));
}

}  // namespace platform::trace
