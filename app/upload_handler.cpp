#include "app/main_dialog.h"
#include "firmware/upload.h"
#include "resources/resource_ids.h"

namespace app {

namespace {

// The window's side of an upload procedure: log lines are appended and shown, waiting input is
// let through, and the restarted instrument is found by a scan that updates the window.
class WindowUploadSink final : public firmware::UploadSink {
 public:
  explicit WindowUploadSink(MainDialog& dialog) : dialog_(dialog) {}

  void Log(std::string_view text) override {
    dialog_.AppendLog(text);
    dialog_.ShowLog();
  }
  void Pump() override { platform::DrainMessages(); }
  bool FindAgain(std::int32_t attempts) override { return dialog_.RefreshDevice(attempts); }

 private:
  MainDialog& dialog_;
};

}  // namespace

// Marks the upload as running for the commands that DrainMessages dispatches meanwhile, and
// carries out a close of the window that arrived during it once the upload is over.
class MainDialog::UploadRun {
 public:
  explicit UploadRun(MainDialog& dialog) : dialog_(dialog) { dialog_.uploadRunning_ = true; }
  ~UploadRun() {
    dialog_.uploadRunning_ = false;
    if (dialog_.closePending_) {
      dialog_.closePending_ = false;
      dialog_.EndDialog(platform::IDCANCEL);
    }
  }
  UploadRun(const UploadRun&) = delete;
  UploadRun& operator=(const UploadRun&) = delete;

 private:
  MainDialog& dialog_;
};

void MainDialog::UploadImages() {
  // A click dispatched by DrainMessages while an upload runs must not start another one.
  if (uploadRunning_) return;
  UploadRun run(*this);

  SetLog("");
  if (!CheckDevicePresence()) return;
  if (!firmware::PackageSuitsDevice(package, link.identity)) {
    MessageBox("Incompatible device and image versions!");
    return;
  }

  WindowUploadSink sink(*this);
  int attemptCount = 0;
  for (int index = 0; index < firmware::SLOT_COUNT; ++index) {
    const firmware::ImageSlot& slot = package.slots[index];
    // A slot without a row of its own has no check box the user could have ticked.
    if (!slot.IsLoaded() || slot.listRow < 0) continue;
    if (ListGetItemState(resources::IDC_IMAGE_LIST, slot.listRow, platform::LVIS_STATEIMAGEMASK) ==
        platform::LVIS_UNCHECKED) {
      continue;
    }
    // Read now: a general-application upload before this slot has refreshed the versions.
    // Holding Ctrl lets a technician go back to an older image.
    const std::uint16_t deviceVersion = firmware::DeviceVersionOf(index, link.identity);
    if (!firmware::PassesVersionGate(slot.version, deviceVersion, firmware::OlderImages::Refuse) &&
        !platform::Host().IsKeyDown(platform::VK_CONTROL)) {
      ListSetItemState(resources::IDC_IMAGE_LIST, slot.listRow, platform::LVIS_UNCHECKED,
                       platform::LVIS_STATEIMAGEMASK);
      MessageBox("Unable to upload image with version value less then existing one!");
      continue;
    }
    ++attemptCount;
    const firmware::Burn burn = index == firmware::SLOT_GENERAL_APP
                                    ? firmware::UploadGeneralApp(link, slot, sink)
                                    : firmware::UploadInputsCtrl(link, slot, sink);
    if (burn == firmware::Burn::Burnt) {
      ListSetItemState(resources::IDC_IMAGE_LIST, slot.listRow, platform::LVIS_UNCHECKED,
                       platform::LVIS_STATEIMAGEMASK);
    }
    if (burn == firmware::Burn::Stop) return;
  }
  if (attemptCount == 0) MessageBox("There is nothing to update!");
}

}  // namespace app
