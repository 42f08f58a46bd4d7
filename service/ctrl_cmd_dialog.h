#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/device_link.h"
#include "platform/ui.h"

namespace service {

// The console's one timer: input monitoring in mode 0, the periodic status in mode 1.
constexpr int CONSOLE_TIMER_ID = 0xAA55;
constexpr unsigned kMonitorPeriodMs = 50;
constexpr unsigned kStatusPeriodMs = 100;

// The monitoring report: a fixed buffer, trimmed from the front before it reaches the threshold.
constexpr std::size_t REPORT_CAPACITY = 3300;
constexpr std::size_t REPORT_THRESHOLD = 2200;
constexpr std::size_t kEventLineLength = 22;

// Answer buffers of the relayed queries.
constexpr std::uint32_t kCommandAnswerCapacity = 64;
constexpr std::uint32_t kStatusAnswerCapacity = 32;
constexpr std::uint32_t kInputEventsReplySize = 32;

// The typed command: at most 16 parameter bytes behind the two pass-through bytes.
constexpr std::size_t kMaxParameterBytes = 16;
constexpr std::size_t kCommandTextCapacity = 80;  // 79 characters and the terminator

// Which sub-controller the console talks to.
enum class ConsoleMode : std::int32_t {
  InputsCtrl = 0,  // template 129, with input monitoring
  ExtCtrl = 1,     // template 130, with crossbar power and the status display
};

// The two shapes of a typed command: the typed bytes alone, or the ID-device command (0xA5, then
// the typed bytes, the channel in the top three bits of the first).
enum class CommandForm { Plain, IdDevice };

// A command ready to send: the pass-through bytes, then the parameter bytes; `length` 0 when the
// typed text gave nothing to send.
struct TypedCommand {
  std::array<std::uint8_t, 2 + kMaxParameterBytes> bytes{};
  std::size_t length = 0;

  [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return {bytes.data(), length}; }
};

// Builds the command of "Send CMD" from the typed text: at most 79 characters of it, split at
// blanks and commas as strtok does with " ,", each token a number ("0x" and hex digits, or
// decimal, with strtol's rules) whose low byte is the next parameter byte. `channel` is the
// channel list's selection, -1 for none; it counts in the ID-device form only, which then takes
// exactly two typed bytes. Tokens past the last parameter byte are ignored.
[[nodiscard]] TypedCommand ParseTypedCommand(std::string_view typed, ConsoleMode mode,
                                             CommandForm form, int channel);

// Formats the line of one input event word into `out` (at least 23 characters): channel, tag
// and value. `tag` is the tag in force; a word with a tag of its own replaces it.
void FormatEventLine(std::uint16_t word, const char*& tag, char* out, std::size_t outSize);

// The status text of an external controller status answer: "Error" for n <= 0, "Power is OFF"
// for a controller status other than 0xA_, else the fields of the (at most 6) bytes that follow.
[[nodiscard]] std::string FormatStatus(std::int32_t n, std::span<const std::uint8_t> answer);

// The console for technicians' commands to a sub-controller, run modally over its owner
// window; it reaches the instrument through the owner's link.
class CtrlCmdDialog : public platform::Dialog {
 public:
  CtrlCmdDialog(platform::Dialog* owner, device::DeviceLink& link, ConsoleMode mode);
  ~CtrlCmdDialog() override;

  int DoModal() override;
  bool OnInitDialog() override;

  void OnSendCmd();
  void OnIdDevCmd();
  void OnInputMonitoring();
  void OnClearReport();
  void OnTimer(int id);
  void OnPowerOn();
  void OnLifeUpdate();
  void OnDestroy();

  ConsoleMode mode;
  device::DeviceLink& link;
  std::int32_t timerId = -1;
  char reportText[REPORT_CAPACITY] = {};
  std::uint32_t reportLength = 0;

 protected:
  bool OnMessage(const platform::Message& m) override;

 private:
  void ReadInputEvents();
  void UpdateStatus();
};

}  // namespace service
