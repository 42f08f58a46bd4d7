#include <algorithm>
#include <array>
#include <cstdio>

#include "app/main_dialog.h"
#include "device/bytes.h"
#include "device/identity.h"
#include "device/protocol.h"
#include "device/reply.h"
#include "resources/resource_ids.h"
#include "service/ctrl_cmd_dialog.h"
#include "service/relay_test_dialog.h"

namespace app {

namespace {

// Virtual-key codes of the shortcut letters (Ctrl+Shift+letter).
constexpr unsigned VK_T = 0x54;
constexpr unsigned VK_E = 0x45;
constexpr unsigned VK_R = 0x52;
constexpr unsigned VK_P = 0x50;
constexpr unsigned VK_C = 0x43;
constexpr unsigned VK_U = 0x55;

constexpr std::uint32_t kCalibrationPolls = 10;
constexpr std::uint32_t kCalibrationPollIntervalMs = 5;
constexpr std::uint32_t kCalibrationReplySize = 4;

constexpr std::int32_t kRecalibratePollIntervalMs = 20;
constexpr std::int32_t kRecalibrateTimeoutMs = 200;

// The exchange mode's rate follows the general application: older ones speak only 9600.
std::array<device::Byte, 6> ExtExchangeCommand(std::uint16_t generalAppVersion) {
  const std::uint16_t rate = generalAppVersion < device::EXT_RATE_FAST_FROM_VERSION
                                 ? device::EXT_RATE_SLOW
                                 : device::EXT_RATE_FAST;
  std::array<device::Byte, 6> command{device::GROUP_EXT, device::CMD_EXT_EXCHANGE};
  device::StoreLe16(&command[2], rate);
  std::copy(device::EXT_EXCHANGE_TRAILER.begin(), device::EXT_EXCHANGE_TRAILER.end(), &command[4]);
  return command;
}

// The shortcuts need a device that reported its identifier. RefreshDevice sets all bytes to
// 0xFF when no device is found; bytes 0-3 alone do not count.
bool UidKnown(const device::DeviceIdentity& identity) {
  for (std::size_t i = 4; i < identity.uid.size(); ++i) {
    if (identity.uid[i] != 0xFF) return true;
  }
  return false;
}

}  // namespace

bool MainDialog::PreTranslateMessage(const platform::Msg& msg) {
  if (msg.message != platform::WM_KEYDOWN) return platform::Dialog::PreTranslateMessage(msg);
  platform::Platform& host = platform::Host();
  if (!host.IsKeyDown(platform::VK_SHIFT) || !host.IsKeyDown(platform::VK_CONTROL)) {
    return platform::Dialog::PreTranslateMessage(msg);
  }
  if (!UidKnown(link.identity)) return platform::Dialog::PreTranslateMessage(msg);

  // The modes start from posted commands, so that their dialogs run after the key has been
  // handled.
  switch (msg.wParam) {
    case VK_T:
      PostCommand(resources::ID_SERVICE_ICTRL);
      return true;
    case VK_E:
      PostCommand(resources::ID_SERVICE_ECTRL);
      return true;
    case VK_R:
      PostCommand(resources::ID_SERVICE_RELAY);
      return true;
    case VK_P:
      ToggleCrossbarPower();
      return true;
    case VK_C:
      CalibrateExtController();
      return true;
    case VK_U:
      ShowUid();
      return true;
    default:
      return platform::Dialog::PreTranslateMessage(msg);
  }
}

void MainDialog::ToggleCrossbarPower() {
  const bool on = (serviceFlags & FLAG_CROSSBAR_POWER_ON) != 0;
  if (link.RequestAccepted(on ? device::CMD_CROSSBAR_POWER_OFF : device::CMD_CROSSBAR_POWER_ON)) {
    serviceFlags ^= FLAG_CROSSBAR_POWER_ON;
  }
  // A refused command shows the state that still holds.
  SetLog((serviceFlags & FLAG_CROSSBAR_POWER_ON) != 0 ? "Pow on" : "Pow off");
  ShowLog();
}

void MainDialog::CalibrateExtController() {
  if (!link.RequestAccepted(ExtExchangeCommand(link.identity.generalAppVersion))) {
    SetLog("Failure to start ExtIntrfCtrl calibration");
    ShowLog();
    return;
  }
  SetLog("Start ExtIntrfCtrl calibration");
  ShowLog();
  if (!link.RequestAccepted(device::CMD_EXT_CALIBRATION_START)) {
    AppendLog("\nFailure!");
    ShowLog();
    return;
  }

  serviceFlags |= FLAG_CALIBRATION_RUNNING;
  bool done = false;
  for (std::uint32_t poll = 0; poll < kCalibrationPolls && !done; ++poll) {
    platform::Sleep(kCalibrationPollIntervalMs);
    AppendLog(".");
    ShowLog();
    // Zeroed each time: a three-byte answer leaves byte 3 as 0, which the pattern expects.
    std::uint8_t reply[kCalibrationReplySize] = {};
    std::uint32_t returned = 0;
    if (!link.Request(device::CMD_EXT_CALIBRATION_POLL, reply, sizeof reply, returned) ||
        returned == 0) {
      break;
    }
    // Any status but REPLY_OK or REPLY_LAST ends the calibration.
    if (!device::StatusOkOrLast(reply[0])) break;
    if (returned >= 3) {
      done = std::equal(device::EXT_CALIBRATION_DONE.begin(), device::EXT_CALIBRATION_DONE.end(),
                        reply + 1);
    }
  }
  // The controller is told to stop however the polling ended.
  link.SendIgnoringAnswer(device::CMD_EXT_CALIBRATION_STOP);
  serviceFlags &= ~FLAG_CALIBRATION_RUNNING;
  AppendLog(done ? "\nDone Ok!" : "\nFailure!");
  ShowLog();
}

void MainDialog::ShowUid() {
  SetLog("Device UID:" + device::UidText(link.identity.uid));
  ShowLog();
}

// Marks a controller mode as open while its dialog runs, so that a second posted mode command
// cannot open another console inside it.
class MainDialog::ModeRun {
 public:
  explicit ModeRun(MainDialog& dialog) : dialog_(dialog) { dialog_.modeOpen_ = true; }
  ~ModeRun() { dialog_.modeOpen_ = false; }
  ModeRun(const ModeRun&) = delete;
  ModeRun& operator=(const ModeRun&) = delete;

 private:
  MainDialog& dialog_;
};

void MainDialog::OnIcCmdMode() {
  // A mode command still waiting when an upload lets input through would send its commands into
  // the burn, as a click would.
  if (modeOpen_ || uploadRunning_) return;
  ModeRun run(*this);
  if (!link.RequestAccepted(device::CMD_ICTRL_EXCHANGE)) {
    MessageBox("Fail to enter IC CMD exchange mode.");
    return;
  }
  service::CtrlCmdDialog console(this, link, service::ConsoleMode::InputsCtrl);
  SetLog("Entered in ICCmd mode\r\n");
  ShowLog();
  console.DoModal();
  // The mode is left however the console closed; the reply does not matter.
  link.SendIgnoringAnswer(device::CMD_ICTRL_LEAVE);
  AppendLog("Exit ICCmd mode\r\n");
  ShowLog();
}

void MainDialog::OnExIcCmdMode(int id) {
  if (modeOpen_ || uploadRunning_) return;
  ModeRun run(*this);
  if (!link.RequestAccepted(ExtExchangeCommand(link.identity.generalAppVersion))) {
    MessageBox("Fail to enter Ext dev CMD exchange mode.");
    return;
  }
  // Without crossbar power the dialogs have nothing to talk to; the mode still ends below.
  if (link.RequestAccepted(device::CMD_CROSSBAR_POWER_ON)) {
    SetLog("Entered in ExICCmd mode\r\n");
    ShowLog();
    if (id == resources::ID_SERVICE_ECTRL) {
      service::CtrlCmdDialog console(this, link, service::ConsoleMode::ExtCtrl);
      console.DoModal();
    } else {
      service::RelayTestDialog relayTest(this, link, *this);
      relayTest.DoModal();
    }
  }
  link.SendIgnoringAnswer(device::CMD_CROSSBAR_POWER_MODE_END);
  AppendLog("Exit ExICCmd mode\r\n");
  ShowLog();
}

void MainDialog::OnRecalibrateIcrc() {
  // A click let through by a running upload would send its command into the burn.
  if (uploadRunning_) return;
  const std::uint32_t result = link.ExecuteCommand(
      device::CMD_ICTRL_RECALIBRATE, kRecalibratePollIntervalMs, kRecalibrateTimeoutMs);
  MessageBox(result == device::RESULT_OK ? "Recalibration has been done"
                                         : "Recalibration has been failed");
}

}  // namespace app
