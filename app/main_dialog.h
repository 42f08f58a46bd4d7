#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/device_link.h"
#include "device/identity.h"
#include "device/log_sink.h"
#include "firmware/image_package.h"
#include "firmware/package_signature.h"
#include "platform/driver.h"
#include "platform/ui.h"

namespace app {

// serviceFlags bits.
constexpr std::uint32_t FLAG_CROSSBAR_POWER_ON = 0x1;
constexpr std::uint32_t FLAG_CALIBRATION_RUNNING = 0x2;

// The message box of a package refused because no trusted key signed it. One array, so that the
// result of LoadImageFile can be told by its address.
extern const char TEXT_UNTRUSTED_PACKAGE[];

// Whether RefreshImageChecks overwrites check boxes the user set by hand (it always does; the
// enum keeps call sites readable).
enum class Overwrite { Yes };

// The updater's one window. It owns everything of a run: the device link, the firmware package,
// the service flags and the log text.
class MainDialog : public platform::Dialog, public device::LogSink {
 public:
  explicit MainDialog(platform::Driver& driver);
  ~MainDialog() override;

  bool OnInitDialog() override;
  bool PreTranslateMessage(const platform::Msg& msg) override;
  platform::IconHandle OnQueryDragIcon() override;

  // Window and log text.
  void OnPaint();
  void OnDestroy();
  void OnRescan();
  void OnOk();
  void OnCancel();
  void SetLog(std::string_view text);        // replace
  void AppendLog(std::string_view text);     // append
  void ShowLog();                            // control 1003 shows the whole log
  void Log(std::string_view text) override;  // append and show

  // Device identity and presence.
  bool RefreshDevice(std::int32_t attempts);
  bool CheckDevicePresence();
  // RefreshDevice for the instrument with `uid` only, after an upload restarted it: the scan
  // looks at every instrument and takes none other.
  device::Search FindAgain(const device::Uid& uid, std::int32_t attempts, device::Uid& other,
                           const std::function<void(std::uint32_t ms)>& pause = {},
                           std::uint16_t awaitedVersion = device::VERSION_NOT_READ);

  // Firmware package and image list.
  void PreparePackage();
  void LoadDefaultPackage();
  // nullptr on success, otherwise the result text.
  const char* LoadImageFile(const char* path);
  void RefreshImageChecks();
  void UpdateUploadButton();
  void OnBrowseImage();

  // Image upload.
  void UploadImages();

  // Service keys and controller modes.
  void OnIcCmdMode();
  void OnExIcCmdMode(int id);
  void OnRecalibrateIcrc();

  device::DeviceLink link;
  firmware::ImagePackage package;
  std::uint32_t serviceFlags = 0;
  // The log text, to read: it changes through SetLog and AppendLog only, so that ShowLog knows
  // how much of it the log field shows already.
  const std::string& logText = log_;
  platform::IconHandle icon = 0;
  // Training mode: the instrument is a simulated one, and the device information says so.
  bool training = false;

  [[nodiscard]] bool UploadRunning() const { return uploadRunning_; }
  [[nodiscard]] bool ClosePending() const { return closePending_; }

 protected:
  bool OnMessage(const platform::Message& m) override;

 private:
  class UploadRun;
  class ModeRun;

  // Both device fields say "...".
  void ShowNoDevice();
  // Control 1003 shows a text other than the log (the device information).
  void ShowInLogField(std::string_view text);
  // Control 1003 shows the identified instrument's information, and in training mode that the
  // instrument is a simulated one.
  void ShowDeviceInfo();
  // Empties the package and the image list, as after a file that could not be read.
  void ForgetPackage();
  // Shortcut actions that run at once.
  void ToggleCrossbarPower();
  void CalibrateExtController();
  void ShowUid();

  // How many bytes of the log's start the log field shows, as nothing but appends happened to
  // the log since it was shown; kLogNotShown when the field shows something else.
  static constexpr std::size_t kLogNotShown = static_cast<std::size_t>(-1);
  std::string log_;
  std::size_t logShown_ = kLogNotShown;

  // The trusted signature the package was accepted by, checked again before an upload; nothing
  // is required when no key was trusted as the package was read.
  firmware::AcceptedSignature acceptedSignature_;

  // Set while UploadImages runs: commands that would send to the instrument, or free or replace
  // what the upload uses, are ignored, and a close is held back until it ends.
  bool uploadRunning_ = false;
  bool closePending_ = false;
  // Set while a controller mode's dialog runs.
  bool modeOpen_ = false;
};

// Where the minimized window draws its icon: centred, in integer arithmetic.
void CenteredIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight, int& x,
                          int& y);

}  // namespace app
