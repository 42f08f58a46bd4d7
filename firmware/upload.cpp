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

constexpr std::uint32_t kIctrlReadBackMs = 1000;

// How a procedure ended: the closing text it logs, a line that says what was found instead of a
// confirmed burn, and the result.
struct Closing {
  const char* text = "";
  std::string found;
  BurnResult result;
};
Closing Failed(const char* text, std::string found = {}, bool stop = false) {
  return {.text = text, .found = std::move(found), .result = {Verdict::Failed, stop}};
}
Closing Unconfirmed(const char* text, std::string found, bool stop = false) {
  return {.text = text, .found = std::move(found), .result = {Verdict::Unconfirmed, stop}};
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
  const device::Uid uid = link.identity.uid;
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
                  "\r\nThe image transfer broke off: the upload stops here.\r\n", true);
  }
  // The device answers the last piece with REPLY_BUSY while it checks the image.
  if (!sent || reply.Value() != device::REPLY_BUSY) return Failed("Failure to upload image data.");
  sink.Log(" Ok.\r\nCheck Image.");
  sink.Pump();
  for (int poll = 0; poll < kImageCheckPolls && reply.Value() == device::REPLY_BUSY; ++poll) {
    sink.Wait(link.clock(), kStatusPollIntervalMs);
    if (!reply.Send(link, device::CMD_STATUS_POLL, device::STATUS_POLL_REPLY_SIZE)) break;
  }
  // A check that does not end in REPLY_OK reports nothing more.
  if (reply.Value() != device::REPLY_OK) return Failed("");
  // The instrument restarts into the new image: its connection goes away.
  link.Close();
  sink.Log(" Ok.\r\nBurn image...\r\n");
  sink.Wait(link.clock(), kRebootWaitMs);
  device::Uid other = device::kNoUid;
  sink.awaitedVersion = slot.version;
  switch (sink.FindAgain(uid, kRebootFindAttempts, other)) {
    case device::Search::NotFound: {
      // It took the image; whether it runs it is not known until it answers again.
      std::string found =
          "The instrument took the image but did not answer after its restart "
          "within the wait";
      if (other != device::kNoUid) {
        found += "; another instrument answered (UID " + device::UidText(other) + ")";
      }
      return Unconfirmed("general app. image burning fail.\r\n",
                         found +
                             ". Re-scan shows which version it runs. The upload stops "
                             "here.\r\n",
                         true);
    }
    case device::Search::VersionsUnread:
      return Unconfirmed("general app. image burning succeed.\r\n",
                         "The instrument answered after its restart but did not report its "
                         "version: Re-scan shows which version it runs.\r\n");
    case device::Search::Found:
      break;
  }
  if (link.identity.generalAppVersion != slot.version) {
    return Failed("general app. image burning fail.\r\n",
                  "The instrument reports general app. version " +
                      device::FormatVersion(link.identity.generalAppVersion) + ".\r\n");
  }
  return {.text = "general app. image burning succeed.\r\n", .result = {Verdict::Burnt, false}};
}

// What the inputs controller's burn came to before its version is read back.
struct IctrlBurn {
  const char* text = "";
  // Every piece of the image went through: the controller may burn it, whatever it answered.
  bool imageSent = false;
  // A request failed or the controller may still take commands for image data: the command
  // that leaves its mode must go over a fresh connection.
  bool linkInDoubt = false;
};

enum class Answer { Accepted, Refused, None };

// One command that must be accepted, told apart from one that got no answer at all.
Answer Ask(device::DeviceLink& link, device::ReplyWord& reply, std::span<const Byte> command) {
  if (!reply.Send(link, command, 1)) return Answer::None;
  return reply.Value() == device::REPLY_OK ? Answer::Accepted : Answer::Refused;
}

// Enters the command mode. An instrument still busy with a burn that an interrupted run left
// behind is waited for when the caller allows it, and asked once more.
Answer EnterIctrlMode(device::DeviceLink& link, UploadSink& sink, device::ReplyWord& reply) {
  const Answer first = Ask(link, reply, device::CMD_ICTRL_ENTER);
  const std::uint32_t waitMs = sink.BusyWaitMs();
  if (first != Answer::Refused || waitMs == 0) return first;
  device::ReplyWord status;
  if (!status.Send(link, device::CMD_STATUS_POLL, device::STATUS_POLL_REPLY_SIZE) ||
      status.Value() != device::REPLY_BUSY) {
    return first;
  }
  sink.Waiting(
      "The instrument is still busy, most likely burning an image that an earlier, "
      "interrupted run sent: waiting for it.");
  for (std::uint32_t waited = 0; waited < waitMs && status.Value() == device::REPLY_BUSY;
       waited += kStatusPollIntervalMs) {
    sink.Wait(link.clock(), kStatusPollIntervalMs);
    if (!status.Send(link, device::CMD_STATUS_POLL, device::STATUS_POLL_REPLY_SIZE)) {
      return Answer::None;
    }
  }
  if (status.Value() == device::REPLY_BUSY) return first;
  link.SendIgnoringAnswer(device::CMD_ICTRL_LEAVE);
  sink.Wait(link.clock(), kIctrlLeaveToEnterMs);
  return Ask(link, reply, device::CMD_ICTRL_ENTER);
}

// Runs inside the command mode; `reply` holds what the leave before it answered.
IctrlBurn BurnInputsCtrl(device::DeviceLink& link, const ImageSlot& slot, UploadSink& sink,
                         device::ReplyWord& reply) {
  // A refusal leaves the controller as it was; a lost answer may hide an accepted command.
  if (const Answer entered = EnterIctrlMode(link, sink, reply); entered != Answer::Accepted) {
    return {.text = "Failure to enter in ICTRL cmd mode", .linkInDoubt = entered == Answer::None};
  }
  // Whatever the answer to the start, the controller may have begun to wait for image data.
  if (!reply.Accepted(link, IctrlUploadStart(slot.size))) {
    return {.text = "Failure to start image uploading.", .linkInDoubt = true};
  }
  sink.Log("Upload input controller app. image.");
  if (!reply.SendImage(link, ImageOf(slot), &sink)) {
    // Without an answer to the last piece, the controller may still have taken the image whole.
    return {.text = "\r\nFail.", .imageSent = !reply.TransferBroke(), .linkInDoubt = true};
  }
  // Only a busy answer shows that the controller counted the whole image; after any other it
  // may still wait for data.
  const bool counted = reply.Value() == device::REPLY_BUSY;
  sink.Log(" Ok\r\nBurn image.");
  sink.Pump();
  bool pollFailed = false;
  // A "+" after the 1st, 11th, 21st ... poll shows that the burning goes on.
  for (int counter = kBurnPolls; reply.Value() == device::REPLY_BUSY && counter > 0; --counter) {
    sink.Wait(link.clock(), kStatusPollIntervalMs);
    if (!reply.Send(link, device::CMD_STATUS_POLL, device::STATUS_POLL_REPLY_SIZE)) {
      pollFailed = true;
      break;
    }
    sink.BurnPolled(kBurnPolls - counter + 1, kBurnPolls);
    if (counter % kBurnProgressEvery == 0) sink.Log("+");
    sink.Pump();
  }
  return {.text = reply.Value() == device::REPLY_OK ? " Ok." : " Fail.",
          .imageSent = true,
          .linkInDoubt = !counted || pollFailed};
}

// Leaves the command mode over the link, or over a fresh connection when the link is in doubt
// or the leave was not accepted. True once a leave was accepted.
bool LeaveIctrlMode(device::DeviceLink& link, const device::Uid& uid, bool linkInDoubt) {
  if (!linkInDoubt && link.RequestAccepted(device::CMD_ICTRL_LEAVE)) return true;
  return device::ReopenByUid(link, uid) && link.RequestAccepted(device::CMD_ICTRL_LEAVE);
}

// Reads the controller's version back, giving a controller that restarts after its burn up to
// a second; each read leaves the mode again. `left` ends as whether the last leave was accepted.
bool ReadBackIctrlVersion(device::DeviceLink& link, UploadSink& sink, std::uint16_t& version,
                          bool& left) {
  const std::uint64_t until = link.clock().NowMs() + kIctrlReadBackMs;
  for (;;) {
    if (device::ReadInputsCtrlVersion(link, version, &left)) return true;
    if (!link.IsOpen() || link.clock().NowMs() + kStatusPollIntervalMs > until) return false;
    sink.Wait(link.clock(), kStatusPollIntervalMs);
  }
}

}  // namespace

BurnResult UploadGeneralApp(device::DeviceLink& link, const ImageSlot& slot, UploadSink& sink) {
  const Closing closing = BurnGeneralApp(link, slot, sink);
  sink.Log(closing.text);
  if (!closing.found.empty()) sink.Log(closing.found);
  sink.Pump();
  return closing.result;
}

BurnResult UploadInputsCtrl(device::DeviceLink& link, const ImageSlot& slot, UploadSink& sink) {
  if (slot.size >= INPUTS_CTRL_SIZE_LIMIT) {
    sink.Log("Image too large for the inputs controller.\r\n");
    return {};
  }
  const device::Uid uid = link.identity.uid;
  device::ReplyWord reply;
  // Leave first, in case an earlier run left the controller in its command mode.
  static_cast<void>(reply.Send(link, device::CMD_ICTRL_LEAVE, 1));
  sink.Wait(link.clock(), kIctrlLeaveToEnterMs);
  const IctrlBurn burn = BurnInputsCtrl(link, slot, sink, reply);
  // The command mode is left on every path, also when entering it failed.
  bool left = LeaveIctrlMode(link, uid, burn.linkInDoubt);

  Closing closing{.text = burn.text};
  if (burn.imageSent && !link.IsOpen()) {
    closing.result.verdict = Verdict::Unconfirmed;
    closing.found =
        "\r\nThe instrument could not be reached again to read the inputs controller's version: "
        "Re-scan shows which version it runs.";
  } else if (burn.imageSent) {
    // The burn counts once the controller reports the image's version, read as the scan does;
    // whatever the burning's polls said, the version read back tells what it runs.
    std::uint16_t version = device::VERSION_NOT_READ;
    const bool read = ReadBackIctrlVersion(link, sink, version, left);
    link.identity.inputsCtrlVersion = version;
    if (!read) {
      // A controller that cannot be read may still take commands for image data, where a
      // leave is taken for data and answered like one: leave over a fresh connection.
      left = false;
      closing.result.verdict = Verdict::Unconfirmed;
      closing.found =
          "\r\nThe inputs controller did not report its version: Re-scan shows which version "
          "it runs.";
    } else if (version != slot.version) {
      if (std::string_view(closing.text) == " Ok.") closing.text = " Fail.";
      closing.found =
          "\r\nThe inputs controller reports version " + device::FormatVersion(version) + ".";
    } else {
      closing.result.verdict = Verdict::Burnt;
      if (std::string_view(burn.text) != " Ok.") {
        closing.found = "\r\nThe inputs controller now reports the image's version " +
                        device::FormatVersion(version) + ": the image was burnt.";
      }
    }
    if (!left) left = LeaveIctrlMode(link, uid, true);
  }
  sink.Log(closing.text);
  if (!closing.found.empty()) sink.Log(closing.found);
  if (!left) {
    sink.Log(
        "\r\nThe inputs controller may still be in its command mode: a Re-scan or the next "
        "burn ends it.");
  }
  return closing.result;
}

BurnResult UploadSlot(int index, device::DeviceLink& link, const ImageSlot& slot,
                      UploadSink& sink) {
  return index == SLOT_GENERAL_APP ? UploadGeneralApp(link, slot, sink)
                                   : UploadInputsCtrl(link, slot, sink);
}

std::uint32_t WaitsLeftMs(int index, std::int32_t findAttempts, int pollsDone) {
  if (index == SLOT_GENERAL_APP) {
    // FindByUid's scans are 100 ms apart.
    constexpr std::uint32_t kScanPauseMs = 100;
    const std::int32_t scans = findAttempts > 0 ? findAttempts : kRebootFindAttempts;
    return kImageCheckPolls * kStatusPollIntervalMs + kRebootWaitMs +
           static_cast<std::uint32_t>(scans) * kScanPauseMs;
  }
  const int pollsLeft = pollsDone < kBurnPolls ? kBurnPolls - pollsDone : 0;
  return static_cast<std::uint32_t>(pollsLeft) * kStatusPollIntervalMs + kIctrlReadBackMs;
}

bool WorthBurning(std::uint16_t imageVersion, std::uint16_t deviceVersion) {
  return deviceVersion == device::VERSION_NOT_READ || imageVersion > deviceVersion;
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
