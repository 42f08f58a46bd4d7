#include "app/main_dialog.h"
#include "firmware/upload.h"
#include "resources/resource_ids.h"

namespace app {

namespace {

// The longest the window goes without handling waiting input during a transfer.
constexpr std::uint64_t kDrainEveryMs = 100;
// The longest slice of a wait between two drains.
constexpr std::uint32_t kWaitSliceMs = 50;

// The window's side of an upload procedure: log lines are appended and shown, waiting input is
// let through (between the pieces of an image too, once a tenth of a second has gone by, so
// that a slow instrument never leaves the window unanswering), and the restarted instrument is
// found by a scan that updates the window.
class WindowUploadSink final : public firmware::UploadSink {
 public:
  explicit WindowUploadSink(MainDialog& dialog)
      : dialog_(dialog), lastDrainMs_(dialog.link.clock().NowMs()) {}

  void Log(std::string_view text) override {
    dialog_.AppendLog(text);
    dialog_.ShowLog();
  }
  void Pump() override {
    platform::DrainMessages();
    lastDrainMs_ = dialog_.link.clock().NowMs();
  }
  // Between the pieces of an image: drained before the next piece would take the stretch past
  // the limit, judged by how long the last piece took.
  void PieceSent(std::size_t sentBytes, std::size_t totalBytes) override {
    const std::uint64_t now = dialog_.link.clock().NowMs();
    const std::uint64_t piece = now - lastPieceMs_;
    lastPieceMs_ = now;
    if (sentBytes < totalBytes && now + piece - lastDrainMs_ > kDrainEveryMs) Pump();
  }
  // A wait is cut into slices, with waiting input let through before and after each.
  void Wait(platform::Clock& clock, std::uint32_t ms) override {
    Pump();
    while (ms > 0) {
      const std::uint32_t slice = ms < kWaitSliceMs ? ms : kWaitSliceMs;
      clock.Sleep(slice);
      ms -= slice;
      Pump();
    }
    lastPieceMs_ = clock.NowMs();
  }
  device::Search FindAgain(const device::Uid& uid, std::int32_t attempts,
                           device::Uid& other) override {
    return dialog_.FindAgain(
        uid, attempts, other, [this](std::uint32_t ms) { Wait(dialog_.link.clock(), ms); },
        awaitedVersion);
  }

 private:
  MainDialog& dialog_;
  std::uint64_t lastDrainMs_;
  std::uint64_t lastPieceMs_ = lastDrainMs_;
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
  // Made first, so that the time to the first drain counts from the click, not from after the
  // presence check.
  WindowUploadSink sink(*this);

  SetLog("");
  // The signature that let the package in is checked once more, on the very bytes about to be
  // sent, before anything goes to the instrument.
  if (!firmware::StillVerifies(package, acceptedSignature_)) {
    ForgetPackage();
    UpdateUploadButton();
    MessageBox(TEXT_UNTRUSTED_PACKAGE);
    return;
  }
  if (!CheckDevicePresence()) return;
  if (!firmware::PackageSuitsDevice(package, link.identity)) {
    MessageBox("Incompatible device and image versions!");
    return;
  }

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
    const firmware::BurnResult burn = firmware::UploadSlot(index, link, slot, sink);
    // Only a burn the instrument confirmed loses its tick: a failed or unconfirmed one is
    // there to be tried again.
    if (burn.verdict == firmware::Verdict::Burnt) {
      ListSetItemState(resources::IDC_IMAGE_LIST, slot.listRow, platform::LVIS_UNCHECKED,
                       platform::LVIS_STATEIMAGEMASK);
    }
    if (burn.stop) return;
  }
  if (attemptCount == 0) MessageBox("There is nothing to update!");
}

}  // namespace app
