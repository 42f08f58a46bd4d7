/*
 * Answers the group 08 requests meant for the external controller. An exchange request with a
 * supported rate must be accepted first, and until then every other request is refused. Controller
 * commands and settled relay switches leave an answer through SetAnswer that becomes readable
 * extAnswerDelayMs later, and RelayRead hands it out piece by piece. A relay switch takes two
 * calls: Command returns SwitchRelays, and the instrument calls RelaysSwitched when its busy phase
 * ends.
 */
#include "sim/ext_controller.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <span>

#include "device/bytes.h"

namespace sim {
namespace {

using device::REPLY_LAST;
using device::REPLY_OK;

// The external controller hands over at most this many answer bytes per relay read.
constexpr std::size_t kFragmentSize = device::RELAY_READ_REPLY_SIZE - 1;
// The external controller's status: 0xA0 and flags for relays on and calibration running.
constexpr std::uint8_t kStatusPowered = 0xA0;
constexpr std::uint8_t kStatusRelaysOn = 0x01;
constexpr std::uint8_t kStatusCalibrating = 0x02;
// The supply reading around 5.00 V (byte 144), wandering by two steps.
constexpr std::uint8_t kSupplyReading = 144;
constexpr std::uint32_t kSupplyWanderPeriodMs = 250;
// The fault counters count up while the crossbar is powered.
constexpr std::uint32_t kLineFaultPeriodMs = 700;
constexpr std::uint32_t kVoltageFaultPeriodMs = 1900;
constexpr std::uint32_t kFeedbackFaultPeriodMs = 3100;
constexpr char kInfoText[] = "Veltra ext. interface controller V2.11, 8 relays, crossbar 8x4";

// Caps a count at the byte's range, so a count of 300 reports 255 instead of wrapping to 44.
std::uint8_t Saturate(std::uint64_t value) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(value, 255));
}

// Exact match only: a longer request that merely starts with the command's bytes is not taken.
bool Is(const std::uint8_t* in, std::uint32_t length, std::span<const std::uint8_t> command) {
  return length == command.size() && std::equal(command.begin(), command.end(), in);
}

}  // namespace

void ExtController::Reset(std::uint64_t nowMs) {
  powered_ = false;
  exchange_ = false;
  rate_ = 0;
  relayState_ = 0;
  answer_.clear();
  answerOffset_ = 0;
  answerPending_ = false;
  calibrationRunning_ = false;
  countersSinceMs_ = nowMs;
  statusQueries_ = 0;
}

// Counters restart only on a change from off to on, so switching between two powered modes keeps
// them; power-off clears the relays.
void ExtController::SetPowered(bool powered, std::uint64_t nowMs) {
  if (!powered) relayState_ = 0;
  if (powered && !powered_) countersSinceMs_ = nowMs;
  powered_ = powered;
}

ExtController::Action ExtController::Command(const std::uint8_t* in, std::uint32_t length,
                                             std::uint64_t nowMs, std::uint16_t appVersion,
                                             Reply& reply, std::uint8_t& relays) {
  const std::uint8_t function = length >= 2 ? in[1] : 0xFF;
  if (function == device::CMD_EXT_EXCHANGE) {
    // Only a six-byte request carries a rate, little-endian in bytes 2 and 3; any other length
    // gives rate 0, which is refused below.
    const std::uint16_t rate = length == 6 ? device::LoadLe16(in + 2) : std::uint16_t{0};
    // The older general application drives the external interface at the slow rate only.
    const bool rateSupported = rate != 0 && (rate <= device::EXT_RATE_SLOW ||
                                             appVersion >= device::EXT_RATE_FAST_FROM_VERSION);
    if (length != 6 || in[4] != device::EXT_EXCHANGE_TRAILER[0] ||
        in[5] != device::EXT_EXCHANGE_TRAILER[1] || !rateSupported) {
      reply.Refuse();
      return Action::None;
    }
    exchange_ = true;
    rate_ = rate;
    reply.Set({REPLY_OK});
    return Action::None;
  }
  if (!exchange_) {
    reply.Refuse();
    return Action::None;
  }
  if (function == device::CMD_EXT_PASSTHROUGH[1] && length >= 3) {
    if (in[2] == device::EXT_RELAY_SWITCH && length == 4) {
      // The relays take a moment to settle; the controller answers once they have.
      answerPending_ = false;
      relays = in[3];
      return Action::SwitchRelays;
    }
    ControllerCommand(in, nowMs, reply);
  } else if (Is(in, length, device::CMD_RELAY_READ)) {
    RelayRead(nowMs, reply);
  } else if (Is(in, length, device::CMD_EXT_CALIBRATION_POLL)) {
    CalibrationPoll(nowMs, reply);
  } else if (Is(in, length, device::CMD_EXT_CALIBRATION_START)) {
    calibrationRunning_ = true;
    calibrationDoneAtMs_ = nowMs + timing_.extCalibrationMs;
    reply.Set({REPLY_OK});
  } else if (Is(in, length, device::CMD_EXT_CALIBRATION_STOP)) {
    calibrationRunning_ = false;
    reply.Set({REPLY_OK});
  } else {
    reply.Refuse();
  }
  return Action::None;
}

// The answer echoes the switch byte and the state, and is ready extAnswerDelayMs after the relays
// settled rather than after this call.
void ExtController::RelaysSwitched(std::uint8_t relays, std::uint64_t atMs) {
  relayState_ = relays;
  SetAnswer({device::EXT_RELAY_SWITCH, relays}, atMs + timing_.extAnswerDelayMs);
}

void ExtController::ControllerCommand(const std::uint8_t* in, std::uint64_t nowMs, Reply& reply) {
  const std::uint8_t command = in[2];
  const std::uint64_t readyAt = nowMs + timing_.extAnswerDelayMs;
  // The status is taken before a clear, so a status-and-clear still reports the counts so far, and
  // only later queries count from zero.
  if (command == device::CMD_EXT_STATUS[2] || command == device::CMD_EXT_STATUS_CLEAR[2]) {
    SetAnswer(Status(nowMs), readyAt);
    if (command == device::CMD_EXT_STATUS_CLEAR[2]) {
      countersSinceMs_ = nowMs;
      statusQueries_ = 0;
    }
  } else if (command == EXT_INFO) {
    SetAnswer({std::begin(kInfoText), std::end(kInfoText) - 1}, readyAt);
  } else {
    // An unknown controller command still gets REPLY_OK now; its refusal is the NAK answer that
    // relay reads collect later.
    SetAnswer({EXT_ANSWER_NAK, command}, readyAt);
  }
  reply.Set({REPLY_OK});
}

void ExtController::CalibrationPoll(std::uint64_t nowMs, Reply& reply) const {
  if (!calibrationRunning_) {
    reply.Set({REPLY_LAST});
  } else if (nowMs < calibrationDoneAtMs_) {
    reply.Set({REPLY_OK});
  } else {
    const auto& done = device::EXT_CALIBRATION_DONE;
    reply.Set({REPLY_LAST, done[0], done[1], done[2]});
  }
}

std::vector<std::uint8_t> ExtController::Status(std::uint64_t nowMs) {
  // Every call counts, even while unpowered, and the powered answer reports the count in its fifth
  // byte, this query included.
  ++statusQueries_;
  if (!powered_) return {EXT_STATUS_POWER_OFF};
  const std::uint64_t powered = nowMs - countersSinceMs_;
  std::uint8_t status = kStatusPowered;
  if (relayState_ != 0) status |= kStatusRelaysOn;
  if (calibrationRunning_) status |= kStatusCalibrating;
  // The supply steps through 142 to 146, one step per kSupplyWanderPeriodMs: at nowMs 1000 it is
  // 142 + (1000 / 250) % 5 = 146.
  const std::uint8_t supply =
      static_cast<std::uint8_t>(kSupplyReading - 2 + (nowMs / kSupplyWanderPeriodMs) % 5);
  // After 2100 ms powered since the last power-on or clear, the line, voltage and feedback counts
  // are 2100 / 700 = 3, then 1 and 0.
  return {status,
          static_cast<std::uint8_t>(std::popcount(relayState_)),
          supply,
          Saturate(powered / kLineFaultPeriodMs),
          Saturate(statusQueries_),
          Saturate(powered / kVoltageFaultPeriodMs),
          Saturate(powered / kFeedbackFaultPeriodMs)};
}

void ExtController::SetAnswer(std::vector<std::uint8_t> answer, std::uint64_t readyAtMs) {
  answer_ = std::move(answer);
  answerOffset_ = 0;
  answerPending_ = true;
  answerReadyAtMs_ = readyAtMs;
}

void ExtController::RelayRead(std::uint64_t nowMs, Reply& reply) {
  if (!answerPending_) {
    reply.Set({REPLY_LAST});
    return;
  }
  if (nowMs < answerReadyAtMs_) {
    reply.Set({REPLY_OK});
    return;
  }
  const std::size_t left = answer_.size() - answerOffset_;
  const std::size_t piece = std::min(left, kFragmentSize);
  // The piece that empties the answer is marked REPLY_LAST: an answer of exactly kFragmentSize
  // bytes takes one read, and one byte more takes two, the second carrying that byte.
  const bool last = piece == left;
  reply.Set({last ? REPLY_LAST : REPLY_OK});
  std::memcpy(reply.bytes.data() + 1, answer_.data() + answerOffset_, piece);
  reply.size = static_cast<std::uint32_t>(1 + piece);
  answerOffset_ += piece;
  if (last) answerPending_ = false;
}

}  // namespace sim
