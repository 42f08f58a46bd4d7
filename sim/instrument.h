#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/clock.h"
#include "sim/ext_controller.h"
#include "sim/firmware_image.h"
#include "sim/instrument_config.h"
#include "sim/reply.h"

// The simulated instrument: the main controller with its inputs controller and the external
// interface controller behind it, answering the driver's identify and command requests. It
// keeps no thread and reads no clock of its own: every request looks at the injected clock and
// brings the instrument's state up to that moment first.
namespace sim {

enum class FaultKind {
  Refuse,    // answer REPLY_REFUSED and do nothing
  StayBusy,  // answer REPLY_BUSY, and every status poll after it too
  Short,     // do the command, but return one reply byte less
  Garbage,   // do the command, but return noise instead of the reply
  DropLink,  // fail the request and drop the link; the instrument stays present
  Silent,    // never answer the request
};

// What a fault hits.
enum class FaultTarget {
  Commands,  // command requests, as the prefix says
  Identify,  // the identify request: refuse, drop or silent fail it
  // A host's open: refuse answers it with the open byte 00, drop hangs up without one.
  Open,
  // The end of an image transfer of either controller: refuse makes its check or burning end
  // in the refusal status at the status poll, busy makes it never end.
  Burn,
};

struct FaultRule {
  FaultKind kind = FaultKind::Refuse;
  // The command bytes a request must start with; empty hits every command request, image
  // data included. Prefix rules do not look at image data.
  std::vector<std::uint8_t> prefix = {};
  FaultTarget target = FaultTarget::Commands;
  // How many more requests it hits; negative: all of them.
  std::int32_t remaining = -1;
};

// Whether a fault of that kind can hit that target; refuse can hit all of them.
[[nodiscard]] bool FaultFits(FaultKind kind, FaultTarget target);

// What became of one request.
enum class Outcome {
  Replied,  // success with `returned` reply bytes
  Failed,   // the request failed
  Silent,   // no answer ever comes
  Dropped,  // the link dropped during the request
};

enum class LinkState { Present, Unplugged, Rebooting, Gone };

// What the instrument answers a host that opens it.
enum class OpenAnswer {
  Opened,
  Refused,  // as while another host holds it: the open byte 00
  Dropped,  // hung up on without an answer
};

class Instrument {
 public:
  Instrument(platform::Clock& clock, InstrumentConfig config);
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // One request of the driver: identify or command, by control code.
  [[nodiscard]] Outcome Control(std::uint32_t code, const std::uint8_t* input,
                                std::uint32_t inputLength, std::uint8_t* output,
                                std::uint32_t outputCapacity, std::uint32_t& returned);

  // Whether the instrument is on the bus now; brings a finished reboot to an end.
  [[nodiscard]] bool IsPresent();
  [[nodiscard]] LinkState linkState();
  // Changes every time the link drops, so that a front end knows its client's link is gone.
  [[nodiscard]] std::uint32_t linkGeneration() const { return linkGeneration_; }
  // A host opens the instrument, which nobody else holds. An opened link starts afresh: an image
  // transfer that an earlier host left unfinished is abandoned, so that what the new host sends
  // are commands again. A check or a burning that already runs goes on.
  [[nodiscard]] OpenAnswer Open();
  // The host closed its handle. A checked image restarts the instrument at this point.
  void HostClosed();

  // Lifecycle on demand.
  void Unplug();
  void Plug();
  void Reboot();
  void SetNeverReturn(bool neverReturn) { neverReturn_ = neverReturn; }
  void SetUid(const Uid& uid) { config_.uid = uid; }

  void AddFault(FaultRule rule) { faults_.push_back(std::move(rule)); }
  // Removes every fault and ends a busy phase that a fault made endless.
  void ClearFaults();

  [[nodiscard]] const InstrumentConfig& config() const { return config_; }
  InstrumentConfig& config() { return config_; }
  [[nodiscard]] std::uint8_t relayState() const { return ext_.relayState(); }
  [[nodiscard]] bool monitoring() const { return monitoring_; }
  [[nodiscard]] std::uint16_t extRate() const { return ext_.rate(); }
  // The inputs controller takes commands (07 01) until it is told to leave (07 00).
  [[nodiscard]] bool ictrlCommandMode() const { return ictrlMode_ == IctrlMode::Command; }

 private:
  enum class IctrlMode { Running, Left, Command, Exchange };
  enum class Upload { None, GeneralApp, InputsCtrl };
  enum class Crossbar { Off, On, IdDev };
  enum class Completion { None, AppImageCheck, IctrlBurn, IctrlVersion, RelaySwitch };
  struct PendingOp {
    bool active = false;    // a result waits for a status poll
    bool finished = false;  // the work is done, its effects applied
    std::uint64_t doneAtMs = 0;
    Completion completion = Completion::None;
    Reply result;
    std::uint8_t relayState = 0;
    // A fault makes the check or the burning fail.
    bool burnFails = false;
  };

  void Advance();
  void ResetRunState();
  void DropLink();
  void StartReboot();
  void Finish(PendingOp& op);
  void StartBusy(Completion completion, std::uint32_t durationMs, Reply& reply);
  void StartUpload(Upload upload, std::uint32_t size, Reply& reply);
  [[nodiscard]] bool Busy() const;
  FaultRule* MatchFault(FaultTarget target, const std::uint8_t* input = nullptr,
                        std::uint32_t length = 0);

  Outcome Identify(std::uint8_t* output, std::uint32_t capacity, std::uint32_t& returned);
  void Command(const std::uint8_t* in, std::uint32_t length, Reply& reply);
  void ImageData(const std::uint8_t* in, std::uint32_t length, Reply& reply);
  void DeviceGroup(const std::uint8_t* in, std::uint32_t length, Reply& reply);
  void StatusPoll(Reply& reply);
  void ReadInputEvents(Reply& reply);
  void CrossbarGroup(const std::uint8_t* in, std::uint32_t length, Reply& reply);
  void IctrlGroup(const std::uint8_t* in, std::uint32_t length, Reply& reply);
  void IctrlPassThrough(const std::uint8_t* in, std::uint32_t length, Reply& reply);
  void ExtGroup(const std::uint8_t* in, std::uint32_t length, Reply& reply);
  void GenerateInputEvents();
  std::uint8_t NextNoise();

  platform::Clock& clock_;
  InstrumentConfig config_;
  std::uint64_t nowMs_ = 0;

  LinkState link_ = LinkState::Present;
  std::uint32_t linkGeneration_ = 0;
  std::uint64_t rebootEndsAtMs_ = 0;
  bool neverReturn_ = false;
  bool rebootArmed_ = false;
  std::uint64_t rebootArmedAtMs_ = 0;
  std::uint16_t stagedAppVersion_ = 0;
  bool stagedAppVersionValid_ = false;

  std::vector<FaultRule> faults_;
  std::uint32_t noise_ = 0x2545F491u;

  PendingOp pending_;
  Upload upload_ = Upload::None;
  FirmwareReceiver receiver_;

  IctrlMode ictrlMode_ = IctrlMode::Running;
  std::uint64_t ictrlLeftAtMs_ = 0;
  bool monitoring_ = false;
  std::uint64_t lastEventAtMs_ = 0;
  std::uint32_t eventCounter_ = 0;
  std::deque<std::uint16_t> inputEvents_;

  Crossbar crossbar_ = Crossbar::Off;
  ExtController ext_{config_.timing};
};

}  // namespace sim
