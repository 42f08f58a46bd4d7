/*
 * Computes dialog-manager outcomes from plain values: timer limits, the message for a key press
 * and what the dialog does with it, the push button Enter presses, and list view row state bits.
 * The functions keep no state and need no call order; the check-box changes go through
 * RowStateAfterSet, so only the state-image bits change.
 */
#include "platform/dialog_rules.h"

#include <algorithm>

namespace platform {

namespace {

// lParam of a key message: bits 0-15 the repeat count, bit 29 the context code (Alt was down,
// set on system keys only), bit 30 the previous key state (down before: an auto-repeat).
constexpr long kRepeatCountOne = 1;
constexpr long kAltContext = 1L << 29;
constexpr long kWasDown = 1L << 30;
// The button type sits in the low four bits of a button's style.
constexpr std::uint32_t kButtonTypeMask = 0xF;

}  // namespace

bool TimerIdAccepted(int timerId) {
  return timerId != 0;
}

unsigned TimerPeriodMs(unsigned askedMs) {
  // A period of 5 ms becomes 10 ms; larger ones are capped at the maximum.
  return std::clamp(askedMs, kMinTimerPeriodMs, kMaxTimerPeriodMs);
}

Msg KeyDownMessage(const KeyPress& key) {
  // Alt together with Ctrl gives an ordinary key-down, not a system key.
  const bool system = key.alt && !key.ctrl;
  Msg msg;
  msg.message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
  msg.wParam = key.vk;
  // An auto-repeated system key gives 1 | 1<<29 | 1<<30.
  msg.lParam = kRepeatCountOne | (system ? kAltContext : 0) | (key.autoRepeat ? kWasDown : 0);
  return msg;
}

DialogKey DialogKeyOf(const Msg& key) {
  // WM_SYSKEYDOWN falls out here, so Alt keys never cancel or press a button.
  if (key.message != WM_KEYDOWN) return DialogKey::None;
  switch (key.wParam) {
    case VK_ESCAPE:
      return DialogKey::Cancel;
    case VK_RETURN:
      return DialogKey::Enter;
    case VK_TAB:
      return DialogKey::Tab;
    default:
      return DialogKey::None;
  }
}

int DefaultPushButton(const resources::DialogTemplate& dialog) {
  for (const resources::ControlTemplate& control : dialog.controls) {
    // The mask compares only the button type, so higher style bits do not hide a default button.
    if (control.kind == resources::ControlKind::PushButton &&
        (control.style & kButtonTypeMask) == resources::style::BS_DEFPUSHBUTTON) {
      return control.id;
    }
  }
  return 0;
}

int EnterButton(const resources::DialogTemplate& dialog, int focusedPushButton) {
  return focusedPushButton != 0 ? focusedPushButton : DefaultPushButton(dialog);
}

std::optional<RowSpan> RowsAddressed(int row, int rowCount) {
  // With rowCount 0 this gives {0, -1}, which addresses no row.
  if (row == -1) return RowSpan{0, rowCount - 1};
  if (row < 0 || row >= rowCount) return std::nullopt;
  return RowSpan{row, row};
}

std::uint32_t RowStateAfterSet(std::uint32_t state, std::uint32_t bits, std::uint32_t mask) {
  // For state 1010, bits 0101 and mask 0011, the result is 1001.
  return (state & ~mask) | (bits & mask);
}

std::uint32_t RowStateOnInsert(std::uint32_t listExtendedStyle) {
  return (listExtendedStyle & LVS_EX_CHECKBOXES) != 0 ? LVIS_UNCHECKED : 0;
}

bool TurnsCheckBoxesOn(std::uint32_t oldStyle, std::uint32_t newStyle) {
  return (oldStyle & LVS_EX_CHECKBOXES) == 0 && (newStyle & LVS_EX_CHECKBOXES) != 0;
}

std::uint32_t RowStateWhenCheckBoxesTurnOn(std::uint32_t state) {
  return RowStateAfterSet(state, LVIS_UNCHECKED, LVIS_STATEIMAGEMASK);
}

std::uint32_t RowStateAfterBoxClick(std::uint32_t state) {
  // A row with no state image or a checked box counts as not unchecked, so a click unchecks it.
  const bool unchecked = (state & LVIS_STATEIMAGEMASK) == LVIS_UNCHECKED;
  return RowStateAfterSet(state, unchecked ? LVIS_CHECKED : LVIS_UNCHECKED, LVIS_STATEIMAGEMASK);
}

}  // namespace platform
