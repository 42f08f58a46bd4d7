#pragma once

#include <cstdint>

#include "device/device_link.h"
#include "device/log_sink.h"
#include "firmware/image_package.h"

// The two upload procedures, free of any window: they talk to the instrument through the link
// and tell the caller what happens through a sink, so the window and the command line run the
// same steps with the same texts.
namespace firmware {

// What an upload procedure needs from its caller besides the link.
class UploadSink : public device::LogSink, public device::ChunkObserver {
 public:
  // Progress displays listen here; the window shows only the log.
  void PieceSent(std::size_t sentBytes, std::size_t totalBytes) override {
    static_cast<void>(sentBytes);
    static_cast<void>(totalBytes);
  }
  // One status poll of the inputs controller's burning went by, of at most `limit`.
  virtual void BurnPolled(int poll, int limit) {
    static_cast<void>(poll);
    static_cast<void>(limit);
  }
  // Lets waiting input through between steps (the window handles clicks meanwhile).
  virtual void Pump() = 0;
  // Finds the instrument again after the general application restarted it, trying up to
  // `attempts` times; true when it answered.
  [[nodiscard]] virtual bool FindAgain(std::int32_t attempts) = 0;
};

// How an upload procedure ended. A burn counts only when the instrument confirms it: the same
// instrument answers afterwards and reports the image's version.
enum class Burn {
  Burnt,
  Failed,
  // The instrument's state is unknown (it may still wait for image data) or another
  // instrument answered: nothing more of this upload may go to any instrument.
  Stop,
};

// Burns the general application: start, image, image check, restart, found again.
[[nodiscard]] Burn UploadGeneralApp(device::DeviceLink& link, const ImageSlot& slot,
                                    UploadSink& sink);
// Burns the inputs controller's application inside its command mode, which is left on every
// path, then reads the controller's version back.
[[nodiscard]] Burn UploadInputsCtrl(device::DeviceLink& link, const ImageSlot& slot,
                                    UploadSink& sink);

// An "mIMF" package names the one hardware version it suits; an "MIMF" package a range of
// driver minor numbers.
[[nodiscard]] bool PackageSuitsDevice(const ImagePackage& package,
                                      const device::DeviceIdentity& identity);

// The instrument's version of what slot `index` holds.
[[nodiscard]] std::uint16_t DeviceVersionOf(int index, const device::DeviceIdentity& identity);

// The version gate: an image older than what the instrument runs is only burnt when the user
// allows it (holding Ctrl in the window). A version that was not read never stops an image.
enum class OlderImages { Refuse, Allow };
[[nodiscard]] bool PassesVersionGate(std::uint16_t imageVersion, std::uint16_t deviceVersion,
                                     OlderImages older);

}  // namespace firmware
