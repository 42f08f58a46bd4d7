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

namespace {

enum class IdentityRead { Done, NoUid, OtherUid };

// The identity sequence; with `expected`, an instrument whose UID differs is closed right after
// its UID read (which lands in `other`) and `identity` is left as it was.
IdentityRead ReadIdentityOf(DeviceLink& link, DeviceIdentity& identity, const Uid* expected,
                            Uid* other = nullptr) {
  DeviceIdentity read = identity;
  std::uint8_t versions[4] = {};
  std::uint32_t returned = 0;
  const bool versionsRead =
      link.Request(CMD_READ_VERSIONS, versions, sizeof versions, returned) && returned >= 2;
  if (versionsRead) {
    read.generalAppVersion = LoadLe16(versions);
    read.hwVersion = returned == 4 ? LoadLe16(versions + 2) : 0;
  }

  // As in ReadUid, a short answer is no identifier.
  Uid uid{};
  if (!link.Request(CMD_READ_UID, uid.data(), UID_SIZE, returned) || returned < UID_SIZE) {
    link.Close();
    if (expected != nullptr) return IdentityRead::NoUid;
    identity = read;
    identity.uid = kNoUid;
    return IdentityRead::NoUid;
  }
  if (expected != nullptr && uid != *expected) {
    link.Close();
    if (other != nullptr) *other = uid;
    return IdentityRead::OtherUid;
  }

  // Without the versions, a hardware version kept from another instrument would let a
  // package for that one pass this one's compatibility check. The same instrument, found again
  // after a failed refresh or a replug, keeps it.
  if (!versionsRead && uid != read.lastUidRead) read.hwVersion = 0;
  read.lastUidRead = uid;
  static_cast<void>(ReadInputsCtrlVersion(link, read.inputsCtrlVersion));
  read.uid = uid;
  identity = read;
  return IdentityRead::Done;
}

}  // namespace

bool ReadIdentity(DeviceLink& link, DeviceIdentity& identity) {
  return ReadIdentityOf(link, identity, nullptr) == IdentityRead::Done;
}

Search FindByUid(DeviceLink& link, const Uid& uid, std::int32_t attempts, Uid* other,
                 const std::function<void(std::uint32_t ms)>& pause, std::uint16_t awaitedVersion) {
  for (std::int32_t attempt = 0; attempt < attempts; ++attempt) {
    const bool last = attempt + 1 == attempts;
    if (other != nullptr) *other = kNoUid;
    for (const std::string& path : link.InterfacePaths()) {
      if (link.Open(path) != OpenResult::Opened) continue;
      // A caller that waits in its own way may also let input through between the requests.
      if (pause) pause(0);
      DeviceIdentity identity = link.identity;
      identity.ForgetVersions();
      if (ReadIdentityOf(link, identity, &uid, other) != IdentityRead::Done) continue;  // closed
      link.identity = identity;
      const bool awaited =
          awaitedVersion == VERSION_NOT_READ || identity.generalAppVersion == awaitedVersion;
      if (identity.generalAppVersion != VERSION_NOT_READ && (awaited || last)) {
        return Search::Found;
      }
      if (last) return Search::VersionsUnread;
      link.Close();
      break;
    }
    if (last) break;
    if (pause) {
      pause(kFindRetryPauseMs);
    } else {
      link.clock().Sleep(kFindRetryPauseMs);
    }
  }
  return Search::NotFound;
}

bool ReopenByUid(DeviceLink& link, const Uid& uid) {
  link.Close();
  for (const std::string& path : link.InterfacePaths()) {
    if (link.Open(path) != OpenResult::Opened) continue;
    Uid found{};
    if (ReadUid(link, found) && found == uid) return true;
    link.Close();
  }
  return false;
}

bool ReadInputsCtrlVersion(DeviceLink& link, std::uint16_t& version, bool* left) {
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
  const bool leftNow = link.RequestAccepted(CMD_ICTRL_LEAVE);
  if (left != nullptr) *left = leftNow;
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
