#pragma once

#include <cstdint>

namespace device {

// One word of a CMD_READ_INPUT_EVENTS reply, taken apart: the channel 1 to 8 in bits 12-14, a
// tag from bit 15 and bits 8-11, and the value those bits leave. Two patterns (bits 11-10 both
// set, or bits 11-10 clear with bit 8 clear) carry no tag of their own: `tag` is then nullptr,
// and the reader decides what such a word shows.
struct InputEvent {
  int channel = 0;
  const char* tag = nullptr;
  unsigned value = 0;
};

[[nodiscard]] constexpr InputEvent DecodeInputEvent(std::uint16_t word) {
  InputEvent event{.channel = ((word >> 12) & 0x7) + 1, .tag = nullptr, .value = word & 0x3FFu};
  const unsigned kind = (word >> 10) & 0x3;
  if ((word & 0x8000) != 0) {
    event.tag = "ID";
    event.value = word & 0xFFFu;
  } else if (kind == 1) {
    event.tag = "CR";
  } else if (kind == 2) {
    event.tag = "NF";
  } else if (kind == 0 && (word & 0x100) != 0) {
    event.tag = "DI";
    event.value = (word & 0xFFu) | (word & 0x200u);
  }
  return event;
}

}  // namespace device
