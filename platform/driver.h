#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A handle to an opened instrument; kInvalidHandle means none.
using DeviceHandle = std::intptr_t;
constexpr DeviceHandle kInvalidHandle = -1;

enum class EnumResult {
  Found,        // the path of the interface at this index was fetched
  NoMoreItems,  // the index is past the last present interface
  Skip,         // the interface could not be read; the caller goes on with the next index
};

// Why a control request failed. Each backend maps its own causes onto these few, so that the link,
// a trace and the people reading it can tell a silent instrument from an unplugged one. The names
// are what a trace writes in "why" and what `trace show` prints.
enum class RequestFailure : std::uint8_t {
  None,      // the request did not fail
  Unknown,   // the backend does not say (a trace written before reasons were recorded)
  NotOpen,   // "not-open": the handle is no open instrument (never opened, or closed)
  Closed,    // "closed": the instrument went away: unplugged, its connection closed or reset,
             // or the link was given up after an earlier fault of this connection
  Timeout,   // "timeout": no whole reply came within the limit
  Refused,   // "refused": the instrument or its driver answered that the request failed, or
             // would not take it (busy, access denied, a code it does not know)
  TooLong,   // "too-long": the request, or the room asked for its reply, is larger than the port
             // carries or than the buffer given, or the reply did not fit the room given
  BadReply,  // "bad-reply": a reply that breaks the port's rules (a malformed header, more bytes
             // than asked for, bytes that came while no request was waiting)
  System,    // "system": the operating system failed the call for a cause of its own
};

// The name of a reason as a trace writes it: "timeout", "not-open", ...; "none" for None.
[[nodiscard]] constexpr std::string_view RequestFailureName(RequestFailure failure) {
  switch (failure) {
    case RequestFailure::None:
      return "none";
    case RequestFailure::Unknown:
      return "unknown";
    case RequestFailure::NotOpen:
      return "not-open";
    case RequestFailure::Closed:
      return "closed";
    case RequestFailure::Timeout:
      return "timeout";
    case RequestFailure::Refused:
      return "refused";
    case RequestFailure::TooLong:
      return "too-long";
    case RequestFailure::BadReply:
      return "bad-reply";
    case RequestFailure::System:
      return "system";
  }
  return "unknown";
}

// The reason a name stands for; false for "none", which is no reason for a failure, and for a
// name that no reason has.
[[nodiscard]] constexpr bool ParseRequestFailure(std::string_view name, RequestFailure& failure) {
  for (auto value = static_cast<std::uint8_t>(RequestFailure::Unknown);
       value <= static_cast<std::uint8_t>(RequestFailure::System); ++value) {
    if (RequestFailureName(static_cast<RequestFailure>(value)) == name) {
      failure = static_cast<RequestFailure>(value);
      return true;
    }
  }
  return false;
}

// The kernel driver of the instrument, reduced to what the tool does with it: enumerate the
// present interfaces of its device class, open one exclusively, send synchronous control
// requests, close. One backend per target: fake (tests), socket (Linux), win32.
class Driver {
 public:
  virtual ~Driver() = default;

  // Takes a snapshot of the present interfaces; false when the set cannot be had.
  [[nodiscard]] virtual bool BeginEnumeration() = 0;
  // The device path of the interface at `index` in the snapshot.
  [[nodiscard]] virtual EnumResult InterfacePath(std::uint32_t index, std::string& path) = 0;
  virtual void EndEnumeration() = 0;

  // Opens a device path for reading and writing with no sharing; kInvalidHandle on failure.
  [[nodiscard]] virtual DeviceHandle Open(const std::string& path) = 0;
  // One synchronous control request. On success `returned` is the number of bytes written
  // to `output` (at most `outputCapacity`); on failure it is 0.
  [[nodiscard]] virtual bool Control(DeviceHandle handle, std::uint32_t code,
                                     const std::uint8_t* input, std::uint32_t inputLength,
                                     std::uint8_t* output, std::uint32_t outputCapacity,
                                     std::uint32_t& returned) = 0;
  // Why the last Control call failed, asked right after it returned false; None after one that
  // succeeded. A backend that keeps no reasons always says Unknown. The reason is kept per driver
  // rather than per handle: a driver serves one thread, and whoever wants the reason asks at once.
  [[nodiscard]] virtual RequestFailure LastFailure() const { return RequestFailure::Unknown; }
  virtual void Close(DeviceHandle handle) = 0;
};

}  // namespace platform
