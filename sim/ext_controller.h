#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/instrument_config.h"
#include "sim/reply.h"

// The external interface controller behind the main controller: the exchange mode, the relays
// on the crossbar, its status with fault counters, its calibration, and its answers, which the
// host collects in fragments with relay reads.
namespace sim {

// The external controller's answer to a command it does not know: NAK and the command byte.
constexpr std::uint8_t EXT_ANSWER_NAK = 0x15;
// The external controller's status byte while the crossbar is unpowered.
constexpr std::uint8_t EXT_STATUS_POWER_OFF = 0x50;
// The external controller's information command; its answer spans several relay fragments.
constexpr std::uint8_t EXT_INFO = 0x49;

class ExtController {
 public:
  // The timing is the instrument's own and may change while the instrument runs.
  explicit ExtController(const InstrumentTiming& timing) : timing_(timing) {}

  // The state after power-up: no exchange mode, relays off, nothing to read.
  void Reset(std::uint64_t nowMs);
  // The main controller switched the crossbar's power. The relays fall off without it, and the
  // fault counters count from the moment it came on.
  void SetPowered(bool powered, std::uint64_t nowMs);
  // The end of an external exchange (06 00 01).
  void EndExchange() { exchange_ = false; }

  // What a request asks of the instrument beyond its reply.
  enum class Action {
    None,
    // A relay switch: the instrument runs the busy phase and calls RelaysSwitched at its end.
    SwitchRelays,
  };
  // One request of group 08. `appVersion` is the running general application, which decides
  // the rates that the exchange mode takes. For SwitchRelays, `relays` is the state asked for.
  [[nodiscard]] Action Command(const std::uint8_t* in, std::uint32_t length, std::uint64_t nowMs,
                               std::uint16_t appVersion, Reply& reply, std::uint8_t& relays);
  // The relays settled at `atMs`; the controller answers the switch once they have.
  void RelaysSwitched(std::uint8_t relays, std::uint64_t atMs);

  [[nodiscard]] std::uint8_t relayState() const { return relayState_; }
  // The rate of the exchange mode, 0 outside it.
  [[nodiscard]] std::uint16_t rate() const { return exchange_ ? rate_ : 0; }

 private:
  // A command for the controller itself (08 02 C ...), at least three bytes long.
  void ControllerCommand(const std::uint8_t* in, std::uint64_t nowMs, Reply& reply);
  void RelayRead(std::uint64_t nowMs, Reply& reply);
  void CalibrationPoll(std::uint64_t nowMs, Reply& reply) const;
  void SetAnswer(std::vector<std::uint8_t> answer, std::uint64_t readyAtMs);
  std::vector<std::uint8_t> Status(std::uint64_t nowMs);

  const InstrumentTiming& timing_;
  bool powered_ = false;
  bool exchange_ = false;
  std::uint16_t rate_ = 0;
  std::uint8_t relayState_ = 0;
  std::vector<std::uint8_t> answer_;
  std::size_t answerOffset_ = 0;
  bool answerPending_ = false;
  std::uint64_t answerReadyAtMs_ = 0;
  bool calibrationRunning_ = false;
  std::uint64_t calibrationDoneAtMs_ = 0;
  std::uint64_t countersSinceMs_ = 0;
  std::uint32_t statusQueries_ = 0;
};

}  // namespace sim
