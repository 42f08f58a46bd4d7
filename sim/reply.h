#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "device/protocol.h"

namespace sim {

// The status byte with which the instrument refuses a command it cannot take now (wrong mode,
// unknown command, busy with something else). The tool takes every status other than its three
// as a refusal; the simulator says it with this one.
constexpr std::uint8_t REPLY_REFUSED = 0xEE;

// The reply bytes of one command request, as the instrument would answer them with room
// enough. Whether the reply is a refusal is kept apart from its bytes, so that a refusal can be
// told from a raw read that happens to start with the refusal byte.
struct Reply {
  std::array<std::uint8_t, device::MAX_REPLY_SIZE> bytes{};
  std::uint32_t size = 0;
  bool refused = false;

  void Set(std::initializer_list<std::uint8_t> values) {
    size = 0;
    refused = false;
    for (std::uint8_t v : values) bytes[size++] = v;
  }
  void Refuse() {
    Set({REPLY_REFUSED});
    refused = true;
  }
};

}  // namespace sim
