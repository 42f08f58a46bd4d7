#pragma once

#include <cstdint>
#include <string>

#include "platform/driver.h"

namespace test_support {

// A driver in front of another one: every call goes through to the inner driver, and a test
// overrides the calls it wants to watch or disturb, calling the inner driver itself.
class ForwardingDriver : public platform::Driver {
 public:
  explicit ForwardingDriver(platform::Driver& inner) : inner_(inner) {}

  bool BeginEnumeration() override { return inner_.BeginEnumeration(); }
  platform::EnumResult InterfacePath(std::uint32_t index, std::string& path) override {
    return inner_.InterfacePath(index, path);
  }
  void EndEnumeration() override { inner_.EndEnumeration(); }
  platform::DeviceHandle Open(const std::string& path) override { return inner_.Open(path); }
  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    return inner_.Control(handle, code, input, inputLength, output, outputCapacity, returned);
  }
  void Close(platform::DeviceHandle handle) override { inner_.Close(handle); }

 protected:
  platform::Driver& inner() { return inner_; }

 private:
  platform::Driver& inner_;
};

}  // namespace test_support
