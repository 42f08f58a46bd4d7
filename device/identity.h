#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device/device_link.h"

// Finding the instrument and asking it who it is: the sequence the window runs at every scan and
// after a restart, and that the command line runs for each instrument it lists.
namespace device {

// Scans for the instrument up to `attempts` times, 100 ms apart; true once one is open.
[[nodiscard]] bool FindDeviceRetrying(DeviceLink& link, std::int32_t attempts);

// Reads the open instrument's versions, its UID and the inputs controller's version into
// `identity`. The versions read first land even when the UID read then fails; when they cannot
// be read and the UID is not the one whose hardware version is kept, the hardware version becomes
// unknown (0). The inputs controller's version stays as it was when the controller does not
// answer. Returns false, with the link closed and the UID set to none, when the UID cannot be read.
[[nodiscard]] bool ReadIdentity(DeviceLink& link, DeviceIdentity& identity);

// Reads the inputs controller's version: leave its command mode, settle, enter, read, leave.
// `version` is left as it was when the controller does not answer; false then. `left`, when
// given, tells whether the closing leave was accepted.
[[nodiscard]] bool ReadInputsCtrlVersion(DeviceLink& link, std::uint16_t& version,
                                         bool* left = nullptr);

// How looking for one instrument by its UID ended.
enum class Search {
  Found,           // it answered, and its identity was read in full
  VersionsUnread,  // it answered with its UID, but its versions could not be read
  NotFound,        // it did not answer within the attempts
};

// Looks for the instrument with `uid` among all present ones, up to `attempts` scans 100 ms
// apart, and leaves it open with its identity read (the versions read anew). Another instrument
// is never taken for it: the others hear only the identify request and the UID read. One that
// answers its UID but not its versions, as an instrument still starting may, is looked at again
// at the next scan, and taken as it is at the last. `other`, when given, ends as the UID of an
// instrument that answered in its place at the last scan, or none.
// `pause`, when given, waits between the scans instead of the link's clock, and is also called
// with 0 after each open, for a caller that lets input through meanwhile. With `awaitedVersion`,
// an instrument that still reports another general-application version may not have restarted
// yet: it is looked at again at the next scan, and taken as it is at the last.
[[nodiscard]] Search FindByUid(DeviceLink& link, const Uid& uid, std::int32_t attempts,
                               Uid* other = nullptr,
                               const std::function<void(std::uint32_t ms)>& pause = {},
                               std::uint16_t awaitedVersion = VERSION_NOT_READ);

// Opens the instrument with `uid` again, in one scan, leaving the identity as it is: a fresh
// connection for a command that must not go over a link in doubt.
[[nodiscard]] bool ReopenByUid(DeviceLink& link, const Uid& uid);

// Reads the UID alone into `uid`; false when the request fails or answers short.
[[nodiscard]] bool ReadUid(DeviceLink& link, Uid& uid);

// The text control 1003 shows after a successful scan: the hardware version when reported,
// then the two application versions.
[[nodiscard]] std::string DeviceInfoText(const DeviceIdentity& identity);

// The UID as the service key shows it after "Device UID:": the text part (bytes 5-11, up to a
// zero), the batch byte and the serial number, "VSIM001.03.00012345".
[[nodiscard]] std::string UidText(const Uid& uid);

}  // namespace device
