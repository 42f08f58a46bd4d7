#pragma once

#include <cstdint>
#include <optional>

#include "platform/ui.h"
#include "resources/dialog_template.h"

// The dialog manager's rules that the dialogs rely on, for the backends that emulate a dialog
// manager (the headless bench and the Qt window). Written once here, so that the two cannot
// drift apart; the Win32 backend gets the same rules from Windows. The conformance table in
// tests/platform holds both emulating backends to them.
namespace platform {

// ---- Timers ----

// The shortest and the longest period a window timer runs at; a period outside is moved to the
// nearer one.
constexpr unsigned kMinTimerPeriodMs = 10;
constexpr unsigned kMaxTimerPeriodMs = 0x7FFFFFFF;

// SetTimer refuses identifier 0: Windows would make up an identifier that the caller cannot
// know, so the caller gets 0, the failure.
[[nodiscard]] bool TimerIdAccepted(int timerId);
[[nodiscard]] unsigned TimerPeriodMs(unsigned askedMs);

// ---- Keys ----

// A key press as the keyboard delivers it, with the modifiers held at the time.
struct KeyPress {
  unsigned vk = 0;
  bool alt = false;
  bool ctrl = false;
  bool autoRepeat = false;  // the key was already down: a key-down of auto-repeat
};

// The message of a key press: a key pressed with Alt and without Ctrl is a system key (with the
// context bit set), any other an ordinary key-down. An auto-repeated key-down carries the bit
// that says the key was down before. The repeat count is always 1: each repeat is a message.
[[nodiscard]] Msg KeyDownMessage(const KeyPress& key);

// What the dialog itself does with a key that PreTranslateMessage let through. System keys get
// none of it.
enum class DialogKey { None, Cancel, Enter, Tab };
[[nodiscard]] DialogKey DialogKeyOf(const Msg& key);

// The push button Enter presses: the focused push button (0 when the focus is elsewhere), else
// the first push button with the default style in template order. 0 when there is neither: the
// dialog then gets the standard OK. A disabled button takes the key and does nothing, as a
// click on it never arrives.
[[nodiscard]] int EnterButton(const resources::DialogTemplate& dialog, int focusedPushButton);
// The first push button with the default style in template order, the dialog's default; 0 when
// the template has none. Where a template marks several, the later ones are plain buttons.
[[nodiscard]] int DefaultPushButton(const resources::DialogTemplate& dialog);

// ---- Combo box with an edit field ----

// The selection of a drop-down combo box with an edit field. Once the user types, no entry is
// selected, whatever the text, even one equal to an entry; choosing from the list, or the
// program selecting an entry, selects again.
class ComboSelection {
 public:
  [[nodiscard]] int index() const { return index_; }
  void Typed() { index_ = -1; }
  // An index outside the `count` entries selects none.
  void Select(int index, int count) { index_ = index >= 0 && index < count ? index : -1; }

 private:
  int index_ = -1;
};

// ---- List view state bits ----

// The rows a state change addresses: row -1 is every row (none in an empty list).
struct RowSpan {
  int first = 0;
  int last = -1;  // first > last: no row
};
// Nothing for a row outside the list.
[[nodiscard]] std::optional<RowSpan> RowsAddressed(int row, int rowCount);

// The state of a row after a state change with a mask: the bits outside the mask stay.
[[nodiscard]] std::uint32_t RowStateAfterSet(std::uint32_t state, std::uint32_t bits,
                                             std::uint32_t mask);
// A row inserted into a list with check boxes gets the unchecked box.
[[nodiscard]] std::uint32_t RowStateOnInsert(std::uint32_t listExtendedStyle);
// Turning the check boxes on gives every row the unchecked box, whatever state image it had;
// setting the style again while they are on, or turning them off, leaves the rows as they are.
[[nodiscard]] bool TurnsCheckBoxesOn(std::uint32_t oldStyle, std::uint32_t newStyle);
[[nodiscard]] std::uint32_t RowStateWhenCheckBoxesTurnOn(std::uint32_t state);
// A user's click on a row's box: unchecked becomes checked, anything else unchecked.
[[nodiscard]] std::uint32_t RowStateAfterBoxClick(std::uint32_t state);

}  // namespace platform
