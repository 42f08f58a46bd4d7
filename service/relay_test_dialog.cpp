/*
 * Runs a relay switching test: eight check boxes pick the channels, and a timer started by Start
 * alternates each tick between switching the selected channels on and switching all of them off.
 * relayMask holds the shared state: its low eight bits mirror the boxes, and its phase bit,
 * flipped on every tick, picks the on or off step. Stop and window destruction kill the timer, and
 * Start does nothing while one runs.
 */
#include "service/relay_test_dialog.h"

#include <array>

#include "device/protocol.h"
#include "resources/resource_ids.h"

namespace service {

using platform::Route;

namespace {

const platform::MapEntry<RelayTestDialog> kMessageMap[] = {
    {Route::ClickRange(resources::IDC_RELAY_FIRST, resources::IDC_RELAY_INVERSE),
     &RelayTestDialog::OnRelayBox},
    {Route::Click(resources::IDC_RELAY_START), &RelayTestDialog::OnStart},
    {Route::Click(resources::IDC_RELAY_STOP), &RelayTestDialog::OnStop},
    {Route::Timer(), &RelayTestDialog::OnTimer},
    {Route::Destroy(), &RelayTestDialog::OnDestroy},
};

constexpr int kRelayCount = 8;

}  // namespace

RelayTestDialog::RelayTestDialog(platform::Dialog* owner, device::DeviceLink& link,
                                 device::LogSink& log)
    : platform::Dialog(resources::IDD_RELAY_TEST, owner), link(link), log(log) {}

RelayTestDialog::~RelayTestDialog() = default;

bool RelayTestDialog::OnMessage(const platform::Message& m) {
  return platform::RouteMessage(*this, kMessageMap, m);
}

bool RelayTestDialog::OnInitDialog() {
  platform::Dialog::OnInitDialog();
  for (int i = 0; i < kRelayCount; ++i)
    SetCheck(resources::IDC_RELAY_FIRST + i, platform::BST_CHECKED);
  // All eight boxes start checked, so the channel bits start set to match; the phase bit stays
  // clear, so the first tick switches everything off.
  relayMask |= RELAY_CHANNEL_BITS;
  return true;
}

void RelayTestDialog::OnRelayBox(int id) {
  if (id == resources::IDC_RELAY_INVERSE) {
    // Flips all eight channel bits at once and redraws the boxes from the mask, leaving the phase
    // bit untouched.
    relayMask ^= RELAY_CHANNEL_BITS;
    for (int i = 0; i < kRelayCount; ++i) {
      SetCheck(resources::IDC_RELAY_FIRST + i,
               (relayMask & (1u << i)) != 0 ? platform::BST_CHECKED : platform::BST_UNCHECKED);
    }
    return;
  }
  // The automatic check box has already toggled itself.
  const std::uint32_t bit = 1u << (id - resources::IDC_RELAY_FIRST);
  // The box's offset from the first relay box is its bit: the third box maps to 0x04, which is set
  // or cleared to match the box's new state.
  if (GetCheck(id) == platform::BST_CHECKED) {
    relayMask |= bit;
  } else {
    relayMask &= ~bit;
  }
}

void RelayTestDialog::OnStart() {
  if (timerId == -1) timerId = SetTimer(RELAY_TIMER_ID, kRelayPeriodMs);
}

void RelayTestDialog::OnStop() {
  // Does nothing without a running timer, so OnDestroy may call it unconditionally.
  if (timerId == -1) return;
  KillTimer(timerId);
  timerId = -1;
}

void RelayTestDialog::OnTimer(int id) {
  if (id != RELAY_TIMER_ID) return;
  // Mask 0x8005 gives state 0x05 (channels 1 and 3 on); with the phase bit clear the state is 0.
  const auto state = static_cast<std::uint8_t>(
      (relayMask & RELAY_PHASE_ON) != 0 ? relayMask & RELAY_CHANNEL_BITS : 0);
  // The phase turns whatever the switch's outcome, so a failing relay does not stall the test.
  relayMask ^= RELAY_PHASE_ON;
  const std::array<std::uint8_t, 4> command{device::CMD_EXT_PASSTHROUGH[0],
                                            device::CMD_EXT_PASSTHROUGH[1],
                                            device::EXT_RELAY_SWITCH, state};
  std::uint8_t answer[kRelayAnswerCapacity] = {};
  // The answer's bytes are not read; only whether n is positive decides the logged line.
  const std::int32_t n = link.QueryRelayed(command, answer, kRelayAnswerCapacity);
  // One append and one show per tick: the log grows for as long as the test runs.
  log.Log(n > 0 ? "Switch relay Ok\r\n" : "Switch relay FAILURE\r\n");
}

void RelayTestDialog::OnDestroy() {
  OnStop();
}

}  // namespace service
