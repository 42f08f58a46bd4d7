#include "device/version.h"

#include <cstdio>

namespace device {

std::string FormatVersionNumber(std::uint16_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", version >> 8, version & 0xFF);
  return text;
}

// Turns a version into text: high byte, a point, then the low byte as two digits, so 0x0122 gives
// 1.34.
std::string FormatVersion(std::uint16_t version) {
  return version == VERSION_NOT_READ ? "?.?" : FormatVersionNumber(version);
}

}  // namespace device
