#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/protocol.h"

namespace sim {

constexpr std::uint16_t DEFAULT_GENERAL_APP_VERSION = 0x0122;  // 1.34
constexpr std::uint16_t DEFAULT_INPUTS_CTRL_VERSION = 0x0102;  // 1.02
constexpr std::uint16_t DEFAULT_HW_VERSION = 3;
constexpr const char* DEFAULT_DESCRIPTION = "Veltra measuring instrument driver V4.07";
// The driver text the training instrument that a program serves itself (--simulate) identifies
// with: the device field shows it, so that no one takes a training run for one on a real
// instrument.
constexpr const char* TRAINING_DESCRIPTION = "Veltra training instrument (simulated), driver V4.07";

using Uid = std::array<std::uint8_t, device::UID_SIZE>;
// Bytes 0-3 a serial number (0x00012345), byte 4 a batch, bytes 5-11 a printable lot name.
constexpr Uid DEFAULT_UID{0x45, 0x23, 0x01, 0x00, 0x03, 'V', 'S', 'I', 'M', '0', '0', '1'};

// How long the instrument takes for each slow thing. The defaults end well inside the waits of
// the tool: the image check within 4 polls of 50 ms, the burning within 100 polls of 50 ms, the
// inputs-controller version within 60 ms of 20 ms polls, the relay answers within the relay
// read tries, and the reboot after the tool's 300 ms pause but within its 20 attempts.
struct InstrumentTiming {
  // Every request waits this long before the instrument takes it: a slow instrument.
  std::uint32_t requestLatencyMs = 0;
  std::uint32_t appImageCheckMs = 120;
  std::uint32_t rebootMs = 400;
  // A checked image whose result nobody polls restarts the instrument after this time anyway.
  std::uint32_t rebootGraceMs = 1000;
  // After leaving its command mode the inputs controller needs this long before it can enter.
  std::uint32_t ictrlLeaveSettleMs = 10;
  std::uint32_t ictrlVersionBusyMs = 30;
  std::uint32_t ictrlBurnMs = 1200;
  // After a burn the inputs controller restarts and refuses its command mode for this long.
  std::uint32_t ictrlRestartMs = 0;
  std::uint32_t ictrlRecalibrateMs = 80;
  std::uint32_t ictrlIdDevBusyMs = 20;
  std::uint32_t inputEventIntervalMs = 35;
  std::uint32_t extAnswerDelayMs = 5;
  std::uint32_t relaySwitchMs = 30;
  std::uint32_t extCalibrationMs = 20;
};

struct InstrumentConfig {
  std::string name = "sim0";
  std::string description = DEFAULT_DESCRIPTION;
  std::uint16_t generalAppVersion = DEFAULT_GENERAL_APP_VERSION;
  std::uint16_t inputsCtrlVersion = DEFAULT_INPUTS_CTRL_VERSION;
  std::uint16_t hwVersion = DEFAULT_HW_VERSION;
  // CMD_READ_VERSIONS answers 2 (application only), 3 or 4 bytes.
  std::uint32_t versionsReplySize = 4;
  Uid uid = DEFAULT_UID;
  InstrumentTiming timing;
};

}  // namespace sim
