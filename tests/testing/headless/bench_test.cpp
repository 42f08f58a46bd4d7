/*
 * Exercises the headless bench by running a Probe dialog under scripted user actions and comparing
 * what it logged with what the bench recorded. Probe writes each message it handles as "<template
 * id> <what>" into an Events list that it shares with any dialog it opens. Its hooks let a test
 * add behaviour to init, Start, clicks, ticks and keys. Actions queued on bench.user() are played
 * either by a dialog's modal loop (DoModal) or by RunScript on a window opened with bench.Open;
 * when a modal loop runs out of actions, the bench cancels the dialog. The fixture fails a test
 * for each bench error left behind, so a test that expects errors must take them out with
 * TakeErrors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "testing/headless/bench.h"

namespace {

using testing::headless::kCtrl;
using testing::headless::kShift;
using testing::headless::TimerRecord;
using Events = std::vector<std::string>;

// kPosted is the command id that PostCommand sends to OnPosted; kVkT is logged as decimal "key
// 84".
constexpr int kPosted = 500;
constexpr int kTimer = 1;
constexpr unsigned kPeriodMs = 300;
constexpr unsigned kVkT = 0x54;

// A dialog that writes down every message it gets, as "<template> <what>", into a log shared
// with the dialogs it opens. Tests give it behaviour through the on... hooks.
class Probe : public platform::Dialog {
 public:
  Probe(int templateId, Events& events, platform::Dialog* owner = nullptr)
      : platform::Dialog(templateId, owner), events_(events) {}

  bool OnInitDialog() override {
    Log("init");
    if (onInit) onInit();
    return true;
  }
  // Logs each key as its wParam, adding "repeat" when bit 30 of lParam is set, plus the modifiers
  // held at that moment. Returning true keeps the key from the dialog's own handling, so a
  // swallowed Esc does not cancel.
  bool PreTranslateMessage(const platform::Msg& msg) override {
    std::string key = "key " + std::to_string(msg.wParam);
    if ((msg.lParam & (1L << 30)) != 0) key += " repeat";
    if (platform::Host().IsKeyDown(platform::VK_SHIFT)) key += " shift";
    if (platform::Host().IsKeyDown(platform::VK_CONTROL)) key += " ctrl";
    Log(key);
    // Without a swallow hook, every key goes on to the dialog.
    return swallow && swallow(msg);
  }

  void OnStart() {
    Log("start");
    if (onStart) onStart();
  }
  // The state is read after the bench has toggled the auto check box, so the first click logs
  // check=1.
  void OnBox(int id) {
    Log("box " + std::to_string(id) + " check=" + std::to_string(GetCheck(id)));
  }
  void OnClick(int id) {
    Log("click " + std::to_string(id));
    if (onClick) onClick(id);
  }
  void OnPosted() { Log("posted"); }
  void OnTimer(int id) {
    Log("tick " + std::to_string(id) + " @" + std::to_string(platform::Host().clock().NowMs()));
    if (onTimer) onTimer(id);
  }
  void OnOk() {
    Log("ok");
    EndDialog(platform::IDOK);
  }
  void OnCancel() {
    Log("cancel");
    // With ignoreCancel set the dialog stays open, which lets a test see the bench end it when the
    // script runs out.
    if (!ignoreCancel) EndDialog(platform::IDCANCEL);
  }
  void OnDestroy() { Log("destroy"); }

  void Log(const std::string& what) {
    events_.push_back(std::to_string(templateId()) + " " + what);
  }

  std::function<void()> onInit;
  std::function<void()> onStart;
  std::function<void(int)> onClick;
  std::function<void(int)> onTimer;
  std::function<bool(const platform::Msg&)> swallow;
  bool ignoreCancel = false;

 protected:
  bool OnMessage(const platform::Message& m) override;

 private:
  Events& events_;
};

using platform::Route;
// The single route for Start comes before the ranges, which would also match it.
const platform::MapEntry<Probe> kProbeMap[] = {
    {Route::Click(resources::IDC_RELAY_START), &Probe::OnStart},
    {Route::ClickRange(resources::IDC_RELAY_FIRST, resources::IDC_RELAY_LAST), &Probe::OnBox},
    {Route::ClickRange(1000, 1099), &Probe::OnClick},
    {Route::Command(kPosted), &Probe::OnPosted},
    {Route::Command(platform::IDOK), &Probe::OnOk},
    {Route::Command(platform::IDCANCEL), &Probe::OnCancel},
    {Route::Timer(), &Probe::OnTimer},
    {Route::Destroy(), &Probe::OnDestroy},
};

bool Probe::OnMessage(const platform::Message& m) {
  return platform::RouteMessage(*this, kProbeMap, m);
}

class BenchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Each error still in the record fails the test separately.
    for (const std::string& e : bench.errors()) ADD_FAILURE() << "bench error: " << e;
  }
  // Takes the expected errors out of the record, so TearDown sees only unexpected ones.
  std::vector<std::string> TakeErrors() {
    std::vector<std::string> errors = bench.errors();
    bench.ClearRecord();
    return errors;
  }
  // The virtual-clock times of the Tick records only, skipping Set and Kill records.
  std::vector<std::uint64_t> TickTimes() const {
    std::vector<std::uint64_t> times;
    for (const TimerRecord& r : bench.timers()) {
      if (r.op == TimerRecord::Op::Tick) times.push_back(r.atMs);
    }
    return times;
  }

  testing::headless::Bench bench;
  Events events;
};

// IDC_RELAY_FIRST + 3 is clicked twice and logs as box 1020, so its check goes 1 then 0.
// IDC_RELAY_INVERSE falls in the 1000-1099 range and logs as click 1025. Close gives cancel, then
// destroy.
TEST_F(BenchTest, ClicksReachTheirRouteAndAutoCheckBoxesToggleFirst) {
  Probe probe(resources::IDD_RELAY_TEST, events);
  bench.user()
      .Click(resources::IDC_RELAY_START)
      .Click(resources::IDC_RELAY_FIRST + 3)
      .Click(resources::IDC_RELAY_FIRST + 3)
      .Click(resources::IDC_RELAY_INVERSE)
      .Close();
  // IDCANCEL is the value OnCancel passes to EndDialog.
  EXPECT_EQ(probe.DoModal(), platform::IDCANCEL);
  EXPECT_EQ(events, (Events{"131 init", "131 start", "131 box 1020 check=1", "131 box 1020 check=0",
                            "131 click 1025", "131 cancel", "131 destroy"}));
  EXPECT_EQ(probe.window(), nullptr);
  // The state stays readable after the window has gone.
  EXPECT_EQ(bench.Check(resources::IDD_RELAY_TEST, resources::IDC_RELAY_FIRST + 3),
            platform::BST_UNCHECKED);
}

// None of the four clicks reaches a handler; once the script is used up, the bench cancels the
// dialog.
TEST_F(BenchTest, ClicksThatNeverArrive) {
  Probe probe(resources::IDD_ICTRL_CMD, events);
  probe.onInit = [&] { probe.EnableItem(resources::IDC_SEND_CMD, false); };
  bench.user()
      .Click(resources::IDC_SEND_CMD)    // disabled by the dialog
      .Click(resources::IDC_ENABLE_LOG)  // hidden
      .Click(resources::IDC_CHANNEL)     // disabled in the template, and no button anyway
      .Click(1099);                      // no such control
  probe.DoModal();
  EXPECT_EQ(events, (Events{"129 init", "129 cancel", "129 destroy"}));
  EXPECT_EQ(bench.Check(resources::IDD_ICTRL_CMD, resources::IDC_ENABLE_LOG),
            platform::BST_UNCHECKED);
  EXPECT_EQ(TakeErrors().size(), 2u);  // the combo is no button; 1099 does not exist
}

TEST_F(BenchTest, PostedCommandRunsAfterThePostingHandlerReturns) {
  Probe probe(resources::IDD_RELAY_TEST, events);
  probe.onStart = [&] {
    probe.PostCommand(kPosted);
    // This line is logged before "posted", so PostCommand only queues the command.
    probe.Log("start done");
  };
  bench.user().Click(resources::IDC_RELAY_START);
  probe.DoModal();
  EXPECT_EQ(events, (Events{"131 init", "131 start", "131 start done", "131 posted", "131 cancel",
                            "131 destroy"}));
}

TEST_F(BenchTest, TimerTicksOnTheVirtualClockAndLongTicksDoNotQueueUp) {
  Probe probe(resources::IDD_RELAY_TEST, events);
  probe.onStart = [&] { EXPECT_EQ(probe.SetTimer(kTimer, kPeriodMs), kTimer); };
  bool first = true;
  probe.onTimer = [&](int) {
    // The first tick runs 700 ms: the ticks due at 600 and 900 become one, right after it.
    if (first) platform::Sleep(700);
    first = false;
  };
  // The clock ends at 1300 even though a tick slept 700 ms, so that sleep counts toward the 1300
  // ms wait. The ticks come at 300, at 1000 right after the sleep, and at 1200.
  bench.user().Click(resources::IDC_RELAY_START).Wait(1300);
  probe.DoModal();
  EXPECT_EQ(TickTimes(), (std::vector<std::uint64_t>{300, 1000, 1200}));
  EXPECT_EQ(bench.clock().NowMs(), 1300u);
  EXPECT_EQ(bench.sleeps(), (std::vector<std::uint32_t>{700}));  // idle time is no sleep
}

TEST_F(BenchTest, TimerIdentifiersRestartKillAndFailure) {
  Probe probe(resources::IDD_RELAY_TEST, events);
  ASSERT_TRUE(bench.Open(probe));
  // Set at clock 0, before any time has passed.
  EXPECT_EQ(probe.SetTimer(kTimer, kPeriodMs), kTimer);
  bench.user().Wait(200);
  // RunScript plays the queued actions for a window opened without a modal loop.
  bench.RunScript();
  // Setting it again restarts the period: the next tick is 300 ms from now, not at 300.
  EXPECT_EQ(probe.SetTimer(kTimer, kPeriodMs), kTimer);
  bench.user().Wait(350);
  bench.RunScript();
  // The restart at 200 cut the first period short, so the only tick is at 200 + 300 = 500; the
  // clock then stands at 550.
  EXPECT_EQ(TickTimes(), (std::vector<std::uint64_t>{500}));

  probe.KillTimer(kTimer);
  probe.KillTimer(kTimer);  // not running: nothing happens
  bench.SetTimerFailure(true);
  // With failure switched on, SetTimer returns 0 and leaves no record, as the five records below
  // show: Set, Set, Tick, Kill, Kill.
  EXPECT_EQ(probe.SetTimer(2, kPeriodMs), 0);
  bench.user().Wait(1000);
  bench.RunScript();
  EXPECT_EQ(TickTimes().size(), 1u);
  const auto& log = bench.timers();
  ASSERT_EQ(log.size(), 5u);
  // running tells whether the timer ran before each operation: the first Set found none, and the
  // second Kill found it already killed.
  EXPECT_FALSE(log[0].running);
  EXPECT_TRUE(log[1].running);  // the second Set replaced a running timer
  EXPECT_EQ(log[3].op, TimerRecord::Op::Kill);
  EXPECT_TRUE(log[3].running);
  EXPECT_FALSE(log[4].running);
  bench.Destroy(probe);
}

TEST_F(BenchTest, TimersDieWithTheirWindowButTheOwnersTickBehindAModalChild) {
  Probe owner(resources::IDD_RELAY_TEST, events);
  Probe child(resources::IDD_ICTRL_CMD, events, &owner);
  owner.onStart = [&] {
    owner.SetTimer(kTimer, kPeriodMs);
    child.DoModal();
    // Once the child returns, the owner is enabled again; inside the child's init it was disabled.
    EXPECT_TRUE(bench.FindWindow(resources::IDD_RELAY_TEST)->enabled());
  };
  child.onInit = [&] {
    child.SetTimer(7, 100);
    EXPECT_FALSE(bench.FindWindow(resources::IDD_RELAY_TEST)->enabled());
  };
  // Close goes to the child, the top dialog at 650. The last Wait runs the owner alone until 950,
  // and then the script runs out.
  bench.user().Click(resources::IDC_RELAY_START).Wait(650).Close().Wait(300);
  owner.DoModal();
  int ownerTicks = 0, childTicks = 0;
  for (const TimerRecord& r : bench.timers()) {
    if (r.op != TimerRecord::Op::Tick) continue;
    (r.templateId == resources::IDD_RELAY_TEST ? ownerTicks : childTicks)++;
  }
  EXPECT_EQ(ownerTicks, 3);  // at 300, 600 behind the child, and 900 after it closed
  EXPECT_EQ(childTicks, 6);  // every 100 ms until the child closed at 650
}

TEST_F(BenchTest, EscEnterTabAndTheCloseBox) {
  struct Case {
    const char* name;
    int templateId;
    std::function<void(testing::headless::User&)> script;
    Events expected;
  };
  // Every case draws on the same bench.user(), so each script must be used up before the next case
  // starts.
  const Case cases[] = {
      {"Esc cancels",
       resources::IDD_RELAY_TEST,
       [](auto& u) { u.Key(platform::VK_ESCAPE); },
       {"131 key 27", "131 cancel"}},
      {"Enter presses the default button",
       resources::IDD_RELAY_TEST,
       [](auto& u) { u.Key(platform::VK_RETURN).Key(platform::VK_ESCAPE); },
       {"131 key 13", "131 start", "131 key 27", "131 cancel"}},
      {"Enter presses the focused button",
       resources::IDD_RELAY_TEST,
       [](auto& u) { u.Click(resources::IDC_RELAY_STOP).Key(platform::VK_RETURN).Close(); },
       {"131 click 1016", "131 key 13", "131 click 1016", "131 cancel"}},
      {"the first tab stop of the main window is Re-scan",
       resources::IDD_MAIN,
       [](auto& u) { u.Key(platform::VK_RETURN).Close(); },
       {"102 key 13", "102 click 1002", "102 cancel"}},
      {"Enter without a default button is OK",
       resources::IDD_MAIN,
       [](auto& u) { u.Key(testing::headless::VK_TAB).Key(platform::VK_RETURN); },
       {"102 key 9", "102 key 13", "102 ok"}},
      {"the close box cancels without a key",
       resources::IDD_ECTRL_CMD,
       [](auto& u) { u.Close(); },
       {"130 cancel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    Probe probe(c.templateId, events);
    c.script(bench.user());
    probe.DoModal();
    // Every case is framed by its own template's init and destroy lines.
    Events expected{std::to_string(c.templateId) + " init"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    expected.push_back(std::to_string(c.templateId) + " destroy");
    EXPECT_EQ(events, expected);
    // Any leftover action would be played into the next case's dialog.
    EXPECT_TRUE(bench.user().empty());
  }
}

TEST_F(BenchTest, PreTranslateMessageSeesModifiersAndRepeatsAndCanSwallow) {
  Probe probe(resources::IDD_RELAY_TEST, events);
  // Every key but Enter is swallowed: Esc is logged but does not cancel, and Enter still presses
  // Start.
  probe.swallow = [](const platform::Msg& msg) { return msg.wParam != platform::VK_RETURN; };
  // T with Ctrl and Shift and a repeat count of 2 arrives as two key messages, the second flagged
  // as a repeat.
  bench.user().Key(kVkT, kCtrl | kShift, 2).Key(platform::VK_ESCAPE).Key(platform::VK_RETURN);
  probe.DoModal();
  EXPECT_EQ(events, (Events{"131 init", "131 key 84 shift ctrl", "131 key 84 repeat shift ctrl",
                            "131 key 27", "131 key 13", "131 start", "131 cancel", "131 destroy"}));
  // The modifiers pressed with a key are released after it.
  EXPECT_FALSE(bench.IsKeyDown(platform::VK_CONTROL));
}

TEST_F(BenchTest, HeldCtrlIsSeenByHandlersUntilReleased) {
  Probe probe(resources::IDD_RELAY_TEST, events);
  std::vector<bool> ctrl;
  probe.onClick = [&](int) { ctrl.push_back(platform::Host().IsKeyDown(platform::VK_CONTROL)); };
  // A held key stays down across later actions until ReleaseKey, so only the first click sees
  // Ctrl.
  bench.user()
      .HoldKey(platform::VK_CONTROL)
      .Click(resources::IDC_RELAY_STOP)
      .ReleaseKey(platform::VK_CONTROL)
      .Click(resources::IDC_RELAY_STOP);
  probe.DoModal();
  EXPECT_EQ(ctrl, (std::vector<bool>{true, false}));
}

TEST_F(BenchTest, NestedDialogsAndMessageBoxesTakeTheScriptInTurn) {
  Probe outer(resources::IDD_RELAY_TEST, events);
  Probe inner(resources::IDD_ICTRL_CMD, events, &outer);
  outer.onStart = [&] { outer.Log("inner returned " + std::to_string(inner.DoModal())); };
  inner.onClick = [&](int id) {
    if (id == resources::IDC_SEND_CMD) inner.MessageBox("first");
    if (id == resources::IDC_CLEAR_REPORT) inner.MessageBox("second");
  };
  bench.user()
      .Click(resources::IDC_RELAY_START)   // outer opens inner
      .Click(resources::IDC_SEND_CMD)      // inner shows "first"
      .Key(platform::VK_RETURN)            // answers "first"
      .Click(resources::IDC_CLEAR_REPORT)  // inner shows "second", answered by itself: the next
      .Click(resources::IDC_ID_DEV_CMD)    // action is meant for inner
      .Key(platform::VK_ESCAPE)            // inner closes
      .Click(resources::IDC_RELAY_STOP);   // outer again; then the script runs out
  // The inner dialog ended through Esc and OnCancel, so the outer Start handler logs its return
  // value as 2.
  EXPECT_EQ(outer.DoModal(), platform::IDCANCEL);
  EXPECT_EQ(events,
            (Events{"131 init", "131 start", "129 init", "129 click 1012", "129 click 1014",
                    "129 box 1019 check=1", "129 key 27", "129 cancel", "129 destroy",
                    "131 inner returned 2", "131 click 1016", "131 cancel", "131 destroy"}));
  // Each message box is recorded with the application name as its caption and the template of the
  // dialog that showed it.
  ASSERT_EQ(bench.messageBoxes().size(), 2u);
  EXPECT_EQ(bench.MessageBoxTexts(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(bench.messageBoxes()[0].caption, platform::kApplicationName);
  EXPECT_EQ(bench.messageBoxes()[0].ownerTemplate, resources::IDD_ICTRL_CMD);
  // opened lists each template in the order its window opened.
  EXPECT_EQ(bench.opened(),
            (std::vector<int>{resources::IDD_RELAY_TEST, resources::IDD_ICTRL_CMD}));
}

TEST_F(BenchTest, ADialogThatRefusesToCloseIsEndedWhenTheScriptRunsOut) {
  Probe probe(resources::IDD_RELAY_TEST, events);
  probe.ignoreCancel = true;
  // The bench's cancel is refused, so the bench ends the dialog anyway with IDCANCEL and records
  // one error.
  EXPECT_EQ(probe.DoModal(), platform::IDCANCEL);
  EXPECT_EQ(events, (Events{"131 init", "131 cancel", "131 destroy"}));
  EXPECT_EQ(TakeErrors().size(), 1u);
}

TEST_F(BenchTest, DrainMessagesSkipsKeyHandlingAndStopsAfterACommandOrClose) {
  Probe probe(resources::IDD_RELAY_TEST, events);
  probe.onStart = [&] {
    probe.SetTimer(kTimer, kPeriodMs);
    probe.PostCommand(kPosted);
    bench.QueueKey(platform::VK_ESCAPE);
    bench.QueueClick(resources::IDC_RELAY_STOP);
    platform::DrainMessages();  // the posted command, then returns
    probe.Log("drained 1");
    platform::DrainMessages();  // the key does nothing without the dialog's key handling; the click
    probe.Log("drained 2");
    // Sleeping to 400 passes the tick due at 300; it is delivered once, stamped 400.
    platform::Sleep(400);
    platform::DrainMessages();  // a tick is no command: it goes on until nothing is left
    probe.Log("drained 3");
    bench.At(bench.clock().NowMs() + 50, [&] { bench.QueueClose(); });
    platform::Sleep(100);
    platform::DrainMessages();  // the close arrived during the sleep
    probe.Log("drained 4");
  };
  bench.user().Click(resources::IDC_RELAY_START).Wait(1000);
  probe.DoModal();
  EXPECT_EQ(events, (Events{"131 init", "131 start", "131 posted", "131 drained 1",
                            "131 click 1016", "131 drained 2", "131 tick 1 @400", "131 drained 3",
                            "131 cancel", "131 drained 4", "131 destroy"}));
  // The dialog ended in the drain; the rest of the script was left unused.
  EXPECT_EQ(bench.user().size(), 1u);
}

TEST_F(BenchTest, OpenWithoutALoopAndInspectControls) {
  Probe probe(resources::IDD_ICTRL_CMD, events);
  // Open creates the window without a modal loop, so actions are played only when RunScript is
  // called.
  ASSERT_TRUE(bench.Open(probe));
  ASSERT_NE(probe.window(), nullptr);
  EXPECT_EQ(bench.Text(resources::IDD_ICTRL_CMD, resources::IDC_SEND_CMD), "Send CMD");
  EXPECT_FALSE(bench.Enabled(resources::IDD_ICTRL_CMD, resources::IDC_CHANNEL));
  EXPECT_FALSE(bench.Visible(resources::IDD_ICTRL_CMD, resources::IDC_ENABLE_LOG));
  EXPECT_EQ(bench.ComboItems(resources::IDD_ICTRL_CMD, resources::IDC_CHANNEL).size(), 8u);
  EXPECT_EQ(bench.FindWindow(resources::IDD_ICTRL_CMD)->focus(), resources::IDC_SEND_CMD);

  // The channel list: a program selection, the user's pick, and typed text, which selects no
  // entry even where it equals one.
  probe.SetComboSelection(resources::IDC_CHANNEL, 2);
  // Entry 2 shows " 3"; the combo's text is the selected entry's own text.
  EXPECT_EQ(bench.Text(resources::IDD_ICTRL_CMD, resources::IDC_CHANNEL), " 3");
  // Enabled first, because the channel combo is disabled in the template and a user action on it
  // would not arrive.
  probe.EnableItem(resources::IDC_CHANNEL, true);
  bench.user().SelectItem(resources::IDC_CHANNEL, 7);
  bench.RunScript();
  EXPECT_EQ(probe.GetComboSelection(resources::IDC_CHANNEL), 7);
  bench.user().Type(resources::IDC_CHANNEL, "9");
  bench.RunScript();
  // Typed text clears the selection, even " 2", which equals an entry's text.
  EXPECT_EQ(probe.GetComboSelection(resources::IDC_CHANNEL), -1);
  bench.user().Type(resources::IDC_CHANNEL, " 2");
  bench.RunScript();
  EXPECT_EQ(probe.GetComboSelection(resources::IDC_CHANNEL), -1);
  EXPECT_EQ(bench.Text(resources::IDD_ICTRL_CMD, resources::IDC_CHANNEL), " 2");
  // The combo has 8 entries, 0 to 7, so 8 is out of range and leaves no selection.
  probe.SetComboSelection(resources::IDC_CHANNEL, 8);
  EXPECT_EQ(probe.GetComboSelection(resources::IDC_CHANNEL), -1);

  // IDC_ID_DEV_CMD falls in the relay check box range, so OnBox logs it as box 1019 check=1.
  bench.user().Type(resources::IDC_CMD_TEXT, "0x1F 10").Click(resources::IDC_ID_DEV_CMD);
  bench.RunScript();
  EXPECT_EQ(probe.GetItemText(resources::IDC_CMD_TEXT), "0x1F 10");
  EXPECT_EQ(probe.GetCheck(resources::IDC_ID_DEV_CMD), platform::BST_CHECKED);

  probe.SetItemText(resources::IDC_CMD_RESULT, "");
  probe.SetItemText(resources::IDC_CMD_RESULT, "0xAA");
  // Each SetItemText is recorded, the empty one too.
  EXPECT_EQ(bench.WritesTo(resources::IDD_ICTRL_CMD, resources::IDC_CMD_RESULT),
            (std::vector<std::string>{"", "0xAA"}));

  // This timer dies when the window is destroyed, so no tick shows later even though 1000 ms pass.
  probe.SetTimer(kTimer, kPeriodMs);
  bench.Destroy(probe);
  EXPECT_EQ(probe.window(), nullptr);
  EXPECT_EQ(events, (Events{"129 init", "129 box 1019 check=1", "129 destroy"}));

  // Addressing what the window does not have is recorded.
  ASSERT_TRUE(bench.Open(probe));
  probe.SetItemText(1099, "x");
  (void)probe.GetCheck(resources::IDC_SEND_CMD);
  // The three errors are text sent to control 1099, the check state read from IDC_SEND_CMD, and
  // this typing into the read-only result field.
  bench.user().Wait(1000).Type(resources::IDC_CMD_RESULT, "typed");  // read-only
  bench.RunScript();
  bench.Destroy(probe);
  EXPECT_TRUE(TickTimes().empty());  // the timer died with the first window
  EXPECT_EQ(TakeErrors().size(), 3u);
}

TEST_F(BenchTest, TheRecordHoldsWhatAFieldShowedAfterEachSetAndAppend) {
  Probe probe(resources::IDD_MAIN, events);
  ASSERT_TRUE(bench.Open(probe));
  const int log = resources::IDC_LOG;
  // Appending to the template's empty text gives "a".
  probe.AppendItemText(log, "a");  // to the template's empty text
  probe.SetItemText(log, "bc");
  bench.ClearRecord();  // the record keeps what each write left, not what came before it
  probe.AppendItemText(log, "d");
  probe.AppendItemText(log, "");
  probe.SetItemText(log, "x");
  probe.AppendItemText(log, "yz");
  // Each entry is the field's full text after a write: "d" on "bc" gives "bcd", and an empty
  // append leaves "bcd" again.
  EXPECT_EQ(bench.WritesTo(resources::IDD_MAIN, log),
            (std::vector<std::string>{"bcd", "bcd", "x", "xyz"}));
  EXPECT_EQ(probe.GetItemText(log), "xyz");
  std::vector<bool> appends;
  // append tells which writes were appends rather than sets.
  for (const testing::headless::FieldWrite& w : bench.fieldWrites()) appends.push_back(w.append);
  EXPECT_EQ(appends, (std::vector<bool>{true, true, false, true}));
  bench.Destroy(probe);
}

TEST_F(BenchTest, ListViewRowsColumnsAndCheckBoxes) {
  Probe probe(resources::IDD_MAIN, events);
  ASSERT_TRUE(bench.Open(probe));
  const int list = resources::IDC_IMAGE_LIST;
  probe.ListInsertColumn(list, 0, "Type", 100);
  probe.ListInsertColumn(list, 1, "Version", 60);
  EXPECT_EQ(probe.ListInsertRow(list, 0, "GC"), 0);
  probe.ListSetExtendedStyle(list, platform::LVS_EX_CHECKBOXES | platform::LVS_EX_FULLROWSELECT);
  EXPECT_EQ(probe.ListInsertRow(list, 5, "IC"), 1);  // past the end: appended
  probe.ListSetItemText(list, 1, 1, "1.05");
  EXPECT_EQ(bench.ListRowTexts(resources::IDD_MAIN, list, 1),
            (std::vector<std::string>{"IC", "1.05"}));
  EXPECT_EQ(bench.ListColumns(resources::IDD_MAIN, list)[1].heading, "Version");
  // Turning the check boxes on gave the earlier row its unchecked box.
  EXPECT_EQ(probe.ListGetItemState(list, 0, platform::LVIS_STATEIMAGEMASK),
            platform::LVIS_UNCHECKED);

  probe.ListSetItemState(list, 0, platform::LVIS_CHECKED | 0x1, platform::LVIS_STATEIMAGEMASK);
  EXPECT_EQ(bench.ListRowState(resources::IDD_MAIN, list, 0),
            platform::LVIS_CHECKED);  // 0x1 is masked off
  // TickRow toggles a row's box: row 0 goes from checked to unchecked, row 1 from unchecked to
  // checked.
  bench.user().TickRow(list, 0).TickRow(list, 1);
  bench.RunScript();
  EXPECT_EQ(probe.ListGetItemState(list, 0, platform::LVIS_STATEIMAGEMASK),
            platform::LVIS_UNCHECKED);
  EXPECT_EQ(probe.ListGetItemState(list, 1, platform::LVIS_STATEIMAGEMASK), platform::LVIS_CHECKED);
  probe.ListDeleteAllRows(list);
  EXPECT_EQ(probe.ListRowCount(list), 0);
  bench.Destroy(probe);
}

TEST_F(BenchTest, FileDialogChoiceCancelAndUnanswered) {
  Probe probe(resources::IDD_MAIN, events);
  std::vector<std::string> results;
  probe.onClick = [&](int id) {
    if (id != resources::IDC_BROWSE) return;
    std::string path = "unchanged";
    platform::FileDialogSpec options{"*.bin", nullptr, platform::OFN_HIDEREADONLY,
                                     "Binary files (*.bin)|*.bin||", "Open application image file"};
    const bool chosen = platform::Host().OpenFileDialog(&probe, options, path);
    results.push_back(std::string(chosen ? "ok " : "cancel ") + path);
  };
  // ChooseFile answers the first dialog with a path, and CancelFile cancels the second, leaving
  // path untouched. The third dialog gets no file action, so it is cancelled and the Re-scan click
  // goes on to the window.
  bench.user()
      .Click(resources::IDC_BROWSE)
      .ChooseFile("/data/app.bin")
      .Click(resources::IDC_BROWSE)
      .CancelFile()
      .Click(resources::IDC_BROWSE)  // answered by the next action, which is for the window
      .Click(resources::IDC_RESCAN);
  probe.DoModal();
  EXPECT_EQ(results,
            (std::vector<std::string>{"ok /data/app.bin", "cancel unchanged", "cancel unchanged"}));
  // Each file dialog is recorded with its title and flags, whatever its answer.
  ASSERT_EQ(bench.fileDialogs().size(), 3u);
  EXPECT_EQ(bench.fileDialogs()[0].title, "Open application image file");
  EXPECT_EQ(bench.fileDialogs()[0].flags, platform::OFN_HIDEREADONLY);
  // The Re-scan click lands on the window just before its cancel and destroy lines.
  EXPECT_EQ(events.at(events.size() - 3), "102 click 1002");
}

TEST_F(BenchTest, IconsPaintingAndTheProgramPath) {
  Probe probe(resources::IDD_MAIN, events);
  ASSERT_TRUE(bench.Open(probe));
  const platform::IconHandle icon = platform::Host().LoadIcon(resources::IDI_MAIN);
  EXPECT_NE(icon, 0);
  probe.SetIcon(icon, true);
  EXPECT_EQ(bench.FindWindow(resources::IDD_MAIN)->icon(true), icon);
  EXPECT_EQ(bench.FindWindow(resources::IDD_MAIN)->icon(false), 0);
  int w = 0, h = 0;
  platform::Host().IconSize(w, h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  // Client size in pixels, rounded down: 319 times 6 / 4 = 478 and 204 times 13 / 8 = 331.
  probe.window()->ClientSize(w, h);
  EXPECT_EQ(w, 319 * 6 / 4);  // dialog units through the font's base units
  EXPECT_EQ(h, 204 * 13 / 8);

  EXPECT_FALSE(probe.IsMinimized());
  // Minimized with a 36 by 36 client area; the icon drawn at (2, 2) is recorded with its position.
  bench.SetMinimized(resources::IDD_MAIN, true);
  bench.SetClientSize(resources::IDD_MAIN, 36, 36);
  EXPECT_TRUE(probe.IsMinimized());
  probe.window()->DrawIcon(2, 2, icon);
  ASSERT_EQ(bench.drawnIcons().size(), 1u);
  EXPECT_EQ(bench.drawnIcons()[0].x, 2);

  // The program path comes from the bench, so tests can place files beside it.
  bench.SetProgramPath("/opt/veltra/veltra-updater");
  EXPECT_EQ(platform::Host().ProgramPath(), "/opt/veltra/veltra-updater");
  bench.Destroy(probe);
}

}  // namespace
