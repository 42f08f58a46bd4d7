#pragma once

#include <cstdint>
#include <string>

#include "device/device_link.h"

// Finding the instrument and asking it who it is: the sequence the window runs at every scan and
// after a restart, and that the command line runs for each instrument it lists.
namespace device {

// Scans for the instrument up to `attempts` times, 100 ms apart; true once one is open.
[[nodiscard]] bool FindDeviceRetrying(DeviceLink& link, std::int32_t attempts);

// Reads the open instrument's versions, its UID and the inputs controller's version into
// `identity`. The versions read first land even when the UID read then fails; when they cannot
// be read and the UID is another instrument's, the hardware version becomes unknown (0). The inputs
// controller's version stays as it was when the controller does not answer. Returns false, with
// the link closed and the UID set to none, when the UID cannot be read.
[[nodiscard]] bool ReadIdentity(DeviceLink& link, DeviceIdentity& identity);

// Reads the inputs controller's version: leave its command mode, settle, enter, read, leave.
// `version` is left as it was when the controller does not answer; false then.
[[nodiscard]] bool ReadInputsCtrlVersion(DeviceLink& link, std::uint16_t& version);

// Reads the UID alone into `uid`; false when the request fails or answers short.
[[nodiscard]] bool ReadUid(DeviceLink& link, Uid& uid);

// The text control 1003 shows after a successful scan: the hardware version when reported,
// then the two application versions.
[[nodiscard]] std::string DeviceInfoText(const DeviceIdentity& identity);

// The UID as the service key shows it after "Device UID:": the text part (bytes 5-11, up to a
// zero), the batch byte and the serial number, "VSIM001.03.00012345".
[[nodiscard]] std::string UidText(const Uid& uid);

}  // namespace device
