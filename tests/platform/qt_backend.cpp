/*
 * Runs a dialog on Qt's offscreen platform behind the conformance Backend interface. Open builds a
 * DialogWindow from the dialog's template, attaches it, runs OnInitDialog and shows it; each input
 * step (Click, Key, Type, Choose, ClickRowBox) sends events through the application to the
 * window's widgets, then runs the event loop with Settle. Close stops timers, dispatches Destroy
 * and detaches before freeing the window. A step that cannot be carried out appends a message to
 * problems_, which Problems returns, instead of failing. The host platform is set for the
 * backend's whole life.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QtTest/QTest>
#include <memory>

#include "platform/clock.h"
#include "platform/qt/application.h"
#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_platform.h"
#include "resources/dialog_template.h"
#include "testing/fixtures/qt_list_box.h"
#include "tests/platform/backend.h"

namespace conformance {

namespace {

// The Qt key of the virtual keys the table presses, and the text it types.
struct QtKey {
  Qt::Key key = Qt::Key_unknown;
  QString text;
};

// Only Return, Escape, Tab and A to Z map; any other key returns Key_unknown, which Key reports as
// a problem. For example 'C' gives Qt::Key_A + 2 with text "c": the text is lower case whatever
// the modifiers.
QtKey QtKeyOf(unsigned vk) {
  switch (vk) {
    case platform::VK_RETURN:
      return {Qt::Key_Return, QStringLiteral("\r")};
    case platform::VK_ESCAPE:
      return {Qt::Key_Escape, QString(QChar(0x1B))};
    case platform::VK_TAB:
      return {Qt::Key_Tab, QStringLiteral("\t")};
    default:
      break;
  }
  if (vk >= 'A' && vk <= 'Z') {
    return {static_cast<Qt::Key>(Qt::Key_A + static_cast<int>(vk - 'A')),
            QString(QChar(static_cast<char16_t>(vk - 'A' + 'a')))};
  }
  return {};
}

Qt::KeyboardModifiers QtModifiersOf(unsigned modifiers) {
  Qt::KeyboardModifiers held;
  if ((modifiers & kShift) != 0) held |= Qt::ShiftModifier;
  if ((modifiers & kCtrl) != 0) held |= Qt::ControlModifier;
  if ((modifiers & kAlt) != 0) held |= Qt::AltModifier;
  return held;
}

// Runs the event loop until nothing that was posted is waiting: posted commands, and what
// they post in turn.
void Settle() {
  // Each pass handles what the previous one posted, so a chain of posts deeper than four passes
  // stays waiting.
  for (int pass = 0; pass < 4; ++pass) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The Qt window on Qt's offscreen platform, on a virtual clock for the tool's sleeps. The
// window is shown without a modal loop of its own: the backend runs the event loop between
// steps, as the loop would, and the input goes through the application as a user's does.
class QtBackend final : public Backend {
 public:
  QtBackend() { platform::SetHost(&platform_); }
  ~QtBackend() override { platform::SetHost(nullptr); }
  QtBackend(const QtBackend&) = delete;
  QtBackend& operator=(const QtBackend&) = delete;

  [[nodiscard]] const char* name() const override { return "qt"; }

  void Open(platform::Dialog& dialog) override {
    const resources::DialogTemplate* source = resources::FindDialogTemplate(dialog.templateId());
    if (source == nullptr) {
      problems_.push_back("no template " + std::to_string(dialog.templateId()));
      return;
    }
    window_ = std::make_unique<platform::qt::DialogWindow>(dialog, *source, nullptr, platform_);
    dialog.Attach(window_.get());
    // Focus goes to the first tab stop only when OnInitDialog returns true.
    if (dialog.OnInitDialog()) window_->FocusFirstTabStop();
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) problems_.push_back("window not shown");
    Settle();
  }

  void Close(platform::Dialog& dialog) override {
    if (window_ == nullptr) return;
    // Timers stop before Destroy is dispatched so none fires into a dialog being torn down;
    // Attach(nullptr) comes before reset so the dialog keeps no pointer to the freed window.
    window_->StopTimers();
    dialog.Dispatch(platform::Message{platform::Message::Kind::Destroy, 0});
    dialog.Attach(nullptr);
    window_.reset();
  }

  void Click(int id) override {
    if (QWidget* widget = Item(id)) QTest::mouseClick(widget, Qt::LeftButton);
    Settle();
  }

  void Key(unsigned vk, unsigned modifiers, int presses) override {
    const QtKey key = QtKeyOf(vk);
    if (key.key == Qt::Key_unknown) {
      problems_.push_back("no Qt key for " + std::to_string(vk));
      return;
    }
    for (int press = 0; press < presses; ++press) {
      // The target is looked up on every press because an earlier press, such as Tab, may have
      // moved focus; with no focus widget the window takes the key. Presses after the first are
      // flagged as autorepeat.
      QWidget* target = window_->focusWidget() != nullptr ? window_->focusWidget() : window_.get();
      QKeyEvent event(QEvent::KeyPress, key.key, QtModifiersOf(modifiers), key.text, press > 0);
      QApplication::sendEvent(target, &event);
      // The keyboard sends the next repeat a while later: the loop has run in between.
      Settle();
    }
  }

  void Type(int id, std::string_view text) override {
    QWidget* widget = Item(id);
    auto* edit = qobject_cast<QLineEdit*>(widget);
    // For a combo box the text goes into its line edit; a combo without one yields null and is
    // reported as no edit field.
    if (auto* combo = qobject_cast<QComboBox*>(widget)) edit = combo->lineEdit();
    if (edit == nullptr) {
      problems_.push_back("no edit field " + std::to_string(id));
      return;
    }
    edit->setFocus();
    // Selecting all first makes the typed text replace the old; an empty text becomes one
    // Backspace that deletes the selection.
    edit->selectAll();
    if (text.empty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    Settle();
  }

  void Choose(int comboId, int index) override {
    auto* combo = qobject_cast<QComboBox*>(Item(comboId));
    if (combo == nullptr) {
      problems_.push_back("no combo box " + std::to_string(comboId));
      return;
    }
    // The choice is made in the open popup and confirmed with Return, so the combo receives it as
    // a user's selection.
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    list->setCurrentIndex(list->model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
    Settle();
  }

  void ClickRowBox(int listId, int row) override {
    auto* list = qobject_cast<QTableWidget*>(Item(listId));
    if (list == nullptr || row < 0 || row >= list->rowCount()) {
      problems_.push_back("no row " + std::to_string(row) + " in list " + std::to_string(listId));
      return;
    }
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      testing::fixtures::CheckBoxOf(*list, row));
    Settle();
  }

  // qWait runs the event loop for real milliseconds; clock_ is not advanced here.
  void Pass(std::uint32_t ms) override { QTest::qWait(static_cast<int>(ms)); }

  [[nodiscard]] std::vector<std::string> Problems() override { return problems_; }

 private:
  QWidget* Item(int id) {
    // A missing window or control is recorded as a problem and returns null, and callers then skip
    // their step.
    QWidget* widget = window_ != nullptr ? window_->Item(id) : nullptr;
    if (widget == nullptr) problems_.push_back("no control " + std::to_string(id));
    return widget;
  }

  // Declared before platform_, so it is constructed first; platform_ holds it by reference and
  // requires the application instance to be a platform::qt::Application.
  platform::VirtualClock clock_;
  platform::qt::QtPlatform platform_{
      *static_cast<platform::qt::Application*>(QCoreApplication::instance()), clock_};
  std::unique_ptr<platform::qt::DialogWindow> window_;
  std::vector<std::string> problems_;
};

}  // namespace

std::unique_ptr<Backend> MakeQtBackend() {
  return std::make_unique<QtBackend>();
}

}  // namespace conformance
