#pragma once

#include <cstdint>
#include <string>

#include "cli/trace_view.h"
#include "platform/clock.h"
#include "platform/driver.h"

namespace cli {

// A driver in front of another that shows every call as `trace show` decodes it, as the calls
// happen (`veltra burn -v`). What goes through is not changed.
class WatchedDriver final : public platform::Driver {
 public:
  WatchedDriver(platform::Driver& inner, const platform::Clock& clock,
                std::function<void(std::string_view)> write)
      : inner_(inner), clock_(clock), startMs_(clock.NowMs()), view_(std::move(write)) {}
  ~WatchedDriver() override { view_.Finish(); }
  WatchedDriver(const WatchedDriver&) = delete;
  WatchedDriver& operator=(const WatchedDriver&) = delete;

  [[nodiscard]] bool BeginEnumeration() override;
  [[nodiscard]] platform::EnumResult InterfacePath(std::uint32_t index, std::string& path) override;
  void EndEnumeration() override;
  [[nodiscard]] platform::DeviceHandle Open(const std::string& path) override;
  [[nodiscard]] bool Control(platform::DeviceHandle handle, std::uint32_t code,
                             const std::uint8_t* input, std::uint32_t inputLength,
                             std::uint8_t* output, std::uint32_t outputCapacity,
                             std::uint32_t& returned) override;
  [[nodiscard]] platform::RequestFailure LastFailure() const override {
    return inner_.LastFailure();
  }
  void Close(platform::DeviceHandle handle) override;

 private:
  platform::trace::Event Now(platform::trace::EventKind kind) const;

  platform::Driver& inner_;
  const platform::Clock& clock_;
  std::uint64_t startMs_;
  LiveTraceView view_;
};

}  // namespace cli
