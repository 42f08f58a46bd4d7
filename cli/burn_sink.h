#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/exchange_ends.h"
#include "cli/output.h"
#include "device/device_link.h"
#include "firmware/upload.h"

namespace cli {

// The window's upload on one instrument, told through the command line's output.
class CommandLineSink final : public firmware::UploadSink {
 public:
  // `exchangeEnds`, when given, learns when the exchange is expected to end (Environment).
  CommandLineSink(device::DeviceLink& link, Output& output, int slot, std::int32_t restartAttempts,
                  ExchangeEnds* exchangeEnds = nullptr);
  ~CommandLineSink() override;
  CommandLineSink(const CommandLineSink&) = delete;
  CommandLineSink& operator=(const CommandLineSink&) = delete;

  // What the procedure logged, for the burn record.
  std::string log;

  void Log(std::string_view text) override;
  void Pump() override {}
  device::Search FindAgain(const device::Uid& uid, std::int32_t attempts,
                           device::Uid& other) override;
  // A bench may meet an instrument that an interrupted run left burning: it is waited for.
  std::uint32_t BusyWaitMs() const override { return kBusyWaitMs; }
  void Waiting(std::string_view reason) override;
  void PieceSent(std::size_t sent, std::size_t total) override;
  void BurnPolled(int poll, int limit) override;

 private:
  static constexpr std::uint32_t kBusyWaitMs = 10000;
  // A progress line is drawn again at most this often: people read it, and a terminal that
  // redraws every piece of a large image slows the burn down.
  static constexpr std::uint64_t kRedrawEveryMs = 100;

  // Whether the progress line is due again; `last` draws the final state anyway.
  bool Due(bool last);
  std::string Elapsed() const;
  // The exchange is expected to end `ms` from now.
  void ExpectEndIn(std::uint64_t ms);

  device::DeviceLink& link_;
  Output& output_;
  int slot_;
  std::int32_t restartAttempts_;
  std::size_t lastReported_ = 0;
  std::uint64_t stageStartMs_ = link_.clock().NowMs();
  // When the procedure began: the image data's pace so far tells how long the rest takes.
  std::uint64_t startMs_ = stageStartMs_;
  std::uint64_t drawnAtMs_ = 0;
  ExchangeEnds* exchangeEnds_;
  std::size_t endSlot_ = ExchangeEnds::kNoSlot;  // this burn's place there
};

}  // namespace cli
