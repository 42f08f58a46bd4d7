#pragma once

#include <cstdint>

// Little-endian numbers, as the instrument, its commands, the package file and the socket
// endpoint's frames carry them. They live this low so that a driver backend can use them too.
namespace platform {

[[nodiscard]] constexpr std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
[[nodiscard]] constexpr std::uint32_t LoadLe24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16;
}
[[nodiscard]] constexpr std::uint32_t LoadLe32(const std::uint8_t* p) {
  return LoadLe24(p) | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr void StoreLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
constexpr void StoreLe24(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
}
constexpr void StoreLe32(std::uint8_t* p, std::uint32_t value) {
  StoreLe24(p, value);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace platform
