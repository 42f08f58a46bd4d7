/*
 * Simulates one instrument behind the device I/O control calls. Control is the entry for each
 * request: it brings the simulated time up to date through Advance, checks the link and the
 * configured faults, and passes commands to Command. Command routes each request by its group byte
 * or, during an upload, feeds it to the firmware receiver. Slow operations share one pending
 * operation: StartBusy opens it, Advance completes it through Finish once its time has passed, and
 * a status poll collects its result. A finished general application check arms a reboot that drops
 * the link, resets the run state and applies the new version.
 */
#include "sim/instrument.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "device/bytes.h"
#include "device/protocol.h"

namespace sim {
namespace {

using device::REPLY_BUSY;
using device::REPLY_LAST;
using device::REPLY_OK;

// A done time no clock reaches: Advance never finishes such a phase, Busy ignores it, and
// ClearFaults takes it as made by a fault.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint8_t kIdentifyLeadByte = 0x01;
// The inputs controller keeps at most this many unread events and drops the oldest.
constexpr std::size_t kInputEventQueueSize = 64;

}  // namespace

Instrument::Instrument(platform::Clock& clock, InstrumentConfig config)
    : clock_(clock), config_(std::move(config)) {
  // The time is read before ResetRunState because the external controller's counters start from
  // it.
  nowMs_ = clock_.NowMs();
  ResetRunState();
}

// ---- time and lifecycle ----

void Instrument::Advance() {
  nowMs_ = clock_.NowMs();
  // A reboot ends on its own once its time has passed, unless the instrument is set never to
  // return; coming back clears the run state again.
  if (link_ == LinkState::Rebooting && !neverReturn_ && nowMs_ >= rebootEndsAtMs_) {
    link_ = LinkState::Present;
    ResetRunState();
  }
  if (link_ != LinkState::Present) return;
  if (pending_.active && !pending_.finished && nowMs_ >= pending_.doneAtMs) Finish(pending_);
  // The grace counts from when the check finished, not from this call: a check done at 10000 with
  // a 500 ms grace restarts at 10500 at the latest, even with no poll or close.
  if (rebootArmed_ && nowMs_ >= rebootArmedAtMs_ + config_.timing.rebootGraceMs) StartReboot();
  GenerateInputEvents();
}

// Faults, the staged version, the configuration and the inputs controller's ready time are not
// touched here, so they outlive reboots and replugs.
void Instrument::ResetRunState() {
  pending_ = PendingOp{};
  upload_ = Upload::None;
  ictrlMode_ = IctrlMode::Running;
  monitoring_ = false;
  inputEvents_.clear();
  crossbar_ = Crossbar::Off;
  ext_.Reset(nowMs_);
  rebootArmed_ = false;
}

// The link state is left alone; only the generation changes, so anything that recorded the old
// generation can tell its connection ended.
void Instrument::DropLink() {
  ++linkGeneration_;
}

// With neverReturn_ set the link goes Gone, which Advance never brings back and only Plug ends.
void Instrument::StartReboot() {
  // The new general application runs from the restart on.
  if (stagedAppVersionValid_) config_.generalAppVersion = stagedAppVersion_;
  stagedAppVersionValid_ = false;
  DropLink();
  ResetRunState();
  link_ = neverReturn_ ? LinkState::Gone : LinkState::Rebooting;
  rebootEndsAtMs_ = nowMs_ + config_.timing.rebootMs;
}

bool Instrument::IsPresent() {
  return linkState() == LinkState::Present;
}

LinkState Instrument::linkState() {
  Advance();
  return link_;
}

OpenAnswer Instrument::Open() {
  Advance();
  // A matching Open rule answers Dropped for DropLink and Refused for any other kind.
  if (const FaultRule* fault = MatchFault(FaultTarget::Open)) {
    return fault->kind == FaultKind::DropLink ? OpenAnswer::Dropped : OpenAnswer::Refused;
  }
  upload_ = Upload::None;
  return OpenAnswer::Opened;
}

void Instrument::HostClosed() {
  Advance();
  // A close while a reboot is armed starts it at once instead of waiting out the grace.
  if (link_ == LinkState::Present && rebootArmed_) StartReboot();
}

void Instrument::Unplug() {
  // The clock is read without Advance, so a completion or reboot end that was due is discarded
  // with the run state rather than applied.
  nowMs_ = clock_.NowMs();
  if (link_ == LinkState::Unplugged) return;
  DropLink();
  ResetRunState();
  link_ = LinkState::Unplugged;
}

void Instrument::Plug() {
  nowMs_ = clock_.NowMs();
  if (link_ == LinkState::Present) return;
  // Plugging in cuts a reboot short, and the staged general application takes effect as the
  // restart would have made it.
  if (link_ == LinkState::Rebooting || link_ == LinkState::Gone) {
    if (stagedAppVersionValid_) config_.generalAppVersion = stagedAppVersion_;
    stagedAppVersionValid_ = false;
  }
  ResetRunState();
  link_ = LinkState::Present;
}

void Instrument::Reboot() {
  Advance();
  if (link_ == LinkState::Unplugged) return;
  StartReboot();
}

void Instrument::ClearFaults() {
  faults_.clear();
  // An endless busy phase exists only through a fault, so it goes with the faults; a phase still
  // running on time is kept.
  if (pending_.active && pending_.doneAtMs == kNever) pending_ = PendingOp{};
}

// ---- busy phases ----

// A busy phase that a fault made endless keeps the polls busy but does not lock out the next
// command, which replaces it.
bool Instrument::Busy() const {
  // An upload counts as busy for its whole transfer, whatever the pending operation holds.
  return (pending_.active && !pending_.finished && pending_.doneAtMs != kNever) ||
         upload_ != Upload::None;
}

void Instrument::StartBusy(Completion completion, std::uint32_t durationMs, Reply& reply) {
  // Replaces any earlier pending operation, even an unread result. The result starts as REPLY_OK,
  // which Completion::None keeps: a recalibration at 5000 lasting 1200 ms polls busy before 6200.
  pending_ = PendingOp{};
  pending_.active = true;
  pending_.completion = completion;
  pending_.doneAtMs = nowMs_ + durationMs;
  pending_.result.Set({REPLY_OK});
  reply.Set({REPLY_BUSY});
}

// Every request after this one is image data until `size` bytes have come. An empty image is
// refused: there would be nothing to judge.
void Instrument::StartUpload(Upload upload, std::uint32_t size, Reply& reply) {
  if (size == 0) {
    reply.Refuse();
    return;
  }
  // Clearing the pending operation drops an unread result; a status poll could not reach it
  // anyway, since every request is image data until the upload ends.
  upload_ = upload;
  receiver_.Start(size);
  pending_ = PendingOp{};
  reply.Set({REPLY_OK});
}

// Applies what a finished slow operation does, and fixes the answer of the next status poll.
void Instrument::Finish(PendingOp& op) {
  op.finished = true;
  std::uint16_t version = 0;
  switch (op.completion) {
    case Completion::AppImageCheck: {
      const FooterState state = receiver_.Judge(version);
      // A missing footer is no refusal: the image is accepted and the reboot armed, but with no
      // staged version the running version stays the same.
      if (state == FooterState::Corrupt || op.burnFails) {
        op.result.Refuse();
        break;
      }
      stagedAppVersionValid_ = state == FooterState::Valid;
      stagedAppVersion_ = version;
      rebootArmed_ = true;
      rebootArmedAtMs_ = op.doneAtMs;
      op.result.Set({REPLY_OK});
      break;
    }
    case Completion::IctrlBurn: {
      const FooterState state = receiver_.Judge(version);
      if (state == FooterState::Corrupt || op.burnFails) {
        op.result.Refuse();
        break;
      }
      // The version changes only for a valid footer, and the inputs controller refuses the command
      // mode until ictrlRestartMs after the burn ended.
      if (state == FooterState::Valid) config_.inputsCtrlVersion = version;
      ictrlReadyAtMs_ = op.doneAtMs + config_.timing.ictrlRestartMs;
      op.result.Set({REPLY_OK});
      break;
    }
    case Completion::IctrlVersion:
      op.result.Set({REPLY_OK, 0, 0});
      device::StoreLe16(&op.result.bytes[1], config_.inputsCtrlVersion);
      break;
    case Completion::RelaySwitch:
      // Passing the phase's end time makes the controller's answer delay count from the settling,
      // not from whenever Advance ran.
      ext_.RelaysSwitched(op.relayState, op.doneAtMs);
      break;
    case Completion::None:
      break;
  }
}

// ---- requests ----

bool FaultFits(FaultKind kind, FaultTarget target) {
  // Commands and identify take every fault kind, opening only Refuse and DropLink, and a burn only
  // Refuse and StayBusy.
  switch (target) {
    case FaultTarget::Commands:
    case FaultTarget::Identify:
      return true;
    case FaultTarget::Open:
      return kind == FaultKind::Refuse || kind == FaultKind::DropLink;
    case FaultTarget::Burn:
      return kind == FaultKind::Refuse || kind == FaultKind::StayBusy;
  }
  return false;
}

// The first rule in list order that has this target and is not spent wins, and each match uses one
// count; a count that is not above zero never goes down. Prefix rules never match during an
// upload, so image data is not taken for a command.
FaultRule* Instrument::MatchFault(FaultTarget target, const std::uint8_t* input,
                                  std::uint32_t length) {
  for (FaultRule& rule : faults_) {
    if (rule.remaining == 0 || rule.target != target) continue;
    if (!rule.prefix.empty()) {
      if (upload_ != Upload::None || rule.prefix.size() > length) continue;
      if (!std::equal(rule.prefix.begin(), rule.prefix.end(), input)) continue;
    }
    if (rule.remaining > 0) --rule.remaining;
    return &rule;
  }
  return nullptr;
}

std::uint8_t Instrument::NextNoise() {
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 17;
  noise_ ^= noise_ << 5;
  return static_cast<std::uint8_t>(noise_ >> 24);
}

Outcome Instrument::Control(std::uint32_t code, const std::uint8_t* input,
                            std::uint32_t inputLength, std::uint8_t* output,
                            std::uint32_t outputCapacity, std::uint32_t& returned) {
  returned = 0;
  Advance();
  if (link_ != LinkState::Present) return Outcome::Failed;
  // Identify takes any input length; a command must be 1 to MAX_COMMAND_SIZE bytes, so Command can
  // always read the group byte.
  const bool identify = code == device::IOCTL_DEVICE_IDENTIFY;
  if (!identify && code != device::IOCTL_DEVICE_COMMAND) return Outcome::Failed;
  if (!identify && (inputLength == 0 || inputLength > device::MAX_COMMAND_SIZE)) {
    return Outcome::Failed;
  }

  const FaultRule* fault =
      MatchFault(identify ? FaultTarget::Identify : FaultTarget::Commands, input, inputLength);
  const FaultKind kind = fault != nullptr ? fault->kind : FaultKind::Refuse;
  if (fault != nullptr) {
    switch (kind) {
      case FaultKind::Silent:
        return Outcome::Silent;
      case FaultKind::DropLink:
        DropLink();
        return Outcome::Dropped;
      case FaultKind::Refuse:
        // A refusal without room for its status byte fails: it cannot pass for a success.
        if (identify || outputCapacity == 0) return Outcome::Failed;
        output[returned++] = REPLY_REFUSED;
        return Outcome::Replied;
      case FaultKind::StayBusy: {
        // The command itself never runs: an endless phase replaces the pending one, so polls stay
        // busy while the next command may still run.
        if (identify) return Outcome::Failed;
        Reply reply;
        StartBusy(Completion::None, 0, reply);
        pending_.doneAtMs = kNever;
        if (outputCapacity > 0) output[returned++] = REPLY_BUSY;
        return Outcome::Replied;
      }
      case FaultKind::Short:
      case FaultKind::Garbage:
        break;  // the command runs; its reply is spoilt below
    }
  }

  if (identify) {
    (void)Identify(output, outputCapacity, returned);
  } else {
    Reply reply;
    Command(input, inputLength, reply);
    // A refused request whose caller left no room for the status fails rather than succeed
    // with nothing: image pieces are sent so, and a refused piece must end the transfer at once.
    if (reply.refused && outputCapacity == 0) return Outcome::Failed;
    returned = std::min(reply.size, outputCapacity);
    if (returned > 0) std::memcpy(output, reply.bytes.data(), returned);
  }

  // Short drops the last byte, so a three-byte reply arrives as two; Garbage overwrites every byte
  // with noise, and an empty reply becomes up to four noise bytes.
  if (fault != nullptr && kind == FaultKind::Short && returned > 0) --returned;
  if (fault != nullptr && kind == FaultKind::Garbage) {
    if (returned == 0) returned = std::min<std::uint32_t>(outputCapacity, 4);
    for (std::uint32_t i = 0; i < returned; ++i) output[i] = NextNoise();
  }
  // A delivered image check result restarts the instrument right after this reply.
  if (rebootArmed_ && !pending_.active) StartReboot();
  return Outcome::Replied;
}

// The text is a lead byte, the description and a NUL, cut to the capacity: a two-character
// description gives four bytes, and a capacity of three drops the NUL.
Outcome Instrument::Identify(std::uint8_t* output, std::uint32_t capacity,
                             std::uint32_t& returned) {
  std::vector<std::uint8_t> text;
  text.push_back(kIdentifyLeadByte);
  text.insert(text.end(), config_.description.begin(), config_.description.end());
  text.push_back(0);
  returned = std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(text.size()));
  if (returned > 0) std::memcpy(output, text.data(), returned);
  return Outcome::Replied;
}

void Instrument::Command(const std::uint8_t* in, std::uint32_t length, Reply& reply) {
  // Uploads come first, so image bytes are never read as commands.
  if (upload_ != Upload::None) {
    ImageData(in, length, reply);
    return;
  }
  // While a slow operation runs, only the main controller's own queries are answered, and the
  // inputs controller can always be told to leave its modes.
  const bool leave =
      length == 2 && in[0] == device::CMD_ICTRL_LEAVE[0] && in[1] == device::CMD_ICTRL_LEAVE[1];
  if (Busy() && in[0] != device::GROUP_DEVICE && !leave) {
    reply.Refuse();
    return;
  }
  switch (in[0]) {
    case device::GROUP_DEVICE:
      DeviceGroup(in, length, reply);
      return;
    case device::GROUP_CROSSBAR:
      CrossbarGroup(in, length, reply);
      return;
    case device::GROUP_ICTRL:
      IctrlGroup(in, length, reply);
      return;
    case device::GROUP_EXT:
      ExtGroup(in, length, reply);
      return;
    case device::GROUP_APP_UPLOAD:
      if (length != 4) break;
      // Four bytes: the group, then the image size as a 24-bit little-endian number in bytes 1 to
      // 3.
      StartUpload(Upload::GeneralApp, device::LoadLe24(in + 1), reply);
      return;
    default:
      break;
  }
  reply.Refuse();
}

// Every request during an upload is raw image data, up to the announced size.
void Instrument::ImageData(const std::uint8_t* in, std::uint32_t length, Reply& reply) {
  // Feed takes only what the announced size still allows: with 1000 announced and 990 received, a
  // 20-byte piece yields 10, which ends the upload with a refusal.
  const std::size_t taken = receiver_.Feed({in, length});
  if (taken < length) {
    // More data than announced: the transfer is out of step, so it is abandoned.
    upload_ = Upload::None;
    reply.Refuse();
    return;
  }
  if (!receiver_.Complete()) {
    reply.Set({REPLY_OK});
    return;
  }
  const bool generalApp = upload_ == Upload::GeneralApp;
  upload_ = Upload::None;
  if (generalApp) {
    StartBusy(Completion::AppImageCheck, config_.timing.appImageCheckMs, reply);
  } else {
    StartBusy(Completion::IctrlBurn, config_.timing.ictrlBurnMs, reply);
  }
  // A burn fault is decided once, when the last piece arrives: Refuse makes the finished phase
  // answer refused, and StayBusy makes it endless.
  if (const FaultRule* fault = MatchFault(FaultTarget::Burn)) {
    pending_.burnFails = fault->kind == FaultKind::Refuse;
    if (fault->kind == FaultKind::StayBusy) pending_.doneAtMs = kNever;
  }
}

void Instrument::DeviceGroup(const std::uint8_t* in, std::uint32_t length, Reply& reply) {
  if (length < 2) {
    reply.Refuse();
    return;
  }
  switch (in[1]) {
    // App version and hardware version, each little-endian, with no status byte, cut to
    // versionsReplySize kept within 2 to 4; a size of 3 gives the app version and the hardware
    // version's low byte.
    case device::CMD_READ_VERSIONS[1]: {
      std::uint8_t all[4];
      device::StoreLe16(all, config_.generalAppVersion);
      device::StoreLe16(all + 2, config_.hwVersion);
      reply.size = std::clamp<std::uint32_t>(config_.versionsReplySize, 2, 4);
      std::memcpy(reply.bytes.data(), all, reply.size);
      return;
    }
    case device::CMD_READ_UID[1]:
      std::memcpy(reply.bytes.data(), config_.uid.data(), config_.uid.size());
      reply.size = static_cast<std::uint32_t>(config_.uid.size());
      return;
    case device::CMD_STATUS_POLL[1]:
      StatusPoll(reply);
      return;
    case device::CMD_READ_INPUT_EVENTS[1]:
      ReadInputEvents(reply);
      return;
    default:
      reply.Refuse();
      return;
  }
}

// Idle answers REPLY_OK, a running phase REPLY_BUSY, and a finished one its result exactly once,
// after which the operation is idle; an endless phase stays busy.
void Instrument::StatusPoll(Reply& reply) {
  if (!pending_.active) {
    reply.Set({REPLY_OK});
    return;
  }
  if (!pending_.finished) {
    reply.Set({REPLY_BUSY});
    return;
  }
  reply = pending_.result;
  pending_.active = false;
}

void Instrument::GenerateInputEvents() {
  if (!monitoring_ || config_.timing.inputEventIntervalMs == 0) return;
  // Catches up one event per elapsed interval and moves lastEventAtMs_ by whole intervals: with an
  // interval of 100, last 1000 and now 1350, three events come and the last becomes 1300.
  while (nowMs_ >= lastEventAtMs_ + config_.timing.inputEventIntervalMs) {
    lastEventAtMs_ += config_.timing.inputEventIntervalMs;
    // Every kind of event word in turn, on a wandering channel with a wandering value.
    const std::uint32_t n = eventCounter_++;
    // Channels 0 to 7 go in the top nibble in the order 0, 3, 6, 1, 4, 7, 2, 5; the value is ten
    // bits, 42 for n = 1.
    const std::uint16_t channel = static_cast<std::uint16_t>(((n * 3) % 8) << 12);
    const std::uint16_t value = static_cast<std::uint16_t>((n * 37 + 5) & 0x3FF);
    std::uint16_t word = 0;
    switch (n % 6) {
      case 0:  // ID device reading: bit 15, 12 bits of value
        word = static_cast<std::uint16_t>(0x8000 | channel | ((n * 149 + 0x123) & 0xFFF));
        break;
      case 1:  // counter reading
        word = static_cast<std::uint16_t>(channel | 0x0400 | value);
        break;
      case 2:  // frequency reading
        word = static_cast<std::uint16_t>(channel | 0x0800 | value);
        break;
      case 3:  // other reading
        word = static_cast<std::uint16_t>(channel | 0x0C00 | value);
        break;
      case 4:  // digital input: bit 8, value in bits 0-7 and 9
        word = static_cast<std::uint16_t>(channel | 0x0100 | (value & 0x2FF));
        break;
      default:  // plain reading without a tag; never the all-zero "no event" word
        word = static_cast<std::uint16_t>(channel | (value & 0x2FF));
        if (word == 0) word = 1;
        break;
    }
    if (inputEvents_.size() == kInputEventQueueSize) inputEvents_.pop_front();
    inputEvents_.push_back(word);
  }
}

void Instrument::ReadInputEvents(Reply& reply) {
  reply.size = 0;
  // As many words as the reply holds, oldest first, each little-endian; the rest stay for the next
  // read.
  while (!inputEvents_.empty() && reply.size + 2 <= reply.bytes.size()) {
    const std::uint16_t word = inputEvents_.front();
    inputEvents_.pop_front();
    device::StoreLe16(&reply.bytes[reply.size], word);
    reply.size += 2;
  }
  // An empty queue answers one zero word, which no event can be: every generated word carries a
  // tag bit or is forced nonzero.
  if (reply.size == 0) reply.Set({0x00, 0x00});
}

void Instrument::CrossbarGroup(const std::uint8_t* in, std::uint32_t length, Reply& reply) {
  if (length == 2 && in[1] == device::CMD_CROSSBAR_POWER_ON[1]) {
    crossbar_ = Crossbar::On;
  } else if (length == 2 && in[1] == device::CMD_CROSSBAR_POWER_ID_DEV[1]) {
    crossbar_ = Crossbar::IdDev;
  } else if (length == 2 && in[1] == device::CMD_CROSSBAR_POWER_OFF[1]) {
    crossbar_ = Crossbar::Off;
  } else if (length == 3 && in[1] == device::CMD_CROSSBAR_POWER_MODE_END[1] &&
             in[2] == device::CMD_CROSSBAR_POWER_MODE_END[2]) {
    // The end of an external exchange: power off and back to normal measuring.
    crossbar_ = Crossbar::Off;
    ext_.EndExchange();
  } else {
    reply.Refuse();
    return;
  }
  // Every accepted change reports power to the external controller; moving between On and IdDev
  // keeps its counters, since only a change from off to on restarts them.
  ext_.SetPowered(crossbar_ != Crossbar::Off, nowMs_);
  reply.Set({REPLY_OK});
}

void Instrument::IctrlGroup(const std::uint8_t* in, std::uint32_t length, Reply& reply) {
  const std::uint8_t function = length >= 2 ? in[1] : 0xFF;
  switch (function) {
    case device::CMD_ICTRL_LEAVE[1]:
      ictrlMode_ = IctrlMode::Left;
      ictrlLeftAtMs_ = nowMs_;
      monitoring_ = false;
      inputEvents_.clear();
      reply.Set({REPLY_OK});
      return;
    case device::CMD_ICTRL_ENTER[1]:
      // The command mode can only be entered from a controller that was told to leave, and
      // only once it has settled and finished restarting after a burn.
      if (length == 2 && ictrlMode_ == IctrlMode::Left &&
          nowMs_ >= ictrlLeftAtMs_ + config_.timing.ictrlLeaveSettleMs &&
          nowMs_ >= ictrlReadyAtMs_) {
        ictrlMode_ = IctrlMode::Command;
        reply.Set({REPLY_OK});
        return;
      }
      break;
    case device::CMD_ICTRL_PASSTHROUGH[1]:
      IctrlPassThrough(in, length, reply);
      return;
    case device::CMD_ICTRL_RECALIBRATE[1]:
      if (length != 2) break;
      StartBusy(Completion::None, config_.timing.ictrlRecalibrateMs, reply);
      return;
    case device::CMD_ICTRL_UPLOAD_START:
      // Allowed only in command mode and with four bytes: the group, the function, then a 16-bit
      // little-endian size in bytes 2 and 3.
      if (length != 4 || ictrlMode_ != IctrlMode::Command) break;
      StartUpload(Upload::InputsCtrl, device::LoadLe16(in + 2), reply);
      return;
    case device::CMD_ICTRL_EXCHANGE[1]:
      if (length != 2) break;
      ictrlMode_ = IctrlMode::Exchange;
      reply.Set({REPLY_OK});
      return;
    default:
      break;
  }
  reply.Refuse();
}

void Instrument::IctrlPassThrough(const std::uint8_t* in, std::uint32_t length, Reply& reply) {
  if (length < 3 || (ictrlMode_ != IctrlMode::Command && ictrlMode_ != IctrlMode::Exchange)) {
    reply.Refuse();
    return;
  }
  const std::uint8_t sub = in[2];
  if (sub == device::CMD_ICTRL_READ_VERSION[2]) {
    StartBusy(Completion::IctrlVersion, config_.timing.ictrlVersionBusyMs, reply);
    return;
  }
  if (sub == device::CMD_ICTRL_MONITOR_START[2]) {
    if (length != 4) {
      reply.Refuse();
    } else if (in[3] == device::CMD_ICTRL_MONITOR_START[3]) {
      monitoring_ = true;
      inputEvents_.clear();
      // The event clock restarts now; left at an old time, the next Advance would catch up every
      // interval since then and fill the queue at once.
      lastEventAtMs_ = nowMs_;
      reply.Set({REPLY_OK});
    } else if (in[3] == device::CMD_ICTRL_MONITOR_STOP[3]) {
      monitoring_ = false;
      inputEvents_.clear();
      reply.Set({REPLY_OK});
    } else {
      reply.Refuse();
    }
    return;
  }
  if (sub == device::CMD_ICTRL_ID_DEV) {
    // An ID device answers through the inputs controller after a short exchange.
    StartBusy(Completion::None, config_.timing.ictrlIdDevBusyMs, reply);
    return;
  }
  // Anything else the inputs controller takes as given.
  reply.Set({REPLY_OK});
}

void Instrument::ExtGroup(const std::uint8_t* in, std::uint32_t length, Reply& reply) {
  std::uint8_t relays = 0;
  switch (ext_.Command(in, length, nowMs_, config_.generalAppVersion, reply, relays)) {
    case ExtController::Action::None:
      return;
    case ExtController::Action::SwitchRelays:
      StartBusy(Completion::RelaySwitch, config_.timing.relaySwitchMs, reply);
      // Set after StartBusy, which resets the pending operation; Finish hands this state to
      // RelaysSwitched.
      pending_.relayState = relays;
      return;
  }
}

}  // namespace sim
