#include "firmware/upload.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include "device/bytes.h"
#include "device/identity.h"
#include "device/protocol.h"
#include "device/reply.h"

namespace firmware {

namespace {

using device::Byte;

constexpr std::uint32_t kStatusPollIntervalMs = 50;
constexpr int kImageCheckPolls = 4;
constexpr int kBurnPolls = 100;
constexpr int kBurnProgressEvery = 10;  // one "+" per this many burning polls
constexpr std::uint32_t kIctrlLeaveToEnterMs = 20;
constexpr std::uint32_t kRebootWaitMs = 300;
constexpr std::int32_t kRebootFindAttempts = 20;

// How a procedure ended: the closing text it logs, a line that says what was found instead
// of a confirmed burn, and the outcome.
struct Closing {
  const char* text = "";
  std::string found;
  Burn burn = Burn::Failed;
};
Closing Failed(const char* text, std::string found = {}, Burn burn = Burn::Failed) {
  return {.text = text, .found = std::move(found), .burn = burn};
}

std::array<Byte, 4> AppUploadStart(std::uint32_t size) {
  std::array<Byte, 4> command{device::CMD_APP_UPLOAD_START};
  device::StoreLe24(command.data() + 1, size);
  return command;
}

std::array<Byte, 4> IctrlUploadStart(std::uint32_t size) {
  std::array<Byte, 4> command{device::GROUP_ICTRL, device::CMD_ICTRL_UPLOAD_START};
  device::StoreLe16(command.data() + 2, static_cast<std::uint16_t>(size));
  return command;
}

std::span<const std::uint8_t> ImageOf(const ImageSlot& slot) {
  return {slot.data.get(), slot.size};
}

Closing BurnGeneralApp(device::DeviceLink& link, const ImageSlot& slot, UploadSink& sink) {
  const device::Uid uidBefore = link.identity.uid;
  device::ReplyWord reply;
  if (slot.size >= GENERAL_APP_SIZE_LIMIT) {
    return Failed("Image too large for the general application.\r\n");
  }
  if (!reply.Accepted(link, AppUploadStart(slot.size))) {
    return Failed("Unable to upload general app. image.");
  }
  sink.Log("Upload general app. image.");
  const bool sent = reply.SendImage(link, ImageOf(slot), &sink);
  if (reply.TransferBroke()) {
    // A transfer broken partway may leave the instrument waiting for image data: it would take
    // the next commands for data.
    return Failed("Failure to upload image data.",
                  "\r\nThe image transfer broke off: the upload stops here.\r\n", Burn::Stop);
  }
  // The device answers the last piece with REPLY_BUSY while it checks the image.
  if (!sent || reply.Value() != device::REPLY_BUSY) return Failed("Failure to upload image data.");
  sink.Log(" Ok.\r\nCheck Image.");
  sink.Pump();
  for (int poll = 0; poll < kImageCheckPolls && reply.Value() == device::REPLY_BUSY; ++poll) {
    link.clock().Sleep(kStatusPollIntervalMs);
    if (!reply.Send(link, device::CMD_STATUS_POLL, device::STATUS_POLL_REPLY_SIZE)) break;
  }
  // A check that does not end in REPLY_OK reports nothing more.
  if (reply.Value() != device::REPLY_OK) return Failed("");
  // The instrument restarts into the new image: its connection goes away.
  link.Close();
  sink.Log(" Ok.\r\nBurn image...\r\n");
  link.clock().Sleep(kRebootWaitMs);
  if (!sink.FindAgain(kRebootFindAttempts)) return Failed("general app. image burning fail.\r\n");
  if (link.identity.uid != uidBefore) {
    return Failed("general app. image burning fail.\r\n",
                  "Another instrument answered after the restart (UID " +
                      device::UidText(link.identity.uid) + "): the upload stops here.\r\n",
                  Burn::Stop);
  }
  if (link.identity.generalAppVersion != slot.version) {
    return Failed("general app. image burning fail.\r\n",
                  "The instrument reports general app. version " +
                      device::FormatVersion(link.identity.generalAppVersion) + ".\r\n");
  }
  return {.text = "general app. image burning succeed.\r\n", .burn = Burn::Burnt};
}

// Runs inside the command mode; `reply` holds what the leave before it answered.
Closing BurnInputsCtrl(device::DeviceLink& link, const ImageSlot& slot, UploadSink& sink,
                       device::ReplyWord& reply) {
  if (!reply.Accepted(link, device::CMD_ICTRL_ENTER)) {
    return Failed("Failure to enter in ICTRL cmd mode");
  }
  if (!reply.Accepted(link, IctrlUploadStart(slot.size))) {
    return Failed("Failure to start image uploading.");
  }
  sink.Log("Upload input controller app. image.");
  if (!reply.SendImage(link, ImageOf(slot), &sink)) return Failed("\r\nFail.");
  sink.Log(" Ok\r\nBurn image.");
  // A "+" after the 1st, 11th, 21st ... poll shows that the burning goes on.
  for (int counter = kBurnPolls; reply.Value() == device::REPLY_BUSY && counter > 0; --counter) {
    link.clock().Sleep(kStatusPollIntervalMs);
    if (!reply.Send(link, device::CMD_STATUS_POLL, device::STATUS_POLL_REPLY_SIZE)) break;
    sink.BurnPolled(kBurnPolls - counter + 1, kBurnPolls);
    if (counter % kBurnProgressEvery == 0) sink.Log("+");
    sink.Pump();
  }
  if (reply.Value() != device::REPLY_OK) return Failed(" Fail.");
  return {.text = " Ok.", .burn = Burn::Burnt};
}

}  // namespace

Burn UploadGeneralApp(device::DeviceLink& link, const ImageSlot& slot, UploadSink& sink) {
  const Closing closing = BurnGeneralApp(link, slot, sink);
  sink.Log(closing.text);
  if (!closing.found.empty()) sink.Log(closing.found);
  sink.Pump();
  return closing.burn;
}

Burn UploadInputsCtrl(device::DeviceLink& link, const ImageSlot& slot, UploadSink& sink) {
  if (slot.size >= INPUTS_CTRL_SIZE_LIMIT) {
    sink.Log("Image too large for the inputs controller.\r\n");
    return Burn::Failed;
  }
  device::ReplyWord reply;
  // Leave first, in case an earlier run left the controller in its command mode.
  static_cast<void>(reply.Send(link, device::CMD_ICTRL_LEAVE, 1));
  link.clock().Sleep(kIctrlLeaveToEnterMs);
  Closing closing = BurnInputsCtrl(link, slot, sink, reply);
  // The command mode is left on every path, also when entering it failed.
  link.SendIgnoringAnswer(device::CMD_ICTRL_LEAVE);
  if (closing.burn == Burn::Burnt) {
    // The burn counts once the controller reports the image's version, read as the scan does.
    std::uint16_t version = device::VERSION_NOT_READ;
    static_cast<void>(device::ReadInputsCtrlVersion(link, version));
    link.identity.inputsCtrlVersion = version;
    if (version != slot.version) {
      closing = Failed(" Fail.", "\r\nThe inputs controller reports version " +
                                     device::FormatVersion(version) + ".");
    }
  }
  sink.Log(closing.text);
  if (!closing.found.empty()) sink.Log(closing.found);
  return closing.burn;
}

bool PackageSuitsDevice(const ImagePackage& package, const device::DeviceIdentity& identity) {
  if (package.requiredHwVersion != 0) return package.requiredHwVersion == identity.hwVersion;
  // The range: lowest accepted minor in bits 0-15, first refused in bits 16-31.
  const auto minor = static_cast<std::uint32_t>(identity.driverMinor);
  return minor >= (package.driverMinorRange & 0xFFFF) && minor < (package.driverMinorRange >> 16);
}

std::uint16_t DeviceVersionOf(int index, const device::DeviceIdentity& identity) {
  return index == SLOT_GENERAL_APP ? identity.generalAppVersion : identity.inputsCtrlVersion;
}

bool PassesVersionGate(std::uint16_t imageVersion, std::uint16_t deviceVersion, OlderImages older) {
  return deviceVersion == device::VERSION_NOT_READ || imageVersion >= deviceVersion ||
         older == OlderImages::Allow;
}

}  // namespace firmware
