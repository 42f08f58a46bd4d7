// The consoles wait before each poll, never after it, as each request's time on the virtual clock
// shows; and answers longer than the consoles keep are cut at their buffers (a capacity larger
// than its buffer makes the sanitizer build fail here).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/ctrl_cmd_dialog.h"
#include "service/relay_test_dialog.h"
#include "testing/fixtures/service_fixture.h"

namespace {

using testing::fixtures::ServiceTest;

constexpr int kECtrl = resources::IDD_ECTRL_CMD;

class ConsoleTimingTest : public ServiceTest {
 protected:
  // The time of every command request, from the first one on.
  std::vector<std::uint64_t> CommandTimes() const {
    std::vector<std::uint64_t> times;
    const std::vector<testing::fake::Request> commands = driver.Commands();
    for (const testing::fake::Request& request : commands) {
      times.push_back(request.atMs - commands.front().atMs);
    }
    return times;
  }

  void RunConsole(service::ConsoleMode mode) {
    service::CtrlCmdDialog console(&main, main.link, mode);
    console.DoModal();
  }
};

TEST_F(ConsoleTimingTest, InputsControllerCommandIsPolledAfterEachInterval) {
  driver.Expect("07 02 01").Capacity(1).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("AA 34");
  bench.user().Type(resources::IDC_CMD_TEXT, "1").Click(resources::IDC_SEND_CMD);

  RunConsole(service::ConsoleMode::InputsCtrl);

  EXPECT_EQ(CommandTimes(), (std::vector<std::uint64_t>{0, 20, 40}));
  EXPECT_EQ(bench.Text(resources::IDD_ICTRL_CMD, resources::IDC_CMD_RESULT), "0x34AA");
}

TEST_F(ConsoleTimingTest, ExternalControllerCommandIsReadAfterEachPause) {
  driver.Expect("08 02 01").Capacity(1).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("AA");
  driver.Expect(device::CMD_RELAY_READ).Answer("AA 01");
  driver.Expect(device::CMD_RELAY_READ).Answer("AB 02");
  bench.user().Type(resources::IDC_CMD_TEXT, "1").Click(resources::IDC_SEND_CMD);

  RunConsole(service::ConsoleMode::ExtCtrl);

  EXPECT_EQ(CommandTimes(), (std::vector<std::uint64_t>{0, 20, 30, 40}));
  EXPECT_EQ(bench.Text(kECtrl, resources::IDC_CMD_RESULT), "01, 02");
}

TEST_F(ConsoleTimingTest, PowerOnLetsTheCrossbarSettleBeforeTheStatusQuery) {
  driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Answer("AA");
  ExpectRelayed(device::CMD_EXT_STATUS, {0xA0, 1, 144});
  bench.user().Click(resources::IDC_POWER_ON);

  RunConsole(service::ConsoleMode::ExtCtrl);

  // Power, 25 ms, the status query, its relay read 10 ms later.
  EXPECT_EQ(CommandTimes(), (std::vector<std::uint64_t>{0, 25, 35}));
}

// A status answer longer than the console keeps shows as its first bytes do, with the rest of
// the answer read from the relay and dropped.
TEST_F(ConsoleTimingTest, AStatusAnswerLongerThanItsBufferShowsItsFirstBytes) {
  const std::vector<std::uint8_t> start{0xA0, 0x05, 0x90, 0x00, 0x01, 0x02, 0x03};
  std::vector<std::uint8_t> longAnswer = start;
  while (longAnswer.size() < service::kStatusAnswerCapacity + 9) longAnswer.push_back(0xEE);
  std::vector<std::string> reports;
  for (const std::vector<std::uint8_t>& answer : {start, longAnswer}) {
    ForgetHistory();
    driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Answer("AA");
    ExpectRelayed(device::CMD_EXT_STATUS, answer);
    bench.user().Click(resources::IDC_POWER_ON);
    RunConsole(service::ConsoleMode::ExtCtrl);
    reports.push_back(bench.Text(kECtrl, resources::IDC_REPORT));
  }
  EXPECT_EQ(reports[0], "Ld:5, Vs:5.00 V\r\nFLc:0, STc:1, VFc:2, FBc:3");
  EXPECT_EQ(reports[1], reports[0]);
}

// The relay test keeps four answer bytes; a longer answer still counts as a switch that went
// through, and the relay is read until its last fragment.
TEST_F(ConsoleTimingTest, ARelayAnswerLongerThanItsBufferIsASwitchThatWentThrough) {
  std::vector<std::uint8_t> answer;
  for (std::uint8_t i = 0; i < 20; ++i) answer.push_back(static_cast<std::uint8_t>(0x30 + i));
  ExpectRelayed("08 02 53 00", answer);
  bench.user().Click(resources::IDC_RELAY_START).Wait(350);
  service::RelayTestDialog dialog(&main, main.link, main);

  dialog.DoModal();

  EXPECT_EQ(main.logText, "Switch relay Ok\r\n");
  // The switch at the first tick, then two relay reads 10 ms apart.
  EXPECT_EQ(CommandTimes(), (std::vector<std::uint64_t>{0, 10, 20}));
}

}  // namespace
