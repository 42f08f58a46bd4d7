#pragma once

#include <cstdint>
#include <memory>

namespace firmware {

// One firmware image held in memory. A slot is loaded while `data` is present; `size` is then
// the number of bytes it holds.
struct ImageSlot {
  std::uint16_t version = 0;
  std::int16_t listRow = 0;
  std::unique_ptr<std::uint8_t[]> data;
  std::uint32_t size = 0;

  [[nodiscard]] bool IsLoaded() const { return data != nullptr; }
  // Releases the buffer and sets every field to zero.
  void Empty() { *this = ImageSlot{}; }
};

constexpr int SLOT_GENERAL_APP = 0;  // "GC"
constexpr int SLOT_INPUTS_CTRL = 1;  // "IC"
constexpr int SLOT_COUNT = 2;

// The start commands carry 24 (general application) or 16 (inputs controller) bits of the
// image size, so an image must be smaller than its slot's limit. A larger image would be
// announced with a wrong size: it is never sent, and the package reader never holds one.
constexpr std::uint32_t GENERAL_APP_SIZE_LIMIT = 1u << 24;
constexpr std::uint32_t INPUTS_CTRL_SIZE_LIMIT = 1u << 16;

// The largest image the start command of slot `slotIndex` can announce.
[[nodiscard]] constexpr std::uint32_t MaxImageSize(int slotIndex) {
  return (slotIndex == SLOT_GENERAL_APP ? GENERAL_APP_SIZE_LIMIT : INPUTS_CTRL_SIZE_LIMIT) - 1;
}

// The firmware package the main window holds: the two slots and the compatibility condition.
struct ImagePackage {
  ImageSlot slots[SLOT_COUNT];
  int loadedCount = 0;
  std::uint32_t requiredHwVersion = 0;  // "mIMF": the hardware version the device must report
  std::uint32_t driverMinorRange = 0;   // "MIMF": bits 0-15 lowest minor, 16-31 first refused
};

}  // namespace firmware
