#include "device/identity.h"

#include <algorithm>
#include <cstdio>

#include "device/bytes.h"
#include "device/protocol.h"
#include "device/reply.h"

namespace device {

namespace {

constexpr std::uint32_t kFindRetryPauseMs = 100;
constexpr std::uint32_t kIctrlLeaveSettleMs = 20;
constexpr std::int32_t kIctrlVersionPollMs = 20;
constexpr std::int32_t kIctrlVersionTimeoutMs = 60;

}  // namespace

bool FindDeviceRetrying(DeviceLink& link, std::int32_t attempts) {
  for (std::int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (link.FindDevice()) return true;
    if (attempt + 1 < attempts) link.clock().Sleep(kFindRetryPauseMs);
  }
  return false;
}

bool ReadUid(DeviceLink& link, Uid& uid) {
  // One buffer carries the command out and the identifier back.
  Uid buffer{};
  std::copy(CMD_READ_UID.begin(), CMD_READ_UID.end(), buffer.begin());
  std::uint32_t returned = 0;
  // The device always answers 12 bytes; fewer means the link broke mid-reply, and bytes it
  // never sent must not be taken for its identifier.
  if (!link.Request(std::span<const std::uint8_t>(buffer.data(), CMD_READ_UID.size()),
                    buffer.data(), UID_SIZE, returned) ||
      returned < UID_SIZE) {
    return false;
  }
  uid = buffer;
  return true;
}

bool ReadIdentity(DeviceLink& link, DeviceIdentity& identity) {
  std::uint8_t versions[4] = {};
  std::uint32_t returned = 0;
  const bool versionsRead =
      link.Request(CMD_READ_VERSIONS, versions, sizeof versions, returned) && returned >= 2;
  if (versionsRead) {
    identity.generalAppVersion = LoadLe16(versions);
    identity.hwVersion = returned == 4 ? LoadLe16(versions + 2) : 0;
  }

  // As in ReadUid, a short answer is no identifier.
  Uid uid{};
  if (!link.Request(CMD_READ_UID, uid.data(), UID_SIZE, returned) || returned < UID_SIZE) {
    link.Close();
    identity.uid = kNoUid;
    return false;
  }

  // Without the versions, a hardware version kept from another instrument would let a
  // package for that one pass this one's compatibility check.
  if (!versionsRead && uid != identity.uid) identity.hwVersion = 0;
  static_cast<void>(ReadInputsCtrlVersion(link, identity.inputsCtrlVersion));
  identity.uid = uid;
  return true;
}

bool ReadInputsCtrlVersion(DeviceLink& link, std::uint16_t& version) {
  // Leave first, in case an earlier run left the controller in its command mode.
  link.SendIgnoringAnswer(CMD_ICTRL_LEAVE);
  link.clock().Sleep(kIctrlLeaveSettleMs);
  bool read = false;
  if (link.RequestAccepted(CMD_ICTRL_ENTER)) {
    const std::uint32_t r =
        link.ExecuteCommand(CMD_ICTRL_READ_VERSION, kIctrlVersionPollMs, kIctrlVersionTimeoutMs);
    if (ResultCount(r) == 3 && ResultStatus(r) == REPLY_OK) {
      version = static_cast<std::uint16_t>(r >> 8);
      read = true;
    }
  }
  link.SendIgnoringAnswer(CMD_ICTRL_LEAVE);
  return read;
}

std::string DeviceInfoText(const DeviceIdentity& identity) {
  std::string text;
  if (identity.hwVersion != 0) {
    char line[40];
    std::snprintf(line, sizeof line, "Device HW version: 0x%X\r\n", identity.hwVersion);
    text += line;
  }
  text += "General app. version:";
  text += FormatVersion(identity.generalAppVersion);
  text += "\r\nInp. controller app. version:";
  text += FormatVersion(identity.inputsCtrlVersion);
  return text;
}

std::string UidText(const Uid& uid) {
  // Bytes 5 to 11 are the identifier's text part: at most 7 characters, ending at a zero.
  char name[8] = {};
  for (std::size_t i = 0; i < 7 && uid[5 + i] != 0; ++i) name[i] = static_cast<char>(uid[5 + i]);
  char text[40];
  std::snprintf(text, sizeof text, "%s.%02X.%08X", name, uid[4], LoadLe32(uid.data()));
  return text;
}

}  // namespace device
