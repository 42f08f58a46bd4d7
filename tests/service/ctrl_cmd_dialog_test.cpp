/*
 * Drives the controller console dialog on a headless bench, with a scripted fake driver and a
 * scripted user. Each test queues the driver requests it expects with their replies, queues
 * clicks, typing and waits, and then runs the dialog modally; afterwards it compares the command
 * log, the texts written to fields, timer records and message boxes. Mode 0 opens the
 * inputs-controller console, with command sending, the ID-device switch and event monitoring on a
 * 50 ms timer; mode 1 opens the external-controller console, with relayed commands, crossbar power
 * and a 100 ms status timer. The Expect calls are listed in the order the dialog is expected to
 * send.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/ctrl_cmd_dialog.h"
#include "testing/fixtures/service_fixture.h"

namespace {

using testing::fake::Bytes;
using testing::fake::Reply;
using testing::fixtures::ServiceTest;

// Template ids that the bench uses to address each dialog's controls.
constexpr int kICtrl = resources::IDD_ICTRL_CMD;
constexpr int kECtrl = resources::IDD_ECTRL_CMD;

Reply Answer(Bytes bytes) {
  return Reply::Answer(std::move(bytes));
}

// Concatenates text the given number of times; zero or a negative count gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

class ConsoleTest : public ServiceTest {
 protected:
  // Runs the console modally; the scripted user acts, then presses Esc.
  void RunConsole(int mode) {
    // The int is cast as it stands, so values other than 0 and 1 reach the dialog too;
    // ModeChoosesTheTemplate relies on that.
    service::CtrlCmdDialog console(&main, main.link, static_cast<service::ConsoleMode>(mode));
    console.DoModal();
  }

  // Expects `command` through ExecuteCommand: the first reply, then status polls.
  void ExpectExecuted(Bytes command, const std::vector<Reply>& replies) {
    // The first reply answers the command itself, with room for one byte; each further reply
    // answers a status poll of STATUS_POLL_REPLY_SIZE bytes. So {A0, AA 34} scripts the command, a
    // busy answer and then one poll.
    bool first = true;
    for (const Reply& reply : replies) {
      Bytes input = first ? command : Bytes(device::CMD_STATUS_POLL);
      driver.Expect(input).Capacity(first ? 1 : device::STATUS_POLL_REPLY_SIZE).reply = reply;
      first = false;
    }
  }

  // Each monitoring tick reads events with room for 32 bytes, which is 16 event words.
  void ExpectEvents(const Reply& reply) {
    driver.Expect(device::CMD_READ_INPUT_EVENTS).Capacity(32).reply = reply;
  }
};

TEST_F(ConsoleTest, ModeChoosesTheTemplate) {
  RunConsole(0);
  RunConsole(1);
  RunConsole(7);  // every non-zero mode is the external controller
  EXPECT_EQ(bench.opened(), (std::vector<int>{kICtrl, kECtrl, kECtrl}));
  // Opening and closing the console alone sends no command.
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{});
}

TEST_F(ConsoleTest, ICtrlConsoleOpensWithChannelOneSelectedAndDisabled) {
  service::CtrlCmdDialog console(&main, main.link, service::ConsoleMode::InputsCtrl);
  console.DoModal();
  EXPECT_EQ(bench.ComboSelection(kICtrl, resources::IDC_CHANNEL), 0);
  EXPECT_FALSE(bench.Enabled(kICtrl, resources::IDC_CHANNEL));
  EXPECT_EQ(bench.Check(kICtrl, resources::IDC_ID_DEV_CMD), platform::BST_UNCHECKED);
  // timerId is -1 when no timer runs; the timer tests check it again after closing.
  EXPECT_EQ(console.timerId, -1);
}

TEST_F(ConsoleTest, SendCmdInModeZeroBuildsTheCommandAndShowsTheResult) {
  // kKeepChannel leaves " 1" selected; -1 types text into the list, which then selects nothing.
  constexpr int kKeepChannel = -2;
  struct Case {
    const char* name = "";
    bool idDev = false;
    int channel = kKeepChannel;
    std::string text;
    const char* command = "";
    std::vector<Reply> replies = {Answer("AA")};  // the command's reply, then status polls
    const char* result = "0xAA";
  };
  // Seventeen tokens, one more than the sixteen that plain mode sends.
  const std::string seventeen = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17";
  // Bytes are the low byte of each parsed number: 300 gives 0x2C, 300 - 256 = 44, and "0X10" reads
  // as 0. Numbers out of 32-bit range saturate, so the low bytes are FF and 00. With ID device,
  // the first number keeps its low five bits and the channel index fills the top three: index 2
  // with 0x21 gives 0x40 | 0x01 = 0x41, index 7 with 0x01 gives 0xE1.
  const Case cases[] = {
      {.name = "hex, decimal and lower-case hex",
       .text = "0x1F 10 0xff",
       .command = "07 02 1F 0A FF"},
      {.name = "upper-case X is no prefix, 300 and -1 keep their low byte",
       .text = "0X10,300, -1",
       .command = "07 02 00 2C FF",
       .replies = {Answer("EE")},
       .result = "0xEE"},
      {.name = "runs of separators are one break",
       .text = ",, 5 ,,, 6,,",
       .command = "07 02 05 06"},
      {.name = "not a number converts to 0", .text = "abc 0x 7z", .command = "07 02 00 00 07"},
      {.name = "numbers beyond 32 bits stop at the end of the range",
       .text = "2147483648 0x100000000 -2147483649 2147483647",
       .command = "07 02 FF FF 00 FF"},
      {.name = "seventeen tokens send sixteen",
       .text = seventeen,
       .command = "07 02 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
      {.name = "only 79 characters are read",
       .text = std::string(77, ' ') + "12 34",
       .command = "07 02 0C"},
      {.name = "two bytes after a busy reply",
       .text = "1",
       .command = "07 02 01",
       .replies = {Answer("A0"), Answer("AA 34")},
       .result = "0x34AA"},
      {.name = "three bytes after a busy reply",
       .text = "1",
       .command = "07 02 01",
       .replies = {Answer("A0"), Answer("AA 34 12")},
       .result = "0x1234AA"},
      {.name = "failed request",
       .text = "1",
       .command = "07 02 01",
       .replies = {Reply::Failure()},
       .result = "Error"},
      {.name = "ID device on channel 3",
       .idDev = true,
       .channel = 2,
       .text = "0x21, 5, 7",
       .command = "07 02 A5 41 05",
       .result = "Send, Ok"},
      {.name = "ID device on channel 1 clears the top bits",
       .idDev = true,
       .channel = 0,
       .text = "0xE1 2",
       .command = "07 02 A5 01 02",
       .result = "Send, Ok"},
      {.name = "ID device on channel 8",
       .idDev = true,
       .channel = 7,
       .text = "0x01 2",
       .command = "07 02 A5 E1 02",
       .result = "Send, Ok"},
      {.name = "ID device with blanks only",
       .idDev = true,
       .text = " , ,",
       .command = "07 02 A5",
       .result = "Send, Ok"},
      {.name = "ID device refused",
       .idDev = true,
       .text = "1 2",
       .command = "07 02 A5 01 02",
       .replies = {Answer("EE")},
       .result = "Fail err: 0xEE"},
      {.name = "ID device still busy at the timeout",
       .idDev = true,
       .text = "1 2",
       .command = "07 02 A5 01 02",
       .replies = {Answer("A0"), Answer("A0"), Answer("A0"), Answer("A0"), Answer("A0"),
                   Answer("A0")},
       .result = "Fail err: 0xA0"},
      {.name = "ID device request fails",
       .idDev = true,
       .text = "1 2",
       .command = "07 02 A5 01 02",
       .replies = {Reply::Failure()},
       .result = "Fail err: 0x0"},
      {.name = "ID device without a channel takes fifteen bytes",
       .idDev = true,
       .channel = -1,
       .text = seventeen,
       .command = "07 02 A5 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {.name = "ID device without a channel shows the count",
       .idDev = true,
       .channel = -1,
       .text = "1",
       .command = "07 02 A5 01",
       .replies = {Answer("A0"), Answer("AA 34")},
       .result = "0x34AA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case compares the whole command log and all field writes, so both are reset first.
    ForgetHistory();
    std::vector<std::string> log;
    // ID-device cases first check the box, which sends "06 41" before the command; then the
    // channel is picked or, for -1, "9" is typed, so the list has no selection.
    if (c.idDev) {
      driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("AA");
      log.push_back("06 41");
      bench.user().Click(resources::IDC_ID_DEV_CMD);
      if (c.channel == -1) bench.user().Type(resources::IDC_CHANNEL, "9");
      if (c.channel >= 0) bench.user().SelectItem(resources::IDC_CHANNEL, c.channel);
    }
    ExpectExecuted(c.command, c.replies);
    log.push_back(c.command);
    // Every reply after the first answers a status poll, logged as "03 04".
    for (std::size_t i = 1; i < c.replies.size(); ++i) log.push_back("03 04");
    bench.user().Type(resources::IDC_CMD_TEXT, c.text).Click(resources::IDC_SEND_CMD);
    // The scripted user acts during DoModal and then presses Esc, so all traffic is done when it
    // returns.
    RunConsole(0);
    EXPECT_EQ(driver.CommandLog(), log);
    EXPECT_EQ(bench.Text(kICtrl, resources::IDC_CMD_RESULT), c.result);
    // The field is emptied before the command goes out.
    EXPECT_EQ(bench.WritesTo(kICtrl, resources::IDC_CMD_RESULT),
              (std::vector<std::string>{"", c.result}));
    // Results go only to the console's own field, never to the main window's log.
    EXPECT_EQ(main.logText, "");
  }
}

// Blank-only and empty texts send nothing and leave the field alone, so only the first send's two
// writes appear.
TEST_F(ConsoleTest, TextWithoutTokensSendsNothingAndKeepsTheResult) {
  ExpectExecuted("07 02 01", {Answer("AA")});
  bench.user()
      .Type(resources::IDC_CMD_TEXT, "1")
      .Click(resources::IDC_SEND_CMD)
      .Type(resources::IDC_CMD_TEXT, " ,, ,")
      .Click(resources::IDC_SEND_CMD)
      .Type(resources::IDC_CMD_TEXT, "")
      .Click(resources::IDC_SEND_CMD);
  RunConsole(0);
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{"07 02 01"});
  EXPECT_EQ(bench.WritesTo(kICtrl, resources::IDC_CMD_RESULT),
            (std::vector<std::string>{"", "0xAA"}));
}

TEST_F(ConsoleTest, EnterSendsTheCommand) {
  ExpectExecuted("07 02 01", {Answer("AA")});
  // Enter acts as Send CMD, the dialog's default button.
  bench.user().Type(resources::IDC_CMD_TEXT, "1").Key(platform::VK_RETURN);
  RunConsole(0);
  EXPECT_EQ(bench.Text(kICtrl, resources::IDC_CMD_RESULT), "0xAA");
}

TEST_F(ConsoleTest, SendCmdInModeOneShowsTheRelayedAnswer) {
  // 64 bytes valued 0 to 63 fill the buffer exactly; 81 bytes of 0x11 overflow it.
  std::vector<std::uint8_t> sixtyFour(64);
  for (std::size_t i = 0; i < sixtyFour.size(); ++i) sixtyFour[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> eightyOne(81, 0x11);
  std::string bytesText;
  for (std::size_t i = 0; i < sixtyFour.size(); ++i) {
    char hex[32];
    // Builds "00, 01, ..., 3F": upper-case hex pairs separated by comma and space.
    std::snprintf(hex, sizeof hex, "%s%02zX", i == 0 ? "" : ", ", i);
    bytesText += hex;
  }
  struct Case {
    const char* name = "";
    const char* text = "0x59";
    const char* command = "08 02 59";
    bool accepted = true;
    std::vector<std::uint8_t> answer;
    std::string result = "Error";
  };
  // Mode 1 commands begin 08 02 instead of 07 02, and a refused command or an empty answer shows
  // Error. Past 64 bytes the rest is dropped and " ..." replaces the last separator: 63 times "11,
  // " and then "11 ...".
  const Case cases[] = {
      {.name = "two answer bytes",
       .text = "0xAA, 01",
       .command = "08 02 AA 01",
       .answer = {0xAA, 0x01},
       .result = "AA, 01"},
      {.name = "three answer bytes",
       .text = "0x59",
       .command = "08 02 59",
       .answer = {0xAA, 0x01, 0xFF},
       .result = "AA, 01, FF"},
      {.name = "no answer bytes", .text = "0x59", .command = "08 02 59", .result = "Error"},
      {.name = "command refused",
       .text = "0x59",
       .command = "08 02 59",
       .accepted = false,
       .result = "Error"},
      {.name = "exactly the 64 bytes the buffer holds",
       .text = "1",
       .command = "08 02 01",
       .answer = sixtyFour,
       .result = bytesText},
      {.name = "longer than the buffer: the stored 64 and a marker",
       .text = "1",
       .command = "08 02 01",
       .answer = eightyOne,
       .result = Repeat("11, ", 63) + "11 ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    if (c.accepted) {
      ExpectRelayed(c.command, c.answer);
    } else {
      // The command is answered EE, so no relayed answer follows.
      driver.Expect(c.command).Capacity(1).Answer("EE");
    }
    bench.user().Type(resources::IDC_CMD_TEXT, c.text).Click(resources::IDC_SEND_CMD);
    RunConsole(1);
    EXPECT_EQ(bench.Text(kECtrl, resources::IDC_CMD_RESULT), c.result);
  }
}

TEST_F(ConsoleTest, IdDevCmdSwitchesTheChannelListAndCrossbarPower) {
  // The three clicks send, in order, ID-device power, plain power on when the box is cleared, and
  // ID-device power again, which this script refuses with EE.
  driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("AA");
  driver.Expect(device::CMD_CROSSBAR_POWER_ON).Capacity(1).Answer("AA");
  driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("EE");
  bool enabledAfterFirst = false;
  bench.user().Click(resources::IDC_ID_DEV_CMD);
  service::CtrlCmdDialog console(&main, main.link, service::ConsoleMode::InputsCtrl);
  // Samples the list's enabling 10 ms in, after the first click and before the other two.
  bench.At(bench.clock().NowMs() + 10,
           [&] { enabledAfterFirst = bench.Enabled(kICtrl, resources::IDC_CHANNEL); });
  bench.user().Wait(20).Click(resources::IDC_ID_DEV_CMD).Click(resources::IDC_ID_DEV_CMD);
  console.DoModal();
  EXPECT_TRUE(enabledAfterFirst);
  EXPECT_EQ(driver.CommandLog(), (std::vector<std::string>{"06 41", "06 01", "06 41"}));
  // A refused command keeps the box's new state and the list's new enabling.
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{"Unable to control crossbar power."});
  EXPECT_EQ(bench.Check(kICtrl, resources::IDC_ID_DEV_CMD), platform::BST_CHECKED);
  EXPECT_TRUE(bench.Enabled(kICtrl, resources::IDC_CHANNEL));
}

// ---- Input monitoring (mode 0) ----

TEST_F(ConsoleTest, MonitoringListsEventsEveryFiftyMilliseconds) {
  // A busy answer to the start is not polled, and monitoring starts all the same.
  ExpectExecuted(device::CMD_ICTRL_MONITOR_START, {Answer("A0")});
  // Bytes pair little-endian into words: 23 81 is 0x8123 and 56 34 is 0x3456, two events in one
  // read.
  ExpectEvents(Answer("23 81 56 34"));
  ExpectEvents(Answer("00 00"));  // no event: the field is not touched
  ExpectEvents(Answer("05 1A 05 73"));
  ExpectExecuted(device::CMD_ICTRL_MONITOR_STOP, {Answer("AA")});
  // Ticks fall at 50, 100 and 150 ms, so the 170 ms wait allows exactly three reads before the
  // stop.
  bench.user()
      .Click(resources::IDC_INPUT_MONITORING)
      .Wait(170)
      .Click(resources::IDC_INPUT_MONITORING);
  RunConsole(0);
  const std::string first = " Ch:1, ID, Val:0x123\r\n Ch:4, CR, Val:0x056\r\n";
  const std::string all = first + " Ch:2, NF, Val:0x205\r\n Ch:8, DI, Val:0x205\r\n";
  // The field is rewritten with the whole report after each read that has events, and not at all
  // after the empty read in the middle.
  EXPECT_EQ(bench.WritesTo(kICtrl, resources::IDC_REPORT), (std::vector<std::string>{first, all}));
  EXPECT_EQ(driver.CommandLog(),
            (std::vector<std::string>{"07 02 A4 03", "03 07", "03 07", "03 07", "07 02 A4 00"}));
  // The first timer record is the 50 ms set made at start; the last is the kill at stop, made
  // while the timer was still running.
  ASSERT_EQ(bench.timers().front().op, testing::headless::TimerRecord::Op::Set);
  EXPECT_EQ(bench.timers().front().timerId, 0xAA55);
  EXPECT_EQ(bench.timers().front().periodMs, 50u);
  EXPECT_EQ(bench.timers().back().op, testing::headless::TimerRecord::Op::Kill);
  EXPECT_TRUE(bench.timers().back().running);
}

TEST_F(ConsoleTest, EventRepliesThatShowNothing) {
  struct Case {
    const char* name = "";
    Reply reply = Reply::Failure();
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {.name = "failed read", .reply = Reply::Failure()},
      {.name = "the no-event word", .reply = Answer("00 00")},
      {.name = "a single byte is no word", .reply = Answer("23")},
      {.name = "an odd last byte is ignored",
       .reply = Answer("23 81 56"),
       .writes = {" Ch:1, ID, Val:0x123\r\n"}},
      {.name = "two zero words are two events",
       .reply = Answer("00 00 00 00"),
       .writes = {" Ch:1, ??, Val:0x000\r\n Ch:1, ??, Val:0x000\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    ExpectExecuted(device::CMD_ICTRL_MONITOR_START, {Answer("AA")});
    ExpectEvents(c.reply);
    // Wait(60) lets exactly one tick fire, at 50 ms.
    bench.user().Click(resources::IDC_INPUT_MONITORING).Wait(60);
    RunConsole(0);
    EXPECT_EQ(bench.WritesTo(kICtrl, resources::IDC_REPORT), c.writes);
  }
}

TEST_F(ConsoleTest, ReportDropsOldLinesBeforeItReachesTheThreshold) {
  struct Case {
    std::uint32_t before = 0;
    std::size_t dropped = 0;
  };
  // The cases bracket the trimming edge: 2177 + 22 = 2199 keeps every character, while 2178 + 22 =
  // 2200 drops the oldest 22 first, as does 2190; 1000 is far below it.
  const Case cases[] = {
      {.before = 2190, .dropped = 22},
      {.before = 2177},
      {.before = 2178, .dropped = 22},
      {.before = 1000},
  };
  const std::string line = " Ch:1, ID, Val:0x123\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    ForgetHistory();
    ExpectExecuted(device::CMD_ICTRL_MONITOR_START, {Answer("AA")});
    ExpectEvents(Answer("23 81"));
    service::CtrlCmdDialog console(&main, main.link, service::ConsoleMode::InputsCtrl);
    // Monitoring starts at once; the report is filled before the first tick at 50 ms.
    std::string old;
    for (std::uint32_t i = 0; i < c.before; ++i) old += static_cast<char>('a' + i % 26);
    // Writes straight into the dialog's report buffer at 20 ms, after monitoring has started and
    // before the first tick reads events.
    bench.At(bench.clock().NowMs() + 20, [&] {
      std::memcpy(console.reportText, old.data(), old.size());
      console.reportLength = c.before;
    });
    bench.user().Click(resources::IDC_INPUT_MONITORING).Wait(60);
    console.DoModal();
    EXPECT_EQ(bench.Text(kICtrl, resources::IDC_REPORT), old.substr(c.dropped) + line);
    // reportLength tracks the trimmed text: 2190 - 22 + 22 = 2190.
    EXPECT_EQ(console.reportLength, c.before - c.dropped + line.size());
  }
}

TEST_F(ConsoleTest, ReportStaysBelowTheThresholdWhileMonitoringRuns) {
  ExpectExecuted(device::CMD_ICTRL_MONITOR_START, {Answer("AA")});
  // Sixteen events a tick, for 40 ticks: far more than the report keeps.
  const std::string sixteen = Repeat("23 81 ", 16);
  // Every event read gets the same 32 bytes, sixteen 0x8123 words.
  driver.Always(device::CMD_READ_INPUT_EVENTS, sixteen.c_str());
  service::CtrlCmdDialog console(&main, main.link, service::ConsoleMode::InputsCtrl);
  // 40 ticks of 50 ms, plus 10 ms so that the last tick fires.
  bench.user().Click(resources::IDC_INPUT_MONITORING).Wait(40 * 50 + 10);
  console.DoModal();
  const std::string text = bench.Text(kICtrl, resources::IDC_REPORT);
  EXPECT_LT(text.size(), service::REPORT_THRESHOLD);
  // Trimming removes whole 22-character lines, so the report stays a run of complete lines.
  EXPECT_EQ(text.size() % 22, 0u);
  EXPECT_EQ(text, Repeat(" Ch:1, ID, Val:0x123\r\n", static_cast<int>(text.size() / 22)));
}

TEST_F(ConsoleTest, ClearReportAndRestartStartTheReportAfresh) {
  const std::string line1 = " Ch:1, ID, Val:0x123\r\n";
  const std::string line2 = " Ch:4, CR, Val:0x056\r\n";
  ExpectExecuted(device::CMD_ICTRL_MONITOR_START, {Answer("AA")});
  ExpectEvents(Answer("23 81"));
  ExpectEvents(Answer("56 34"));
  ExpectExecuted(device::CMD_ICTRL_MONITOR_STOP, {Answer("AA")});
  ExpectExecuted(device::CMD_ICTRL_MONITOR_START, {Answer("AA")});
  ExpectEvents(Answer("56 34"));
  // Ticks at 50 and 100 ms write line1 and line2 around the clear at 60 ms; the stop at 110 ms and
  // the restart at 210 ms bracket a quiet spell; the tick at 260 ms writes line2 alone.
  bench.user()
      .Click(resources::IDC_INPUT_MONITORING)
      .Wait(60)
      .Click(resources::IDC_CLEAR_REPORT)  // monitoring goes on
      .Wait(50)
      .Click(resources::IDC_INPUT_MONITORING)
      .Wait(100)  // stopped: no reads
      .Click(resources::IDC_INPUT_MONITORING)
      .Wait(60);
  RunConsole(0);
  // After the restart the first event replaces the report that the field still showed.
  EXPECT_EQ(bench.WritesTo(kICtrl, resources::IDC_REPORT),
            (std::vector<std::string>{line1, "", line2, line2}));
}

// ---- Status display (mode 1) ----

TEST_F(ConsoleTest, PowerOnShowsTheStatusAtOnce) {
  // In mode 1 the power-on click sends the ID-device power command and then queries the status at
  // once, with no timer.
  driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("AA");
  ExpectRelayed(device::CMD_EXT_STATUS, {0xA0, 0x05, 0x90, 0x00, 0x01, 0x02, 0x03});
  bench.user().Click(resources::IDC_POWER_ON);
  service::CtrlCmdDialog console(&main, main.link, service::ConsoleMode::ExtCtrl);
  console.DoModal();
  EXPECT_EQ(bench.Text(kECtrl, resources::IDC_REPORT),
            "Ld:5, Vs:5.00 V\r\nFLc:0, STc:1, VFc:2, FBc:3");
  EXPECT_TRUE(bench.Enabled(kECtrl, resources::IDC_LIFE_UPDATE));
  EXPECT_EQ(bench.Check(kECtrl, resources::IDC_LIFE_UPDATE), platform::BST_UNCHECKED);
  // The first recorded sleep, 25 ms, is taken during power-on.
  EXPECT_EQ(bench.sleeps().front(), 25u);
  EXPECT_EQ(console.timerId, -1);
}

TEST_F(ConsoleTest, StatusTexts) {
  struct Case {
    const char* name = "";
    bool accepted = true;
    std::vector<std::uint8_t> answer;
    const char* text = "Error";
  };
  // Voltage bytes 0 and 255 map to 3.90 V and 6.38 V, a lone status byte gives empty text, and
  // 0x5A reports power off.
  const Case cases[] = {
      {.name = "3.90 V", .answer = {0xA0, 1, 0}, .text = "Ld:1, Vs:3.90 V\r\n"},
      {.name = "6.38 V", .answer = {0xA0, 1, 255}, .text = "Ld:1, Vs:6.38 V\r\n"},
      {.name = "status byte alone", .answer = {0xA0}, .text = ""},
      {.name = "power off", .answer = {0x5A, 1, 2, 3}, .text = "Power is OFF"},
      {.name = "no answer", .text = "Error"},
      {.name = "query refused", .accepted = false, .text = "Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("AA");
    if (c.accepted) {
      ExpectRelayed(device::CMD_EXT_STATUS, c.answer);
    } else {
      driver.Expect(device::CMD_EXT_STATUS).Capacity(1).Answer("EE");
    }
    bench.user().Click(resources::IDC_POWER_ON);
    RunConsole(1);
    // Exactly one write per case: the power-on query result.
    EXPECT_EQ(bench.WritesTo(kECtrl, resources::IDC_REPORT), std::vector<std::string>{c.text});
  }
}

TEST_F(ConsoleTest, ClearCountersAsksWithEveryQuery) {
  driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("AA");
  // Clear Counters is checked before power-on, so the power-on query and the tick at 100 ms use
  // the clearing query; after it is unchecked at 150 ms, the tick at 200 ms uses the plain one,
  // and life update stops at 250 ms.
  ExpectRelayed(device::CMD_EXT_STATUS_CLEAR, {0xA0, 1, 144});
  ExpectRelayed(device::CMD_EXT_STATUS_CLEAR, {0xA0, 1, 144});
  ExpectRelayed(device::CMD_EXT_STATUS, {0xA0, 1, 144});
  bench.user()
      .Click(resources::IDC_CLEAR_COUNTERS)
      .Click(resources::IDC_POWER_ON)
      .Click(resources::IDC_LIFE_UPDATE)
      .Wait(150)
      .Click(resources::IDC_CLEAR_COUNTERS)
      .Wait(100)
      .Click(resources::IDC_LIFE_UPDATE);
  RunConsole(1);
  EXPECT_EQ(bench.WritesTo(kECtrl, resources::IDC_REPORT).size(), 3u);
}

TEST_F(ConsoleTest, LifeUpdateRepeatsTheStatusEveryHundredMilliseconds) {
  driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("AA");
  // One query at power-on, plus ticks at 100, 200 and 300 ms of the second run; the first run is
  // switched off before any tick.
  for (int i = 0; i < 4; ++i) ExpectRelayed(device::CMD_EXT_STATUS, {0xA0, 1, 144});
  service::CtrlCmdDialog console(&main, main.link, service::ConsoleMode::ExtCtrl);
  bench.user()
      .Click(resources::IDC_POWER_ON)
      .Click(resources::IDC_LIFE_UPDATE)
      .Click(resources::IDC_LIFE_UPDATE)  // off again
      .Click(resources::IDC_LIFE_UPDATE)
      .Wait(350)
      .Click(resources::IDC_LIFE_UPDATE)
      .Wait(300);  // stopped: no more queries
  console.DoModal();
  std::vector<int> sets;
  for (const auto& t : bench.timers()) {
    if (t.op == testing::headless::TimerRecord::Op::Set) {
      EXPECT_EQ(t.timerId, 0xAA55);
      EXPECT_EQ(t.periodMs, 100u);
      // No timer was running when either set was made: the immediate second click had already
      // killed the first.
      EXPECT_FALSE(t.running);
      sets.push_back(t.timerId);
    }
  }
  EXPECT_EQ(sets.size(), 2u);
  EXPECT_EQ(driver.CountCommands(device::CMD_EXT_STATUS), 4);
  EXPECT_EQ(console.timerId, -1);
}

TEST_F(ConsoleTest, PowerOffStopsTheUpdatesBeforeTheCommand) {
  struct Case {
    const char* name = "";
    const char* reply = "AA";
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {.name = "accepted", .reply = "AA"},
      {.name = "refused", .reply = "EE", .boxes = {"Unable to control crossbar power."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("AA");
    ExpectRelayed(device::CMD_EXT_STATUS, {0xA0, 1, 144});
    ExpectRelayed(device::CMD_EXT_STATUS, {0xA0, 1, 144});
    // The power-off command looks at the console as it arrives.
    bool lifeUpdateOffFirst = false;
    // The hook answers only the power-off request 06 01 and leaves other requests to the script;
    // it records whether life update was already off, unchecked and its timer killed when that
    // command arrived.
    driver.Respond([&](const testing::fake::Request& r) -> std::optional<Reply> {
      if (r.input != std::vector<std::uint8_t>{0x06, 0x01}) return std::nullopt;
      lifeUpdateOffFirst =
          !bench.Enabled(kECtrl, resources::IDC_LIFE_UPDATE) &&
          bench.Check(kECtrl, resources::IDC_LIFE_UPDATE) == platform::BST_UNCHECKED &&
          bench.timers().back().op == testing::headless::TimerRecord::Op::Kill;
      return Reply::Answer(c.reply);
    });
    service::CtrlCmdDialog console(&main, main.link, service::ConsoleMode::ExtCtrl);
    bench.user()
        .Click(resources::IDC_POWER_ON)
        .Click(resources::IDC_LIFE_UPDATE)
        .Wait(150)
        .Click(resources::IDC_POWER_ON)
        .Wait(300);
    console.DoModal();
    EXPECT_TRUE(lifeUpdateOffFirst);
    EXPECT_EQ(driver.CommandLog().back(), "06 01");
    // Power-on at 0 ms and one tick at 100 ms; the power-off at 150 ms comes before the tick at
    // 200 ms.
    EXPECT_EQ(driver.CountCommands(device::CMD_EXT_STATUS), 2);
    EXPECT_EQ(bench.MessageBoxTexts(), c.boxes);
    EXPECT_FALSE(bench.Enabled(kECtrl, resources::IDC_LIFE_UPDATE));
    EXPECT_EQ(console.timerId, -1);
    driver.ClearScript();
  }
}

TEST_F(ConsoleTest, RefusedPowerOnKeepsLifeUpdateDisabled) {
  // A refused power-on leaves the box checked but life update disabled, so the queued click on it
  // is never delivered and no timer is set.
  driver.Expect(device::CMD_CROSSBAR_POWER_ID_DEV).Capacity(1).Answer("EE");
  bench.user()
      .Click(resources::IDC_POWER_ON)
      .Click(resources::IDC_LIFE_UPDATE);  // disabled: never arrives
  RunConsole(1);
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{"Unable to control crossbar power."});
  EXPECT_EQ(bench.Check(kECtrl, resources::IDC_POWER_ON), platform::BST_CHECKED);
  EXPECT_FALSE(bench.Enabled(kECtrl, resources::IDC_LIFE_UPDATE));
  EXPECT_EQ(bench.WritesTo(kECtrl, resources::IDC_REPORT), std::vector<std::string>{});
  EXPECT_EQ(bench.timers().size(), 0u);
}

}  // namespace
