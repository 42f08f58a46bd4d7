#pragma once

#include <cstdint>
#include <string>

namespace device {

// A version is a 16-bit number: major in the high byte, minor in the low byte.
constexpr std::uint16_t VERSION_NOT_READ = 0xFFFF;

// "%d.%02d" with the high and low byte.
[[nodiscard]] std::string FormatVersionNumber(std::uint16_t version);
// The same, or "?.?" for a version that was not read.
[[nodiscard]] std::string FormatVersion(std::uint16_t version);

}  // namespace device
