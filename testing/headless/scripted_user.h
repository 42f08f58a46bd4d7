#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/ui.h"

// The scripted user of the headless bench: what the user does, step by step, in the order the
// modal loops take the steps.
namespace testing::headless {

// The Tab key, which moves the focus through a dialog's tab stops.
constexpr unsigned VK_TAB = platform::VK_TAB;

// Modifier keys held while a scripted key is processed.
enum Modifier : unsigned { kNoModifier = 0, kShift = 1, kCtrl = 2, kAlt = 4 };

// One step of the scripted user.
struct Action {
  enum class Kind {
    Click,       // a mouse click on control `id`
    Type,        // replace the text of edit or combo `id` with `text`
    SelectItem,  // pick entry `index` of combo `id`
    TickRow,     // click the check box of row `index` of list `id`
    Key,         // `vk` held down with `modifiers` for `index` key-downs (the later auto-repeats)
    Wait,        // let `ms` of idle time pass
    ChooseFile,  // confirm the file dialog with `text` as the chosen path
    CancelFile,  // cancel the file dialog
    Close,       // the close box
    HoldKey,     // press and keep `vk` (Shift, Ctrl or Alt) down for the following actions
    ReleaseKey,  // let `vk` go
  };
  Kind kind = Kind::Wait;
  int id = 0;
  int index = 0;
  std::string text;
  unsigned vk = 0;
  unsigned modifiers = 0;
  std::uint32_t ms = 0;
  // A Wait in progress: the clock time at which it ends.
  bool started = false;
  std::uint64_t untilMs = 0;
};

// The scripted user: a queue of actions that the modal loops consume in order. The builders
// return *this so that a session reads as one sentence.
//
// What a prompt takes: a message box takes Key(VK_RETURN), Key(VK_ESCAPE), Click(platform::IDOK)
// and Close() as its answer; the file dialog takes ChooseFile, CancelFile, Key(VK_ESCAPE) and
// Close(). Both let a Wait pass while they are shown.
class User {
 public:
  User& Click(int id);
  // Into a combo box with an edit field: no entry is selected afterwards, whatever the text.
  User& Type(int id, std::string_view text);
  User& SelectItem(int comboId, int index);
  User& TickRow(int listId, int row);
  User& Key(unsigned vk, unsigned modifiers = kNoModifier, int repeats = 1);
  User& Wait(std::uint32_t ms);
  User& ChooseFile(std::string_view path);
  User& CancelFile();
  User& Close();
  User& HoldKey(unsigned vk);
  User& ReleaseKey(unsigned vk);

  [[nodiscard]] bool empty() const { return actions_.empty(); }
  [[nodiscard]] std::size_t size() const { return actions_.size(); }
  void clear() { actions_.clear(); }

 private:
  friend class Bench;
  User& Add(Action action);
  std::deque<Action> actions_;
};

// The modifier a key is (kShift for VK_SHIFT ...), kNoModifier for any other key.
[[nodiscard]] unsigned ModifierOf(unsigned vk);

}  // namespace testing::headless
