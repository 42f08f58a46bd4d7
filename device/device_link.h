#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/version.h"
#include "platform/clock.h"
#include "platform/driver.h"

namespace device {

// The instrument's 12-byte unique identifier.
using Uid = std::array<std::uint8_t, 12>;
constexpr Uid kNoUid{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What is known of the connected instrument.
struct DeviceIdentity {
  std::uint16_t generalAppVersion = VERSION_NOT_READ;
  std::uint16_t inputsCtrlVersion = VERSION_NOT_READ;
  std::uint16_t hwVersion = 0;  // 0: not reported
  Uid uid = kNoUid;
  std::int32_t driverMinor = 0;
  // The UID last actually read. A failed refresh forgets `uid`, but the hardware version stays
  // true of this instrument until another one answers.
  Uid lastUidRead = kNoUid;

  // Before the versions are read again: a version kept from before a restart or a burn would be
  // taken for the instrument's present one.
  void ForgetVersions() {
    generalAppVersion = VERSION_NOT_READ;
    inputsCtrlVersion = VERSION_NOT_READ;
  }
};

// Hears of the progress of a chunked write, for a progress display.
class ChunkObserver {
 public:
  virtual ~ChunkObserver() = default;
  virtual void PieceSent(std::size_t sentBytes, std::size_t totalBytes) = 0;
};

// How opening one interface ended.
enum class OpenResult {
  Opened,
  Refused,       // the open failed: another program holds the instrument, or it went away
  Unidentified,  // the identify request failed
  OldDriver,     // the driver is older than 4.0 or names no version
};

// The connection to the instrument: the open handle, the driver's description and what the
// instrument reported, with the transport operations on top of the command request. The
// operations report nothing themselves; callers judge their results.
class DeviceLink {
 public:
  DeviceLink(platform::Driver& driver, platform::Clock& clock) : driver_(driver), clock_(clock) {}

  platform::DeviceHandle deviceHandle = platform::kInvalidHandle;
  std::string driverDescription;
  DeviceIdentity identity;

  [[nodiscard]] bool IsOpen() const { return deviceHandle != platform::kInvalidHandle; }
  // Closes the handle if one is open and marks the link as having no device.
  void Close();

  // Scans the present interfaces and keeps the first one whose driver is version 4.0 or later.
  [[nodiscard]] bool FindDevice();
  // Opens the interface at `path` and asks its driver what it is; keeps it open only when the
  // driver is version 4.0 or later. Closes whatever was open before.
  [[nodiscard]] OpenResult Open(const std::string& path);
  // The paths of every present interface, in enumeration order.
  [[nodiscard]] std::vector<std::string> InterfacePaths();

  // One bare command request on the open handle. Fails at once when no device is open.
  // failure() then says why.
  [[nodiscard]] bool Request(std::span<const std::uint8_t> command, std::uint8_t* reply,
                             std::uint32_t replyCapacity, std::uint32_t& returned);
  // Convenience for commands judged only by acceptance: one reply byte, REPLY_OK alone.
  [[nodiscard]] bool RequestAccepted(std::span<const std::uint8_t> command);
  // For commands whose answer does not matter, such as leaving a mode on the way out: the same
  // request as RequestAccepted, with its result let go.
  void SendIgnoringAnswer(std::span<const std::uint8_t> command) {
    static_cast<void>(RequestAccepted(command));
  }

  // Sends a command and polls its status while it answers REPLY_BUSY. Returns the packed
  // result word: returned count of the last request in bits 24-31, reply bytes 0-2 below.
  [[nodiscard]] std::uint32_t ExecuteCommand(std::span<const std::uint8_t> command,
                                             std::int32_t intervalMs, std::int32_t timeoutMs);
  // Sends `data` as consecutive pieces of at most 512 bytes; only the last asks for a reply.
  // `observer`, when given, hears of every piece that went through.
  [[nodiscard]] bool WriteChunked(std::span<const std::uint8_t> data, std::uint8_t* reply,
                                  std::uint32_t replyCapacity, std::uint32_t& returnedCount,
                                  ChunkObserver* observer = nullptr);
  // Has the instrument pass `command` to the external controller and collects its answer.
  // Returns the number of answer bytes (which may exceed `capacity`; only `capacity` are
  // stored), or -1 on failure.
  [[nodiscard]] std::int32_t QueryRelayed(std::span<const std::uint8_t> command,
                                          std::uint8_t* buffer, std::uint32_t capacity);

  // Why the link's last request failed (the identify request of an open included): the port's
  // reason, not-open when no device was open, bad-reply when the port claimed more reply bytes
  // than there was room for. None after a request that went through, even one whose reply
  // the caller then judged a refusal.
  [[nodiscard]] platform::RequestFailure failure() const { return failure_; }

  platform::Driver& driver() { return driver_; }
  platform::Clock& clock() { return clock_; }

 private:
  // One control request on the open handle, keeping the reason of a failure in failure_.
  [[nodiscard]] bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
                             std::uint8_t* reply, std::uint32_t replyCapacity,
                             std::uint32_t& returned);

  platform::Driver& driver_;
  platform::Clock& clock_;
  platform::RequestFailure failure_ = platform::RequestFailure::None;
};

}  // namespace device
