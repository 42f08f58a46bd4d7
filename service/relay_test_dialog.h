#pragma once

#include <cstdint>

#include "device/device_link.h"
#include "device/log_sink.h"
#include "platform/ui.h"

namespace service {

constexpr int RELAY_TIMER_ID = 1;
constexpr unsigned kRelayPeriodMs = 300;
constexpr std::uint32_t kRelayAnswerCapacity = 4;

// relayMask bits 0-7 select channels 1-8; bit 15 says the next tick switches them on.
constexpr std::uint32_t RELAY_CHANNEL_BITS = 0x00FF;
constexpr std::uint32_t RELAY_PHASE_ON = 0x8000;

// The crossbar relay test: while it runs, each tick switches either all channels off or the
// selected ones on, in turn, and logs the outcome in the main window.
class RelayTestDialog : public platform::Dialog {
 public:
  // `log` is the owner window's log, where each tick's outcome goes.
  RelayTestDialog(platform::Dialog* owner, device::DeviceLink& link, device::LogSink& log);
  ~RelayTestDialog() override;

  bool OnInitDialog() override;

  void OnRelayBox(int id);
  void OnStart();
  void OnStop();
  void OnTimer(int id);
  void OnDestroy();

  device::DeviceLink& link;
  device::LogSink& log;
  std::uint32_t relayMask = 0;
  int timerId = -1;

 protected:
  bool OnMessage(const platform::Message& m) override;
};

}  // namespace service
