#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog_rules.h"
#include "platform/ui.h"
#include "resources/dialog_template.h"

// The window model of the headless bench: a dialog's window as the state of the controls of its
// template, changed by the dialog through platform::Window and by the scripted user.
namespace testing::headless {

struct ListColumn {
  std::string heading;
  int width = 0;
};

struct ListRow {
  std::vector<std::string> texts;  // one per column; texts[0] is the item itself
  std::uint32_t state = 0;
};

// The text of a control. A text that grows only at its end keeps its start where it is, so that
// every write in the record can hold the text it left in the field without a copy: the appends
// to a text share its buffer, and a new text starts a buffer of its own.
class ControlText {
 public:
  ControlText() : buffer_(std::make_shared<std::string>()) {}
  [[nodiscard]] const std::string& str() const { return *buffer_; }
  void Assign(std::string_view text) { buffer_ = std::make_shared<std::string>(text); }
  void Append(std::string_view text) { buffer_->append(text); }
  [[nodiscard]] std::shared_ptr<const std::string> buffer() const { return buffer_; }

 private:
  std::shared_ptr<std::string> buffer_;
};

// The live state of one control of a headless window.
struct ControlState {
  const resources::ControlTemplate* source = nullptr;
  int id = 0;
  resources::ControlKind kind = resources::ControlKind::Static;
  std::uint32_t style = 0;
  ControlText text;
  bool enabled = true;
  bool visible = true;
  int check = platform::BST_UNCHECKED;
  std::vector<std::string> items;  // combo entries
  platform::ComboSelection selection;
  std::vector<ListColumn> columns;
  std::uint32_t listExtendedStyle = 0;
  std::vector<ListRow> rows;
};

class Bench;

// A dialog window of the bench, built from the dialog's template.
class BenchWindow final : public platform::Window {
 public:
  BenchWindow(Bench& bench, platform::Dialog& dialog, const resources::DialogTemplate& source);

  // platform::Window
  [[nodiscard]] std::string ItemText(int id) const override;
  void SetItemText(int id, std::string_view text) override;
  void AppendItemText(int id, std::string_view text) override;
  [[nodiscard]] bool IsItemEnabled(int id) const override;
  void EnableItem(int id, bool enable) override;
  [[nodiscard]] int Check(int id) const override;
  void SetCheck(int id, int state) override;
  [[nodiscard]] int ComboSelection(int id) const override;
  void SetComboSelection(int id, int index) override;
  void ListInsertColumn(int id, int column, std::string_view heading, int width) override;
  void ListSetExtendedStyle(int id, std::uint32_t style) override;
  int ListInsertRow(int id, int row, std::string_view text) override;
  void ListSetItemText(int id, int row, int column, std::string_view text) override;
  void ListDeleteAllRows(int id) override;
  [[nodiscard]] int ListRowCount(int id) const override;
  [[nodiscard]] std::uint32_t ListItemState(int id, int row, std::uint32_t mask) const override;
  void ListSetItemState(int id, int row, std::uint32_t state, std::uint32_t mask) override;
  int SetTimer(int timerId, unsigned periodMs) override;
  void KillTimer(int timerId) override;
  void PostCommand(int id) override;
  void SetIcon(platform::IconHandle icon, bool big) override;
  [[nodiscard]] bool IsMinimized() const override { return minimized_; }
  void ClientSize(int& width, int& height) const override;
  void DrawIcon(int x, int y, platform::IconHandle icon) override;
  void EndModal(int result) override;

  // For assertions. Control returns nullptr for an id the window does not have.
  [[nodiscard]] const ControlState* Control(int id) const;
  [[nodiscard]] const std::vector<ControlState>& controls() const { return controls_; }
  [[nodiscard]] int templateId() const { return source_.id; }
  [[nodiscard]] const resources::DialogTemplate& source() const { return source_; }
  // Null once the window is destroyed.
  [[nodiscard]] platform::Dialog* dialog() const { return dialog_; }
  [[nodiscard]] bool enabled() const { return disableCount_ == 0; }
  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] int result() const { return result_; }
  [[nodiscard]] int focus() const { return focus_; }  // 0: none
  [[nodiscard]] platform::IconHandle icon(bool big) const { return big ? bigIcon_ : smallIcon_; }

  void SetMinimized(bool minimized) { minimized_ = minimized; }
  void SetClientSize(int width, int height);

 private:
  friend class Bench;
  ControlState* Find(int id, const char* operation);
  const ControlState* Find(int id, const char* operation) const;
  ControlState* FindKind(int id, resources::ControlKind kind, const char* operation);
  const ControlState* FindKind(int id, resources::ControlKind kind, const char* operation) const;
  ListRow* Row(int id, int row, const char* operation);
  const ListRow* Row(int id, int row, const char* operation) const;
  // The first visible, enabled tab stop after (or before) `from` in template order, wrapping.
  [[nodiscard]] int NextTabStop(int from, bool backwards) const;
  // The focused control when it is an enabled, visible push button; else 0.
  [[nodiscard]] int FocusedPushButton() const;

  Bench& bench_;
  platform::Dialog* dialog_;
  const resources::DialogTemplate& source_;
  std::vector<ControlState> controls_;
  int disableCount_ = 0;
  bool ended_ = false;
  int result_ = 0;
  int focus_ = 0;
  bool exhaustCancelSent_ = false;
  platform::IconHandle bigIcon_ = 0;
  platform::IconHandle smallIcon_ = 0;
  bool minimized_ = false;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
};

// "template T, control C": how the bench's errors name a control.
[[nodiscard]] std::string Where(int templateId, int controlId);

}  // namespace testing::headless
