/*
 * Checks how the Qt window delivers user input and timers to a dialog's handlers. ProbeDialog
 * records each key that reaches PreTranslateMessage and each command, timer and destroy routed
 * through its message map, and takes optional callbacks for init, command and timer. Each test
 * runs it modally with a UiScript, or attaches it to a window built directly, and then compares
 * the recorded events. The cases cover clicks and check boxes, Enter and Esc, the close box,
 * timers, posted commands, keys during draining, combo selection, list check boxes, appended log
 * text and a nested modal dialog.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qt_fixture.h"
#include "resources/resource_ids.h"
#include "testing/fixtures/qt_list_box.h"

namespace {

using platform::Route;
using qt_test::QtWindowTest;
using qt_test::UiScript;
using testing::fixtures::CheckBoxOf;

// A dialog that writes down every message and key that reaches it, on any template.
class ProbeDialog : public platform::Dialog {
 public:
  // When an owner is given, the owner's window becomes the parent of this dialog's window.
  explicit ProbeDialog(int templateId, platform::Dialog* owner = nullptr)
      : platform::Dialog(templateId, owner) {}

  // Key lines and command lines in arrival order, with destroy last.
  std::vector<std::string> events;
  // Key codes for which PreTranslateMessage returns true, so the key goes no further and types
  // nothing.
  std::set<unsigned> swallowedKeys;
  // While false, the cancel command is still logged but the dialog stays open.
  bool endOnCancel = true;
  std::function<void()> onInit;
  std::function<void(int)> onCommand;
  std::function<void(int)> onTimer;

  // onInit runs here, once the window exists, so a timer set from it succeeds.
  bool OnInitDialog() override {
    if (onInit) onInit();
    return true;
  }
  // Logs the key code in hex, adding repeat when bit 30 of lParam is set and ctrl+shift when the
  // host reports both keys down. For example, Ctrl+Shift+T is logged as key 54 ctrl+shift.
  bool PreTranslateMessage(const platform::Msg& msg) override {
    char line[64];
    std::snprintf(line, sizeof line, "key %02X%s%s", msg.wParam,
                  (msg.lParam & (1L << 30)) != 0 ? " repeat" : "",
                  platform::Host().IsKeyDown(platform::VK_CONTROL) &&
                          platform::Host().IsKeyDown(platform::VK_SHIFT)
                      ? " ctrl+shift"
                      : "");
    events.emplace_back(line);
    return swallowedKeys.count(msg.wParam) != 0;
  }
  void OnCommand(int id) {
    std::string line = "command " + std::to_string(id);
    // A check box's state as its handler sees it.
    if (qobject_cast<QCheckBox*>(platform::qt::QtPlatform::WindowOf(this)->Item(id)) != nullptr) {
      line += GetCheck(id) == platform::BST_CHECKED ? " checked" : " unchecked";
    }
    events.push_back(line);
    if (onCommand) onCommand(id);
    // IDCANCEL ends the dialog only while endOnCancel is set, and DoModal then returns IDCANCEL.
    if (id == platform::IDCANCEL && endOnCancel) EndDialog(platform::IDCANCEL);
  }
  void OnTimer(int id) {
    // Counts ticks per timer id; operator[] makes an unseen id read as 0.
    ++ticks[id];
    if (onTimer) onTimer(id);
  }
  void OnDestroy() { events.emplace_back("destroy"); }

  std::map<int, int> ticks;

  [[nodiscard]] bool Saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  // Dereferenced without a check, so call it only while the dialog has a window.
  [[nodiscard]] platform::qt::DialogWindow& shown() const {
    return *platform::qt::QtPlatform::WindowOf(this);
  }

 protected:
  bool OnMessage(const platform::Message& m) override;
};

// Every command id from 1 to 0xFFFF goes to OnCommand, so control clicks and posted commands are
// both logged; timers and destroy have their own entries.
const platform::MapEntry<ProbeDialog> kProbeMap[] = {
    {Route::CommandRange(1, 0xFFFF), &ProbeDialog::OnCommand},
    {Route::Timer(), &ProbeDialog::OnTimer},
    {Route::Destroy(), &ProbeDialog::OnDestroy},
};

bool ProbeDialog::OnMessage(const platform::Message& m) {
  return platform::RouteMessage(*this, kProbeMap, m);
}

// ASSERT_NE returns from this helper only, so a missing widget fails the test without clicking.
void Click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton);
}

// Focus moves to the widget first, so the key reaches that control the way a user's typing would.
void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  ASSERT_NE(widget, nullptr);
  widget->setFocus();
  QTest::keyClick(widget, key, modifiers);
}

// Clicks stop, ticks and unticks the first relay's box, disables start and clicks it, then presses
// Esc. The disabled button sends nothing, and each check box command sees the state after the
// click.
TEST_F(QtWindowTest, ClicksAndAutomaticCheckBoxesReachTheHandlersOnlyWhenEnabled) {
  ProbeDialog dialog(resources::IDD_RELAY_TEST);
  UiScript user;
  user.OnDialog("relay test up", resources::IDD_RELAY_TEST,
                [&](platform::qt::DialogWindow& window) {
                  Click(window.Item(resources::IDC_RELAY_STOP));
                  Click(window.Item(resources::IDC_RELAY_FIRST));
                  Click(window.Item(resources::IDC_RELAY_FIRST));
                  dialog.EnableItem(resources::IDC_RELAY_START, false);
                  EXPECT_FALSE(dialog.IsItemEnabled(resources::IDC_RELAY_START));
                  Click(window.Item(resources::IDC_RELAY_START));
                  PressKey(window.Item(resources::IDC_RELAY_STOP), Qt::Key_Escape);
                });
  user.Start();

  EXPECT_EQ(dialog.DoModal(), platform::IDCANCEL);
  EXPECT_TRUE(user.done());
  // remove_if moves the key lines out of the range it returns, so only the commands are copied.
  const std::vector<std::string> commands(
      dialog.events.begin(),
      std::remove_if(dialog.events.begin(), dialog.events.end(),
                     [](const std::string& e) { return e.rfind("key", 0) == 0; }));
  // 1016 is the stop button, 1017 the first relay's box and 2 the Esc that ends the dialog;
  // destroy comes last.
  EXPECT_EQ(commands, (std::vector<std::string>{"command 1016", "command 1017 checked",
                                                "command 1017 unchecked", "command 2", "destroy"}));
  EXPECT_EQ(dialog.window(), nullptr) << "detached once destroyed";
}

// Return goes to the focused push button, or else to the template's default button. If that
// default is disabled, nothing is sent, and only a template with no default sends command 1. Each
// case then presses Esc so that DoModal returns.
TEST_F(QtWindowTest, EnterClicksTheFocusedOrDefaultButtonAndOtherwiseSendsOk) {
  struct Case {
    const char* name;
    int templateId;
    int focusId;
    bool defaultDisabled;
    const char* expected;  // nullptr: nothing is sent
  };
  // Return on IDC_RELAY_FIRST + 2 goes to the default start button, 1015, not to that control.
  const Case cases[] = {
      {"default button", resources::IDD_RELAY_TEST, resources::IDC_RELAY_FIRST + 2, false,
       "command 1015"},
      {"focused push button", resources::IDD_RELAY_TEST, resources::IDC_RELAY_STOP, false,
       "command 1016"},
      {"disabled default", resources::IDD_RELAY_TEST, resources::IDC_RELAY_FIRST + 2, true,
       nullptr},
      {"from an edit to the default", resources::IDD_ICTRL_CMD, resources::IDC_CMD_TEXT, false,
       "command 1012"},
      {"no default button", resources::IDD_MAIN, resources::IDC_IMAGE_PATH, false, "command 1"},
      {"no default, focused button", resources::IDD_MAIN, resources::IDC_RESCAN, false,
       "command 1002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeDialog dialog(c.templateId);
    UiScript user;
    user.OnDialog("up", c.templateId, [&](platform::qt::DialogWindow& window) {
      // Disabling start, the default button, leaves Return with nothing to send rather than
      // falling back to command 1.
      if (c.defaultDisabled) dialog.EnableItem(resources::IDC_RELAY_START, false);
      PressKey(window.Item(c.focusId), Qt::Key_Return);
      PressKey(window.Item(c.focusId), Qt::Key_Escape);
    });
    user.Start();
    EXPECT_EQ(dialog.DoModal(), platform::IDCANCEL);
    std::vector<std::string> commands;
    for (const std::string& e : dialog.events) {
      if (e.rfind("command", 0) == 0) commands.push_back(e);
    }
    std::vector<std::string> expected;
    if (c.expected != nullptr) expected.emplace_back(c.expected);
    // Every case ends with the Esc command, 2.
    expected.emplace_back("command 2");
    EXPECT_EQ(commands, expected);
  }
}

// Closing the window sends IDCANCEL as a command and ends the dialog only if the handler does. The
// first close is refused and the second accepted, so the command is logged twice.
TEST_F(QtWindowTest, TheCloseBoxAsksTheDialogWhichMayRefuse) {
  ProbeDialog dialog(resources::IDD_ECTRL_CMD);
  dialog.endOnCancel = false;
  UiScript user;
  user.OnDialog("console up", resources::IDD_ECTRL_CMD, [&](platform::qt::DialogWindow& window) {
    window.close();
    EXPECT_TRUE(window.isVisible()) << "the dialog did not agree to end";
    dialog.endOnCancel = true;
    window.close();
  });
  user.Start();
  EXPECT_EQ(dialog.DoModal(), platform::IDCANCEL);
  EXPECT_EQ(std::count(dialog.events.begin(), dialog.events.end(), "command 2"), 2);
}

// Timer 7 is set at init, set again after three ticks and killed after five. It must keep its id
// and stop ticking once killed. It must never deliver a tick inside a tick, even while a handler
// drains the waiting messages.
TEST_F(QtWindowTest, TimersTickUntilKilledAndSettingOneAgainRestartsIt) {
  ProbeDialog dialog(resources::IDD_RELAY_TEST);
  int firstSet = 0;
  int secondSet = 0;
  int ticksWhenKilled = 0;
  bool inTick = false;
  bool nested = false;
  dialog.onInit = [&] { firstSet = dialog.SetTimer(7, 10); };
  dialog.onTimer = [&](int id) {
    if (id != 7) return;
    // Letting the waiting messages through inside a tick does not deliver the next tick
    // inside this one: ticks do not pile up behind a slow handler.
    nested = nested || inTick;
    inTick = true;
    // A tick delivered while the messages drain here would set nested.
    platform::DrainMessages();
    inTick = false;
  };
  UiScript user;
  user.When(
          "three ticks", [&] { return dialog.ticks[7] >= 3; },
          [&] {
            secondSet = dialog.SetTimer(7, 10);
            dialog.KillTimer(99);  // not running: nothing happens
          })
      .When(
          "two more ticks", [&] { return dialog.ticks[7] >= 5; },
          [&] {
            dialog.KillTimer(7);
            ticksWhenKilled = dialog.ticks[7];
            // 60 ms spans several 10 ms periods, so a timer still running would have ticked again
            // before the dialog ends.
            QTest::qWait(60);
            dialog.EndDialog(platform::IDOK);
          });
  user.Start();

  EXPECT_EQ(dialog.DoModal(), platform::IDOK);
  EXPECT_TRUE(user.done());
  // SetTimer returns the id it was given on success.
  EXPECT_EQ(firstSet, 7);
  EXPECT_EQ(secondSet, 7);
  EXPECT_EQ(dialog.ticks[7], ticksWhenKilled);
  // Only timer 7 ever ticked; KillTimer(99) created nothing.
  EXPECT_EQ(dialog.ticks.size(), 1u);
  EXPECT_FALSE(nested);
  EXPECT_EQ(dialog.SetTimer(3, 10), 0) << "no window, no timer";
}

// PostCommand queues the command instead of calling the handler, so the posting handler logs its
// return before command 101 arrives. That command then ends the dialog.
TEST_F(QtWindowTest, APostedCommandRunsAfterThePostingHandlerHasReturned) {
  ProbeDialog dialog(resources::IDD_RELAY_TEST);
  dialog.onCommand = [&](int id) {
    if (id == resources::IDC_RELAY_START) {
      dialog.PostCommand(resources::ID_SERVICE_ICTRL);
      dialog.events.emplace_back("posting handler returns");
    }
    if (id == resources::ID_SERVICE_ICTRL) dialog.EndDialog(platform::IDOK);
  };
  UiScript user;
  user.OnDialog("up", resources::IDD_RELAY_TEST, [&](platform::qt::DialogWindow& window) {
    Click(window.Item(resources::IDC_RELAY_START));
  });
  user.Start();
  EXPECT_EQ(dialog.DoModal(), platform::IDOK);
  EXPECT_EQ(dialog.events, (std::vector<std::string>{"command 1015", "posting handler returns",
                                                     "command 101", "destroy"}));
}

// X is swallowed by PreTranslateMessage. Y, Ctrl+Shift+T and an auto-repeated A pass it, and of
// those only y and a type text. Z and Esc, posted and then dispatched by DrainMessages, reach the
// edit but are neither logged nor acted on by the dialog, so typed ends as yaz and the dialog
// stays open.
TEST_F(QtWindowTest, KeyDownsPassPreTranslateMessageFirstExceptWhileDraining) {
  ProbeDialog dialog(resources::IDD_ICTRL_CMD);
  dialog.swallowedKeys = {0x58};  // X
  QString typed;
  std::vector<std::string> keysSeen;
  UiScript user;
  user.OnDialog("console up", resources::IDD_ICTRL_CMD, [&](platform::qt::DialogWindow& window) {
    auto* edit = qobject_cast<QLineEdit*>(window.Item(resources::IDC_CMD_TEXT));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_X);
    QTest::keyClick(edit, Qt::Key_Y);
    QTest::keyClick(edit, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    // The last argument marks the event as auto-repeat, which the probe logs as key 41 repeat.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
    QApplication::sendEvent(edit, &repeated);

    // Keys that DrainMessages dispatches reach the edit, but neither PreTranslateMessage nor
    // the dialog's own keys: this Esc ends nothing.
    QCoreApplication::postEvent(
        edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z")));
    QCoreApplication::postEvent(edit,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    platform::DrainMessages();
    typed = edit->text();
    keysSeen = dialog.events;
    QTest::keyClick(edit, Qt::Key_Escape);
  });
  user.Start();

  EXPECT_EQ(dialog.DoModal(), platform::IDCANCEL);
  EXPECT_EQ(typed, QStringLiteral("yaz"));
  EXPECT_TRUE(dialog.Saw("key 58"));
  EXPECT_TRUE(dialog.Saw("key 59"));
  EXPECT_TRUE(dialog.Saw("key 54 ctrl+shift"));
  EXPECT_TRUE(dialog.Saw("key 41 repeat"));
  EXPECT_FALSE(dialog.Saw("key 5A"));
  // No cancel command had arrived by the time the drained Esc was processed.
  EXPECT_EQ(std::count(keysSeen.begin(), keysSeen.end(), "command 2"), 0);
  // The final Esc, sent normally, passes PreTranslateMessage and ends the dialog through the
  // cancel command.
  EXPECT_TRUE(dialog.Saw("key 1B"));
  EXPECT_TRUE(dialog.Saw("command 2"));
}

// Selecting index 2 reads back as 2. Typing any text into the editable combo, even text matching
// an entry, leaves no selection, and setting -1 clears it.
TEST_F(QtWindowTest, TheChannelListSelectsNothingForTypedTextEvenAnEntrysText) {
  ProbeDialog dialog(resources::IDD_ICTRL_CMD);
  std::vector<int> selections;
  UiScript user;
  user.OnDialog("console up", resources::IDD_ICTRL_CMD, [&](platform::qt::DialogWindow& window) {
    dialog.EnableItem(resources::IDC_CHANNEL, true);
    auto* combo = qobject_cast<QComboBox*>(window.Item(resources::IDC_CHANNEL));
    ASSERT_NE(combo, nullptr);
    dialog.SetComboSelection(resources::IDC_CHANNEL, 2);
    selections.push_back(dialog.GetComboSelection(resources::IDC_CHANNEL));
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("9"));
    selections.push_back(dialog.GetComboSelection(resources::IDC_CHANNEL));
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral(" 5"));
    selections.push_back(dialog.GetComboSelection(resources::IDC_CHANNEL));
    dialog.SetComboSelection(resources::IDC_CHANNEL, -1);
    selections.push_back(dialog.GetComboSelection(resources::IDC_CHANNEL));
    dialog.EndDialog(platform::IDOK);
  });
  user.Start();
  EXPECT_EQ(dialog.DoModal(), platform::IDOK);
  EXPECT_EQ(selections, (std::vector<int>{2, -1, -1, -1}));
}

// Builds the main window without a modal loop and attaches the dialog so its List calls reach the
// table. With LVS_EX_CHECKBOXES, the state image bits LVIS_CHECKED and LVIS_UNCHECKED track the
// check state of each row's first cell. This holds both when the bits are set through the dialog
// and when the user clicks.
TEST_F(QtWindowTest, ListCheckBoxesAreTheStateImageBitsBothWays) {
  ProbeDialog dialog(resources::IDD_MAIN);
  platform::qt::DialogWindow window(dialog, *resources::FindDialogTemplate(resources::IDD_MAIN),
                                    nullptr, platform);
  dialog.Attach(&window);
  constexpr int kList = resources::IDC_IMAGE_LIST;
  dialog.ListInsertColumn(kList, 0, "Img. type", 100);
  dialog.ListInsertColumn(kList, 1, "Version", 50);
  dialog.ListSetExtendedStyle(kList, platform::LVS_EX_GRIDLINES | platform::LVS_EX_CHECKBOXES);
  // Inserting at 5 into a one-row list appends, so the new row's index 1 is returned.
  EXPECT_EQ(dialog.ListInsertRow(kList, 0, "General application"), 0);
  EXPECT_EQ(dialog.ListInsertRow(kList, 5, "Inputs controller"), 1);
  dialog.ListSetItemText(kList, 1, 1, "1.03");
  window.show();

  auto* list = qobject_cast<QTableWidget*>(window.Item(kList));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), QStringLiteral("Version"));
  EXPECT_EQ(list->item(1, 1)->text(), QStringLiteral("1.03"));
  EXPECT_EQ(dialog.ListRowCount(kList), 2);

  // A fresh row reads as LVIS_UNCHECKED.
  EXPECT_EQ(dialog.ListGetItemState(kList, 0, platform::LVIS_STATEIMAGEMASK),
            platform::LVIS_UNCHECKED);
  dialog.ListSetItemState(kList, 0, platform::LVIS_CHECKED, platform::LVIS_STATEIMAGEMASK);
  EXPECT_EQ(list->item(0, 0)->checkState(), Qt::Checked);
  EXPECT_EQ(dialog.ListGetItemState(kList, 0, platform::LVIS_STATEIMAGEMASK),
            platform::LVIS_CHECKED);
  EXPECT_EQ(dialog.ListGetItemState(kList, 0, 0x0F00), 0u) << "only the bits of the mask";

  // The user ticks the second row's box, and unticks the first.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CheckBoxOf(*list, 1));
  // The clicks land on each row's check box as CheckBoxOf places it in the viewport.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CheckBoxOf(*list, 0));
  EXPECT_EQ(dialog.ListGetItemState(kList, 1, platform::LVIS_STATEIMAGEMASK),
            platform::LVIS_CHECKED);
  EXPECT_EQ(dialog.ListGetItemState(kList, 0, platform::LVIS_STATEIMAGEMASK),
            platform::LVIS_UNCHECKED);

  // Row -1 is every row.
  dialog.ListSetItemState(kList, -1, platform::LVIS_UNCHECKED, platform::LVIS_STATEIMAGEMASK);
  EXPECT_EQ(dialog.ListGetItemState(kList, 1, platform::LVIS_STATEIMAGEMASK),
            platform::LVIS_UNCHECKED);
  dialog.ListDeleteAllRows(kList);
  EXPECT_EQ(dialog.ListRowCount(kList), 0);
  // Detaches before the scope ends, because the window, declared after the dialog, is destroyed
  // first.
  dialog.Attach(nullptr);
}

// Feeds two main windows the same log: one gets SetItemText with the growing whole, the other
// AppendItemText with each new end. After every step both must match in text, line count, caret
// position, scroll position and range, with nothing on the undo stack.
TEST_F(QtWindowTest, AnAppendedEndShowsExactlyAsTheWholeTextSetAgain) {
  // One window gets each text whole, the other only each new end.
  ProbeDialog wholeDialog(resources::IDD_MAIN);
  ProbeDialog grownDialog(resources::IDD_MAIN);
  const resources::DialogTemplate& main = *resources::FindDialogTemplate(resources::IDD_MAIN);
  platform::qt::DialogWindow whole(wholeDialog, main, nullptr, platform);
  platform::qt::DialogWindow grown(grownDialog, main, nullptr, platform);
  whole.show();
  grown.show();
  constexpr int kLog = resources::IDC_LOG;
  auto* wholeEdit = qobject_cast<QPlainTextEdit*>(whole.Item(kLog));
  auto* grownEdit = qobject_cast<QPlainTextEdit*>(grown.Item(kLog));
  ASSERT_NE(wholeEdit, nullptr);
  ASSERT_NE(grownEdit, nullptr);

  std::string text = "Entered in ExICCmd mode\r\n";
  whole.SetItemText(kLog, text);
  grown.SetItemText(kLog, text);
  // Forty relay lines make the text longer than the field so scrolling matters. They are followed
  // by ends that test UTF-8 handling, a byte that is not UTF-8, and a CR and LF split across two
  // ends.
  std::vector<std::string> ends(40, "Switch relay Ok\r\n");
  ends.insert(ends.end(), {"Gr\xC3\xBC", "\xFF", "\r", "\nlast"});
  for (const std::string& end : ends) {
    SCOPED_TRACE(end);
    // The user has scrolled to the end and put the caret there.
    for (QPlainTextEdit* edit : {wholeEdit, grownEdit}) {
      // Both fields start each step scrolled to the bottom with the caret at the end, so any
      // difference afterwards comes from how the text was set.
      edit->moveCursor(QTextCursor::End);
      edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    }
    text += end;
    whole.SetItemText(kLog, text);
    grown.AppendItemText(kLog, end);
    // Lets the layout and scroll range catch up before they are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(grownEdit->toPlainText(), wholeEdit->toPlainText());
    EXPECT_EQ(grownEdit->document()->blockCount(), wholeEdit->document()->blockCount());
    EXPECT_EQ(grownEdit->textCursor().position(), wholeEdit->textCursor().position());
    EXPECT_EQ(grownEdit->verticalScrollBar()->value(), wholeEdit->verticalScrollBar()->value());
    EXPECT_EQ(grownEdit->verticalScrollBar()->maximum(), wholeEdit->verticalScrollBar()->maximum());
    // ItemText returns the original bytes, CRLFs included, not the converted display text.
    EXPECT_EQ(grown.ItemText(kLog), text);
    EXPECT_FALSE(grownEdit->document()->isUndoAvailable());
  }
  EXPECT_GT(wholeEdit->verticalScrollBar()->maximum(), 0) << "the text is longer than the field";
}

// The inner dialog, owned by outer, is run from outer's rescan handler. It must be the active
// modal window with outer's window as its parent. Outer's timer 5 must tick at least twice more
// before Esc closes the inner dialog, and a second Esc then ends outer.
TEST_F(QtWindowTest, ANestedDialogIsModalOverItsOwnerWhoseTimersStillTick) {
  ProbeDialog outer(resources::IDD_MAIN);
  ProbeDialog inner(resources::IDD_RELAY_TEST, &outer);
  outer.onInit = [&] { outer.SetTimer(5, 10); };
  outer.onCommand = [&](int id) {
    if (id == resources::IDC_RESCAN) inner.DoModal();
  };
  int outerTicksAtOpen = 0;
  UiScript user;
  user.OnDialog(
          "main up", resources::IDD_MAIN,
          [&](platform::qt::DialogWindow& window) { Click(window.Item(resources::IDC_RESCAN)); })
      .OnDialog("relay test over it", resources::IDD_RELAY_TEST,
                [&](platform::qt::DialogWindow& window) {
                  EXPECT_EQ(QApplication::activeModalWidget(), &window);
                  EXPECT_EQ(window.parentWidget(), &outer.shown());
                  outerTicksAtOpen = outer.ticks[5];
                })
      .When(
          "the owner ticks on", [&] { return outer.ticks[5] >= outerTicksAtOpen + 2; },
          [&] { PressKey(&inner.shown(), Qt::Key_Escape); })
      .When(
          "back in the main window",
          [&] { return qt_test::RunningDialog(resources::IDD_RELAY_TEST) == nullptr; },
          [&] { PressKey(&outer.shown(), Qt::Key_Escape); });
  user.Start();
  EXPECT_EQ(outer.DoModal(), platform::IDCANCEL);
  EXPECT_TRUE(user.done());
  // The inner dialog also received its destroy message.
  EXPECT_TRUE(inner.Saw("destroy"));
}

}  // namespace
