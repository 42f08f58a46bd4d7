/*
 * Keeps the window's device fields in step with the instrument the link is open to. RefreshDevice
 * and FindAgain both close the link, drop the cached versions and clear serviceFlags before
 * searching, so nothing from the previous instrument survives. A failed search sets the uid to
 * kNoUid and shows the no-device text. CheckDevicePresence only re-reads the uid over the current
 * link, and calls RefreshDevice(1) when the uid has changed.
 */
#include <string>

#include "app/main_dialog.h"
#include "device/identity.h"
#include "resources/resource_ids.h"

namespace app {

namespace {

constexpr const char* kNoDevice = "...";
// The line under the device information in training mode.
constexpr const char* kTrainingLine = "\r\nTraining mode: simulated instrument";

}  // namespace

bool MainDialog::RefreshDevice(std::int32_t attempts) {
  device::DeviceIdentity& identity = link.identity;
  link.Close();
  identity.ForgetVersions();
  serviceFlags = 0;

  // Kept so that only a different instrument, not the same one found again, re-ticks the image
  // list against its versions; with no package loaded there are no rows to tick.
  const device::Uid previousUid = identity.uid;
  bool found = device::FindDeviceRetrying(link, attempts);
  if (found) {
    SetItemText(resources::IDC_DEVICE_NAME, link.driverDescription);
    found = device::ReadIdentity(link, identity);
  }
  if (!found) {
    identity.uid = device::kNoUid;
    ShowNoDevice();
    return false;
  }
  ShowDeviceInfo();
  if (identity.uid != previousUid && package.loadedCount != 0) RefreshImageChecks();
  return true;
}

device::Search MainDialog::FindAgain(const device::Uid& uid, std::int32_t attempts,
                                     device::Uid& other,
                                     const std::function<void(std::uint32_t ms)>& pause,
                                     std::uint16_t awaitedVersion) {
  link.Close();
  link.identity.ForgetVersions();
  serviceFlags = 0;
  const device::Search found =
      device::FindByUid(link, uid, attempts, &other, pause, awaitedVersion);
  if (found == device::Search::NotFound) {
    link.identity.uid = device::kNoUid;
    ShowNoDevice();
    return found;
  }
  SetItemText(resources::IDC_DEVICE_NAME, link.driverDescription);
  ShowDeviceInfo();
  return found;
}

bool MainDialog::CheckDevicePresence() {
  device::Uid uid{};
  if (device::ReadUid(link, uid)) {
    // Same uid: the link and both fields are left as they are.
    if (uid == link.identity.uid) return true;
    return RefreshDevice(1);
  }
  link.Close();
  ShowNoDevice();
  return false;
}

void MainDialog::ShowDeviceInfo() {
  std::string text = device::DeviceInfoText(link.identity);
  if (training) text += kTrainingLine;
  ShowInLogField(text);
}

void MainDialog::ShowNoDevice() {
  SetItemText(resources::IDC_DEVICE_NAME, kNoDevice);
  ShowInLogField(kNoDevice);
}

}  // namespace app
