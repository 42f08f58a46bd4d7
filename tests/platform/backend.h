#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

// The windowing backends that emulate a dialog manager, as the conformance table drives them:
// each opens a dialog's window from its template and plays a user's input on it the way that
// backend receives input, letting its loop run after each step until nothing is waiting.
namespace conformance {

// Modifier keys held with a key press.
enum Modifier : unsigned { kNoModifier = 0, kShift = 1, kCtrl = 2, kAlt = 4 };

class Backend {
 public:
  virtual ~Backend() = default;

  [[nodiscard]] virtual const char* name() const = 0;
  // Creates the window from the dialog's template, runs OnInitDialog and puts the focus on the
  // first tab stop.
  virtual void Open(platform::Dialog& dialog) = 0;
  // Sends the destroy message and takes the window away.
  virtual void Close(platform::Dialog& dialog) = 0;

  // A mouse click on a control.
  virtual void Click(int id) = 0;
  // Key-downs of `vk` with the modifiers to the focused control; more than one press is a key
  // held down, whose later presses are auto-repeats that come as the keyboard sends them.
  virtual void Key(unsigned vk, unsigned modifiers, int presses) = 0;
  // Replaces the text of an edit or of a combo box's edit field, keystroke by keystroke.
  virtual void Type(int id, std::string_view text) = 0;
  // Opens a combo box's list and picks an entry.
  virtual void Choose(int comboId, int index) = 0;
  // A click on the check box of a list view's row.
  virtual void ClickRowBox(int listId, int row) = 0;
  // Lets time pass with the loop running.
  virtual void Pass(std::uint32_t ms) = 0;

  // What the backend found wrong in the way it was used (a control that does not exist ...).
  [[nodiscard]] virtual std::vector<std::string> Problems() = 0;
};

[[nodiscard]] std::unique_ptr<Backend> MakeBenchBackend();
// Nullptr when the tests were built without the Qt window.
[[nodiscard]] std::unique_ptr<Backend> MakeQtBackend();

}  // namespace conformance
