#pragma once

#include <cstdint>

#include <string_view>

#include "device/device_link.h"
#include "device/identity.h"
#include "device/log_sink.h"
#include "firmware/image_package.h"

// The two upload procedures, free of any window: they talk to the instrument through the link
// and tell the caller what happens through a sink, so the window and the command line run the
// same steps with the same texts.
namespace firmware {

// What an upload procedure needs from its caller besides the link.
class UploadSink : public device::LogSink, public device::ChunkObserver {
 public:
  // Progress displays listen here; the window lets waiting input through here during long
  // transfers.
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
  // Waits `ms` for the instrument on its clock. The window lets waiting input through meanwhile,
  // so that a slow instrument never leaves it unanswering; the command line just sleeps.
  virtual void Wait(platform::Clock& clock, std::uint32_t ms) { clock.Sleep(ms); }
  // Finds the instrument with `uid` again after the general application restarted it, trying
  // up to `attempts` times, waiting between them as Wait does. Another instrument is never taken
  // for it: `other` ends as the UID of one that answered in its place at the last scan, or none.
  [[nodiscard]] virtual device::Search FindAgain(const device::Uid& uid, std::int32_t attempts,
                                                 device::Uid& other) = 0;
  // How long to wait for an instrument that refuses the inputs controller's command mode because
  // it is still busy, with a burn that an earlier, interrupted run started; 0: not at all. A
  // caller that waits says so in `Waiting`, which hears the reason before the wait.
  [[nodiscard]] virtual std::uint32_t BusyWaitMs() const { return 0; }
  // The general-application version FindAgain waits for: an instrument slow to restart may
  // still answer with its old one for a while.
  std::uint16_t awaitedVersion = device::VERSION_NOT_READ;
  virtual void Waiting(std::string_view reason) { static_cast<void>(reason); }
};

// What is known of an image's burn when its procedure has ended.
enum class Verdict {
  Burnt,        // the same instrument answered afterwards and reports the image's version
  Failed,       // refused, reported a failure, or another version was read back
  Unconfirmed,  // the instrument took the image, but could not be read back
};

struct BurnResult {
  Verdict verdict = Verdict::Failed;
  // The instrument's state is unknown (it may still wait for image data, or it did not come
  // back from its restart): nothing more of this upload may go to it.
  bool stop = false;
};

// Burns the general application: start, image, image check, restart, found again.
[[nodiscard]] BurnResult UploadGeneralApp(device::DeviceLink& link, const ImageSlot& slot,
                                          UploadSink& sink);
// Burns the inputs controller's application inside its command mode, then reads the
// controller's version back. The mode is left on every path, on a fresh connection when the
// link is in doubt.
[[nodiscard]] BurnResult UploadInputsCtrl(device::DeviceLink& link, const ImageSlot& slot,
                                          UploadSink& sink);
// The procedure that burns slot `index`.
[[nodiscard]] BurnResult UploadSlot(int index, device::DeviceLink& link, const ImageSlot& slot,
                                    UploadSink& sink);

// The most the waits of slot `index`'s procedure still take once its image data has gone, in
// milliseconds, when the instrument answers every request at once: the image check, the restart
// and the search for the instrument (`findAttempts` scans; 0: as many as the procedure makes),
// or the burning's status polls (`pollsDone` of them gone) and the version read back. What a
// caller tells people when they ask how long a burn under way still takes.
[[nodiscard]] std::uint32_t WaitsLeftMs(int index, std::int32_t findAttempts, int pollsDone = 0);

// Which images are worth burning: those newer than what the instrument runs, or all when its
// version was not read. The window ticks these rows; the command line burns these slots.
[[nodiscard]] bool WorthBurning(std::uint16_t imageVersion, std::uint16_t deviceVersion);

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
