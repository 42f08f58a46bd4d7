/*
 * Tests the relay test dialog against a fake driver. The driver records the last byte of each
 * switch request in `states` and answers the read that follows it. Each test queues user clicks,
 * key presses and virtual-clock waits on `bench.user()`, then opens the dialog modally so that the
 * queue plays out. It then checks the relay states sent, the timer records, the checkboxes, and
 * the lines appended to the main window's log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/relay_test_dialog.h"
#include "testing/fixtures/service_fixture.h"

namespace {

using testing::fake::Reply;
using testing::fixtures::ServiceTest;

constexpr int kRelay = resources::IDD_RELAY_TEST;
// Each switch, whether it succeeds or fails, appends exactly one of these lines to the main log.
constexpr const char* kOk = "Switch relay Ok\r\n";
constexpr const char* kFailure = "Switch relay FAILURE\r\n";

// The fixture answers every switch by itself, so the tests need no per-request script unless they
// clear it and write their own.
class RelayTest : public ServiceTest {
 protected:
  RelayTest() {
    // Every switch is accepted and answered with one byte; the test reads the states sent.
    driver.Respond([this](const testing::fake::Request& r) -> std::optional<Reply> {
      // A switch request is four bytes, 08 02 53 and then the state. The state byte is what the
      // tests compare.
      if (r.input.size() == 4 && r.input[0] == 0x08 && r.input[1] == 0x02 && r.input[2] == 0x53) {
        states.push_back(r.input[3]);
        return Reply::Answer({device::REPLY_OK});
      }
      // The follow-up read is answered with `REPLY_LAST` plus one byte. That makes every switch
      // end as a success.
      if (r.input == std::vector<std::uint8_t>{0x08, 0x03}) {
        return Reply::Answer({device::REPLY_LAST, 0x06});
      }
      return std::nullopt;
    });
  }

  // The queued user actions run inside `DoModal`, so they must be queued before `Run` is called.
  void Run() {
    service::RelayTestDialog dialog(&main, main.link, main);
    dialog.DoModal();
  }

  // The state byte of each switch, in the order the driver received them.
  std::vector<std::uint8_t> states;
};

TEST_F(RelayTest, OpensWithAllChannelsTickedAndNothingSent) {
  service::RelayTestDialog dialog(&main, main.link, main);
  dialog.DoModal();
  for (int id = resources::IDC_RELAY_FIRST; id <= resources::IDC_RELAY_LAST; ++id) {
    EXPECT_EQ(bench.Check(kRelay, id), platform::BST_CHECKED) << id;
  }
  // All eight boxes are ticked, so each of the eight mask bits is set.
  EXPECT_EQ(dialog.relayMask, 0xFFu);
  // Opening the dialog without pressing Start sends no command and writes no log line.
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{});
  EXPECT_EQ(main.logText, "");
}

// After Start, ticks alternate between all off (00) and the ticked mask. A box left unticked stays
// off at every tick.
TEST_F(RelayTest, TicksSwitchAllOffThenTheTickedOn) {
  struct Case {
    const char* name = "";
    std::vector<int> clicks;  // before Start
    std::vector<std::uint8_t> states;
  };
  // Clicking a box flips it. Ids 1017 to 1024 are boxes 1 to 8, which are mask bits 0 to 7. For
  // example, clicking 1018 to 1023 leaves only boxes 1 and 8 ticked, which is 0x81. Clicking 1017
  // and then Inverse gives 0xFE flipped, which is 0x01.
  const Case cases[] = {
      {.name = "all ticked", .states = {0x00, 0xFF, 0x00, 0xFF}},
      {.name = "boxes 1 and 8 only",
       .clicks = {1018, 1019, 1020, 1021, 1022, 1023},
       .states = {0x00, 0x81, 0x00, 0x81}},
      {.name = "Inverse All clears every box",
       .clicks = {resources::IDC_RELAY_INVERSE},
       .states = {0x00, 0x00, 0x00, 0x00}},
      {.name = "Inverse All twice ticks them again",
       .clicks = {resources::IDC_RELAY_INVERSE, resources::IDC_RELAY_INVERSE},
       .states = {0x00, 0xFF, 0x00, 0xFF}},
      {.name = "Inverse All after a box",
       .clicks = {1017, resources::IDC_RELAY_INVERSE},
       .states = {0x00, 0x01, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The history, the recorded states and the log are reset so that each case is checked on its
    // own.
    ForgetHistory();
    states.clear();
    main.SetLog("");
    for (int id : c.clicks) bench.user().Click(id);
    // A wait of 1300 ms covers the ticks at 300, 600, 900 and 1200 ms, so there are four switches.
    bench.user().Click(resources::IDC_RELAY_START).Wait(4 * 300 + 100);
    Run();
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(main.logText, std::string(kOk) + kOk + kOk + kOk);
  }
}

// Clicking 1017 and 1024 unticks boxes 1 and 8, giving a mask of 0x7E. Inverse flips it to 0x81,
// and the boxes are redrawn from the mask, so only those two end up ticked.
TEST_F(RelayTest, InverseAllSetsTheBoxesToTheMask) {
  service::RelayTestDialog dialog(&main, main.link, main);
  bench.user().Click(1017).Click(1024).Click(resources::IDC_RELAY_INVERSE);
  dialog.DoModal();
  EXPECT_EQ(dialog.relayMask, 0x81u);
  for (int id = resources::IDC_RELAY_FIRST; id <= resources::IDC_RELAY_LAST; ++id) {
    const bool ticked = id == 1017 || id == 1024;
    EXPECT_EQ(bench.Check(kRelay, id), ticked ? platform::BST_CHECKED : platform::BST_UNCHECKED)
        << id;
  }
}

// The first 350 ms give one tick (all off). Stop then holds for 1000 ms. The next tick after the
// restart sends the mask, 0xFF, not a second all-off.
TEST_F(RelayTest, StopAndStartKeepThePhase) {
  bench.user()
      .Click(resources::IDC_RELAY_START)
      .Wait(350)  // one tick: all off
      .Click(resources::IDC_RELAY_STOP)
      .Wait(1000)  // stopped: no ticks
      .Click(resources::IDC_RELAY_START)
      .Wait(350);
  Run();
  EXPECT_EQ(states, (std::vector<std::uint8_t>{0x00, 0xFF}));
}

// The first click at 0 ms and the wait until 950 ms allow ticks at 300, 600 and 900 ms only. That
// gives three switches, exactly one timer Set (id 1, 300 ms), and tick times that are all
// multiples of 300.
TEST_F(RelayTest, SecondStartNeitherRestartsNorDoublesTheTimer) {
  bench.user()
      .Click(resources::IDC_RELAY_START)
      .Wait(200)
      .Click(resources::IDC_RELAY_START)  // would move the next tick to 500 if it restarted
      .Key(platform::VK_RETURN)           // Enter is Start too
      .Wait(750);
  Run();
  EXPECT_EQ(states.size(), 3u);
  int sets = 0;
  for (const auto& t : bench.timers()) {
    if (t.op != testing::headless::TimerRecord::Op::Set) continue;
    ++sets;
    EXPECT_EQ(t.timerId, 1);
    EXPECT_EQ(t.periodMs, 300u);
  }
  EXPECT_EQ(sets, 1);
  for (const auto& t : bench.timers()) {
    if (t.op == testing::headless::TimerRecord::Op::Tick) {
      EXPECT_EQ(t.atMs % 300, 0u);
    }
  }
}

// Closing after one tick kills the timer while it is still running and resets `timerId` to -1.
// Later script time produces no further tick, switch or log line.
TEST_F(RelayTest, ClosingStopsTheTimer) {
  service::RelayTestDialog dialog(&main, main.link, main);
  bench.user().Click(resources::IDC_RELAY_START).Wait(350).Close();
  dialog.DoModal();
  EXPECT_EQ(dialog.timerId, -1);
  ASSERT_FALSE(bench.timers().empty());
  EXPECT_EQ(bench.timers().back().op, testing::headless::TimerRecord::Op::Kill);
  EXPECT_TRUE(bench.timers().back().running);
  // Time goes on behind the main window; no tick and no line follow.
  bench.user().Wait(1000);
  bench.RunScript();
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(main.logText, kOk);
}

// Three ticks within 950 ms. The first switch is refused, giving a failure. The second is
// accepted, but its read carries no answer byte, giving a second failure. The third reads one
// answer byte, giving Ok. The test keeps ticking after each failure.
TEST_F(RelayTest, FailedSwitchesLogAFailureAndTheTestGoesOn) {
  driver.ClearScript();
  driver.Expect("08 02 53 00").Capacity(1).Answer("EE");  // refused
  driver.Expect("08 02 53 FF").Capacity(1).Answer("AA");
  driver.Expect(device::CMD_RELAY_READ).Capacity(17).Answer("AB");  // accepted, no answer byte
  driver.Expect("08 02 53 00").Capacity(1).Answer("AA");
  driver.Expect(device::CMD_RELAY_READ).Capacity(17).Answer("AB 06");
  bench.user().Click(resources::IDC_RELAY_START).Wait(950);
  Run();
  EXPECT_EQ(main.logText, std::string(kFailure) + kFailure + kOk);
}

// Each of the three ticks writes the whole log to the main window's log control, including the
// text that was there before. So the writes grow by one Ok line each time.
TEST_F(RelayTest, EachTickAppendsOneLineAndShowsTheWholeLog) {
  main.SetLog("Entered in ExICCmd mode\r\n");
  bench.user().Click(resources::IDC_RELAY_START).Wait(3 * 300 + 100);
  Run();
  std::vector<std::string> shown;
  std::string log = "Entered in ExICCmd mode\r\n";
  for (int i = 0; i < 3; ++i) shown.push_back(log += kOk);
  EXPECT_EQ(bench.WritesTo(resources::IDD_MAIN, resources::IDC_LOG), shown);
  EXPECT_EQ(main.logText, log);
}

}  // namespace
