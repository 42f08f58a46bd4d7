#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog_rules.h"
#include "platform/qt/dialog_controls.h"
#include "platform/qt/dialog_layout.h"
#include "platform/ui.h"
#include "resources/dialog_template.h"

class QEventLoop;
class QKeyEvent;
class QPainter;
class QPushButton;
class QTableWidget;
class QTimer;

namespace platform::qt {

class QtPlatform;

// One dialog built from its template: a QDialog with a widget per control at the control's
// position, converted from dialog units with the dialog font's metrics. It is the platform::Window
// of its platform::Dialog while the dialog runs, and routes clicks, posted commands, timer ticks
// and the standard OK and Cancel to Dialog::Dispatch.
class DialogWindow final : public QDialog, public platform::Window {
 public:
  struct Control {
    const resources::ControlTemplate* source = nullptr;
    QWidget* widget = nullptr;
    // The text as the tool last set it; what it reads back from controls the user cannot edit.
    std::string text;
    // How `text` shows in a multi-line edit, followed as it grows.
    GrowingText shown;
    std::uint32_t listExtendedStyle = 0;
    platform::ComboSelection selection;
  };

  DialogWindow(platform::Dialog& dialog, const resources::DialogTemplate& dialogTemplate,
               QWidget* parent, QtPlatform& platform);
  ~DialogWindow() override;

  // Shows the window modal and runs its loop until EndModal; returns the EndModal result.
  int RunModalLoop();
  // Puts the focus on the first visible, enabled control with a tab stop.
  void FocusFirstTabStop();
  void StopTimers();
  // The dialog's PreTranslateMessage for a key press; true when it swallowed the key. Keys
  // dispatched by DrainMessages and keys after the end of the dialog pass untouched.
  [[nodiscard]] bool PreTranslateKey(const QKeyEvent& event);

  [[nodiscard]] platform::Dialog& dialog() const { return dialog_; }
  [[nodiscard]] const resources::DialogTemplate& dialogTemplate() const { return template_; }
  [[nodiscard]] const DialogUnits& units() const { return units_; }
  // The controls in template order.
  [[nodiscard]] const std::vector<Control>& controls() const { return controls_; }
  // The widget of the first control with this id; nullptr when there is none.
  [[nodiscard]] QWidget* Item(int id) const;
  [[nodiscard]] bool ended() const { return ended_; }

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
  [[nodiscard]] bool IsMinimized() const override;
  void ClientSize(int& width, int& height) const override;
  void DrawIcon(int x, int y, platform::IconHandle icon) override;
  void EndModal(int result) override;

  // QDialog's own ways to finish go through the dialog as the standard OK and Cancel, so that
  // the dialog decides whether it ends.
  void accept() override;
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Enter on a push button goes to keyPressEvent, which presses the button the rules name.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Build();
  [[nodiscard]] QWidget* CreateControl(const resources::ControlTemplate& control);
  // One kind of control each, before CreateControl places it.
  [[nodiscard]] QWidget* NewGroupBox(const resources::ControlTemplate& control);
  [[nodiscard]] QWidget* NewStatic(const resources::ControlTemplate& control);
  [[nodiscard]] QWidget* NewFrame(const resources::ControlTemplate& control);
  [[nodiscard]] QWidget* NewEdit(const resources::ControlTemplate& control);
  [[nodiscard]] QWidget* NewPushButton(const resources::ControlTemplate& control);
  [[nodiscard]] QWidget* NewCheckBox(const resources::ControlTemplate& control);
  [[nodiscard]] QWidget* NewComboBox(const resources::ControlTemplate& control);
  [[nodiscard]] QWidget* NewListView(const resources::ControlTemplate& control);
  void Route(const platform::Message& message);
  void Command(int id) { Route(platform::Message{platform::Message::Kind::Command, id}); }
  [[nodiscard]] Control* Find(int id);
  [[nodiscard]] const Control* Find(int id) const;
  [[nodiscard]] QTableWidget* List(int id) const;
  // The focused control when it is a push button; else 0.
  [[nodiscard]] int FocusedPushButton() const;
  [[nodiscard]] static std::uint32_t RowStateImage(const QTableWidget& list, int row);
  static void SetRowStateImage(QTableWidget& list, int row, std::uint32_t state, bool checkBoxes);

  platform::Dialog& dialog_;
  const resources::DialogTemplate& template_;
  QtPlatform& platform_;
  DialogUnits units_;
  // Owned by the window, as a child object.
  CheckBoxStyle* checkBoxStyle_ = nullptr;
  std::vector<Control> controls_;
  std::map<int, QTimer*> timers_;
  QEventLoop* loop_ = nullptr;
  QPainter* painter_ = nullptr;
  bool ended_ = false;
  int result_ = -1;
};

}  // namespace platform::qt
