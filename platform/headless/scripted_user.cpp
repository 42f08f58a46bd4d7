/*
 * Builds the scripted user's queue of actions. Each builder fills one Action with its kind and
 * only the fields that kind uses, appends it through Add, and returns the User so that calls
 * chain.
 */
#include "platform/headless/scripted_user.h"

#include <utility>

namespace platform::headless {

// Maps the Shift, Ctrl and Alt virtual keys to their modifier bits; any other key gives
// kNoModifier (0).
unsigned ModifierOf(unsigned vk) {
  if (vk == platform::VK_SHIFT) return kShift;
  if (vk == platform::VK_CONTROL) return kCtrl;
  if (vk == platform::VK_MENU) return kAlt;
  return kNoModifier;
}

User& User::Add(Action action) {
  actions_.push_back(std::move(action));
  return *this;
}

User& User::Click(int id) {
  Action a;
  a.kind = Action::Kind::Click;
  a.id = id;
  return Add(std::move(a));
}

User& User::Type(int id, std::string_view text) {
  Action a;
  a.kind = Action::Kind::Type;
  a.id = id;
  a.text = text;
  return Add(std::move(a));
}

User& User::SelectItem(int comboId, int index) {
  Action a;
  a.kind = Action::Kind::SelectItem;
  a.id = comboId;
  a.index = index;
  return Add(std::move(a));
}

User& User::TickRow(int listId, int row) {
  Action a;
  a.kind = Action::Kind::TickRow;
  a.id = listId;
  a.index = row;
  return Add(std::move(a));
}

User& User::Key(unsigned vk, unsigned modifiers, int repeats) {
  Action a;
  a.kind = Action::Kind::Key;
  a.vk = vk;
  a.modifiers = modifiers;
  // The count of key-downs is stored in index. For example, Key(VK_TAB, kShift, 3) queues one
  // action with index 3: the first key-down plus two auto-repeats.
  a.index = repeats;
  return Add(std::move(a));
}

User& User::Wait(std::uint32_t ms) {
  Action a;
  a.kind = Action::Kind::Wait;
  // started and untilMs keep their defaults here, so the end time of the wait is set later, while
  // it is in progress.
  a.ms = ms;
  return Add(std::move(a));
}

User& User::ChooseFile(std::string_view path) {
  Action a;
  a.kind = Action::Kind::ChooseFile;
  a.text = path;
  return Add(std::move(a));
}

User& User::CancelFile() {
  Action a;
  a.kind = Action::Kind::CancelFile;
  return Add(std::move(a));
}

User& User::Close() {
  Action a;
  a.kind = Action::Kind::Close;
  return Add(std::move(a));
}

User& User::HoldKey(unsigned vk) {
  Action a;
  a.kind = Action::Kind::HoldKey;
  a.vk = vk;
  return Add(std::move(a));
}

User& User::ReleaseKey(unsigned vk) {
  Action a;
  a.kind = Action::Kind::ReleaseKey;
  a.vk = vk;
  return Add(std::move(a));
}

}  // namespace platform::headless
