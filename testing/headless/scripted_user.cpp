/*
 * Fills the scripted user's queue. Each builder sets only the Action fields its kind reads, leaves
 * the rest at their defaults, and appends the action through Add. Add returns the user, so calls
 * chain into one session. The Bench, a friend of User, takes actions_ in the order they were
 * added.
 */
#include "testing/headless/scripted_user.h"

#include <utility>

namespace testing::headless {

// The modifiers are separate bits, so held keys combine: Shift held with Ctrl gives kShift | kCtrl
// = 3.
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
  return Add({.kind = Action::Kind::Click, .id = id});
}

User& User::Type(int id, std::string_view text) {
  return Add({.kind = Action::Kind::Type, .id = id, .text = std::string(text)});
}

User& User::SelectItem(int comboId, int index) {
  return Add({.kind = Action::Kind::SelectItem, .id = comboId, .index = index});
}

User& User::TickRow(int listId, int row) {
  return Add({.kind = Action::Kind::TickRow, .id = listId, .index = row});
}

User& User::Key(unsigned vk, unsigned modifiers, int repeats) {
  // The repeat count travels in index: Key(VK_TAB, kShift, 3) is three Shift+Tab key-downs.
  return Add({.kind = Action::Kind::Key, .index = repeats, .vk = vk, .modifiers = modifiers});
}

User& User::Wait(std::uint32_t ms) {
  return Add({.kind = Action::Kind::Wait, .ms = ms});
}

User& User::ChooseFile(std::string_view path) {
  return Add({.kind = Action::Kind::ChooseFile, .text = std::string(path)});
}

User& User::CancelFile() {
  return Add({.kind = Action::Kind::CancelFile});
}

User& User::Close() {
  return Add({.kind = Action::Kind::Close});
}

User& User::HoldKey(unsigned vk) {
  return Add({.kind = Action::Kind::HoldKey, .vk = vk});
}

User& User::ReleaseKey(unsigned vk) {
  return Add({.kind = Action::Kind::ReleaseKey, .vk = vk});
}

}  // namespace testing::headless
