/*
 * Tests the Ctrl+Shift service shortcuts of the main dialog and the recalibration button against a
 * scripted fake driver. ServiceKeysTest extends the ServiceTest fixture with helpers. Press drives
 * a key through the bench's user script and runs it to the end. ExpectAnswer queues one expected
 * command with its reply before the action that sends it. Each case then checks what the driver
 * logged and the resulting message boxes, log writes, opened dialogs, sleeps and serviceFlags.
 * Table-driven tests call ForgetHistory and reset the state they read at the top of every case, so
 * cases do not see each other's records.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/service_fixture.h"

namespace {

using testing::fake::Bytes;
using testing::fake::Reply;
using testing::fixtures::ServiceTest;

// Default modifiers for Press; the first test varies Shift and Ctrl separately to show both are
// required.
constexpr unsigned kCtrlShift = testing::headless::kCtrl | testing::headless::kShift;
constexpr unsigned VK_T = 0x54, VK_E = 0x45, VK_R = 0x52, VK_P = 0x50, VK_C = 0x43, VK_U = 0x55;
// A request that succeeds and returns no byte.
const Reply kNoReply = Reply::Answer("");

// Lets the case tables write replies as the same hex text used for commands, for example
// Answer("AA 55 AA").
Reply Answer(Bytes bytes) {
  return Reply::Answer(std::move(bytes));
}

class ServiceKeysTest : public ServiceTest {
 protected:
  // The user presses the keys on the main window; what they start runs to its end.
  void Press(unsigned vk, unsigned modifiers = kCtrlShift) {
    // The key goes through the user script rather than PreTranslateMessage directly, so posted
    // work, opened dialogs and their closing all finish inside RunScript before the caller
    // asserts.
    bench.user().Key(vk, modifiers);
    bench.RunScript();
  }

  // Queues one expected request; Capacity(1) is the default here, and the calibration poll sets
  // Capacity(4) itself.
  void ExpectAnswer(Bytes command, Reply reply) {
    driver.Expect(std::move(command)).Capacity(1).reply = std::move(reply);
  }
  void ExpectAnswer(Bytes command, Bytes reply) {
    ExpectAnswer(std::move(command), Answer(std::move(reply)));
  }

  // Returns every write to the main log control in order, not only the final text, so intermediate
  // states such as each added poll dot can be checked.
  std::vector<std::string> LogWrites() {
    return bench.WritesTo(resources::IDD_MAIN, resources::IDC_LOG);
  }
};

// Every event here must be left to the dialog: PreTranslateMessage returns false, and no command,
// box, log write or dialog follows, even after Pump.
TEST_F(ServiceKeysTest, KeysWithoutTheConditionsGoToTheDialog) {
  // Only bytes 0 and 3 are set, so bytes 4-11 stay 0xFF; compare EachShortcutActs, where one known
  // byte among 4-11 is enough.
  std::array<std::uint8_t, 12> serialOnly{};
  serialOnly.fill(0xFF);
  serialOnly[0] = 0x78;
  serialOnly[3] = 0x12;
  std::array<std::uint8_t, 12> none{};
  none.fill(0xFF);
  struct Case {
    const char* name;
    std::array<std::uint8_t, 12> uid;
    bool shift;
    bool ctrl;
    unsigned message;
    unsigned vk;
  };
  std::vector<Case> cases;
  // Five rejected variants for each of the six keys give 30 cases, plus D and S, which are outside
  // the shortcut set, for 32 in all.
  for (unsigned vk : {VK_T, VK_E, VK_R, VK_P, VK_C, VK_U}) {
    cases.push_back({"no device", none, true, true, platform::WM_KEYDOWN, vk});
    cases.push_back({"bytes 4-11 unknown", serialOnly, true, true, platform::WM_KEYDOWN, vk});
    cases.push_back({"Ctrl alone", testing::fixtures::kUid, false, true, platform::WM_KEYDOWN, vk});
    cases.push_back(
        {"Shift alone", testing::fixtures::kUid, true, false, platform::WM_KEYDOWN, vk});
    cases.push_back({"key up", testing::fixtures::kUid, true, true, 0x0101, vk});
  }
  cases.push_back(
      {"Ctrl+Shift+D", testing::fixtures::kUid, true, true, platform::WM_KEYDOWN, 0x44});
  cases.push_back(
      {"Ctrl+Shift+S", testing::fixtures::kUid, true, true, platform::WM_KEYDOWN, 0x53});
  for (const Case& c : cases) {
    // The key codes are letter codes, so the cast adds the letter, for example "Ctrl alone T", to
    // the failure trace.
    SCOPED_TRACE(std::string(c.name) + " " + static_cast<char>(c.vk));
    main.link.identity.uid = c.uid;
    bench.SetKeyDown(platform::VK_SHIFT, c.shift);
    bench.SetKeyDown(platform::VK_CONTROL, c.ctrl);
    EXPECT_FALSE(main.PreTranslateMessage({c.message, c.vk, 0}));
    // Modifiers are released before Pump, so anything wrongly posted would run in the same state
    // as after a real key release.
    bench.SetKeyDown(platform::VK_SHIFT, false);
    bench.SetKeyDown(platform::VK_CONTROL, false);
    bench.Pump();
  }
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{});
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(LogWrites(), std::vector<std::string>{});
  EXPECT_EQ(bench.opened(), std::vector<int>{});
}

// Each shortcut is consumed (PreTranslateMessage returns true), and its action runs at Pump. Most
// scripts answer "EE", so each mode stops on its refusal path. E and R share the exchange command
// and its box. C sends the same command but reports to the log instead of a box.
TEST_F(ServiceKeysTest, EachShortcutActs) {
  struct Case {
    const char* name;
    unsigned vk;
    std::vector<std::pair<const char*, const char*>> script;  // command, reply
    std::vector<std::string> boxes;
    std::string log;
  };
  const Case cases[] = {
      {"T enters the ICCmd mode",
       VK_T,
       {{"07 05", "EE"}},
       {"Fail to enter IC CMD exchange mode."},
       ""},
      {"E enters the ExICCmd mode",
       VK_E,
       {{"08 00 50 C3 02 00", "EE"}},
       {"Fail to enter Ext dev CMD exchange mode."},
       ""},
      {"R enters the ExICCmd mode",
       VK_R,
       {{"08 00 50 C3 02 00", "EE"}},
       {"Fail to enter Ext dev CMD exchange mode."},
       ""},
      {"P switches crossbar power", VK_P, {{"06 01", "AA"}}, {}, "Pow on"},
      {"C calibrates the external controller",
       VK_C,
       {{"08 00 50 C3 02 00", "EE"}},
       {},
       "Failure to start ExtIntrfCtrl calibration"},
      {"U shows the identifier", VK_U, {}, {}, "Device UID:ABCDEFG.09.12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // serviceFlags is reset so P always starts from power off and sends "06 01".
    ForgetHistory();
    main.SetLog("");
    main.serviceFlags = 0;
    for (const auto& [command, reply] : c.script) ExpectAnswer(command, reply);
    // All 0xFF except byte 11 still enables the shortcuts. U gets the full kUid because its log
    // line is built from the UID.
    main.link.identity.uid.fill(0xFF);
    main.link.identity.uid[11] = 'G';  // one known byte of 4-11 is enough
    if (c.vk == VK_U) main.link.identity.uid = testing::fixtures::kUid;
    bench.SetKeyDown(platform::VK_SHIFT, true);
    bench.SetKeyDown(platform::VK_CONTROL, true);
    EXPECT_TRUE(main.PreTranslateMessage({platform::WM_KEYDOWN, c.vk, 0}));
    bench.SetKeyDown(platform::VK_SHIFT, false);
    bench.SetKeyDown(platform::VK_CONTROL, false);
    bench.Pump();  // a posted command runs now
    EXPECT_EQ(bench.MessageBoxTexts(), c.boxes);
    EXPECT_EQ(main.logText, c.log);
  }
}

// The handled key only posts the mode. No command goes out until Pump, which is why the
// expectation can be queued after PreTranslateMessage returns.
TEST_F(ServiceKeysTest, ModesStartOnlyAfterTheKeyHasBeenHandled) {
  bench.SetKeyDown(platform::VK_SHIFT, true);
  bench.SetKeyDown(platform::VK_CONTROL, true);
  EXPECT_TRUE(main.PreTranslateMessage({platform::WM_KEYDOWN, VK_T, 0}));
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{});  // only posted so far
  bench.SetKeyDown(platform::VK_SHIFT, false);
  bench.SetKeyDown(platform::VK_CONTROL, false);
  ExpectAnswer("07 05", "EE");
  bench.Pump();
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{"07 05"});
}

// FLAG_CROSSBAR_POWER_ON selects the command: "06 01" when clear, "06 00" when set. Only an "AA"
// answer flips the flag; a refusal, a failed request or an empty reply leaves it. Example "first
// fails": the failure keeps it off ("Pow off"), so the second press sends "06 01" again, gets "AA"
// and shows "Pow on".
TEST_F(ServiceKeysTest, CrossbarPowerToggles) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Reply>> script;
    std::vector<std::string> shown;
    bool onAfter;
  };
  const Case cases[] = {
      {"twice accepted",
       {{"06 01", Answer("AA")}, {"06 00", Answer("AA")}},
       {"Pow on", "Pow off"},
       false},
      {"second refused",
       {{"06 01", Answer("AA")}, {"06 00", Answer("EE")}},
       {"Pow on", "Pow on"},
       true},
      {"first fails",
       {{"06 01", Reply::Failure()}, {"06 01", Answer("AA")}},
       {"Pow off", "Pow on"},
       true},
      {"empty reply is no acceptance", {{"06 01", kNoReply}}, {"Pow off"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    main.serviceFlags = 0;
    // Each press replaces the whole log text, so "earlier text" never appears in the writes.
    main.SetLog("earlier text");
    for (const auto& [command, reply] : c.script) {
      ExpectAnswer(command, reply);
      Press(VK_P);
    }
    EXPECT_EQ(LogWrites(), c.shown);
    EXPECT_EQ((main.serviceFlags & app::FLAG_CROSSBAR_POWER_ON) != 0, c.onAfter);
  }
}

// A repeat count of 3 produces three toggles, each with its own command and log write.
TEST_F(ServiceKeysTest, AutoRepeatRepeatsTheAction) {
  ExpectAnswer("06 01", "AA");
  ExpectAnswer("06 00", "AA");
  ExpectAnswer("06 01", "AA");
  bench.user().Key(VK_P, kCtrlShift, 3);
  bench.RunScript();
  EXPECT_EQ(LogWrites(), (std::vector<std::string>{"Pow on", "Pow off", "Pow on"}));
}

// Calibration sends the exchange command, the start command, then polls with a 5 ms sleep and a
// log dot before each. It always ends with the stop command and "Done Ok!" or "Failure!". The
// cases show when it finishes. A poll is done when it starts AA or AB followed by 55 AA and has no
// nonzero byte 3. A0, another first byte, a failed or empty reply, or ten polls without the
// pattern all give Failure.
TEST_F(ServiceKeysTest, CalibrationPollsUntilDone) {
  struct Case {
    const char* name;
    std::uint16_t version;
    std::vector<Reply> polls;
    const char* result;
  };
  const std::vector<Reply> tenOk(10, Answer("AA"));
  const std::vector<Reply> tenFourthByte(10, Answer("AA 55 AA 01"));
  const Case cases[] = {
      {"done at the third poll",
       0x0122,
       {Answer("AA"), Answer("AA"), Answer("AB 55 AA")},
       "\nDone Ok!"},
      {"done with byte 3 zero", 0x0122, {Answer("AA 55 AA 00")}, "\nDone Ok!"},
      {"short replies go on polling",
       0x0122,
       {Answer("AB 55"), Answer("AB"), Answer("AA 55 AA")},
       "\nDone Ok!"},
      {"busy ends it", 0x0122, {Answer("A0")}, "\nFailure!"},
      {"another status ends it", 0x0122, {Answer("EE 55 AA")}, "\nFailure!"},
      {"ten polls without the pattern", 0x0122, tenOk, "\nFailure!"},
      {"byte 3 not zero is not done", 0x0122, tenFourthByte, "\nFailure!"},
      {"failed poll", 0x0122, {Reply::Failure()}, "\nFailure!"},
      {"empty poll reply", 0x0122, {kNoReply}, "\nFailure!"},
      {"slow rate before 1.34", 0x0121, {Answer("AB 55 AA")}, "\nDone Ok!"},
      {"fast rate without a version", 0xFFFF, {Answer("AB 55 AA")}, "\nDone Ok!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    main.link.identity.generalAppVersion = c.version;
    // Versions below 0x0122 get the first command. 0x0122 and up, including 0xFFFF as "no
    // version", get the second.
    const std::string exchange = c.version < 0x0122 ? "08 00 80 25 02 00" : "08 00 50 C3 02 00";
    ExpectAnswer(exchange.c_str(), "AA");
    ExpectAnswer(device::CMD_EXT_CALIBRATION_START, "AA");
    std::vector<std::string> log{exchange, "08 05 01"};
    std::vector<std::string> shown{"Start ExtIntrfCtrl calibration"};
    // The expected commands and the expected log writes are built in step: each poll adds "08 03
    // 02" and one more dot to the previous write.
    for (const Reply& poll : c.polls) {
      driver.Expect(device::CMD_EXT_CALIBRATION_POLL).Capacity(4).reply = poll;
      log.push_back("08 03 02");
      shown.push_back(shown.back() + ".");
    }
    ExpectAnswer(device::CMD_EXT_CALIBRATION_STOP, "EE");  // its reply does not matter
    log.push_back("08 05 00");
    shown.push_back(shown.back() + c.result);
    Press(VK_C);
    EXPECT_EQ(driver.CommandLog(), log);
    EXPECT_EQ(LogWrites(), shown);
    // One 5 ms sleep per poll. serviceFlags ends at 0 because FLAG_CALIBRATION_RUNNING is cleared
    // again.
    EXPECT_EQ(bench.sleeps(), std::vector<std::uint32_t>(c.polls.size(), 5));
    EXPECT_EQ(main.serviceFlags, 0u);
  }
}

// If the exchange is refused, nothing more is sent and the log gets a single failure line. If the
// start is refused or fails, the start line gets "\nFailure!". In neither case is the stop command
// sent.
TEST_F(ServiceKeysTest, CalibrationThatDoesNotStart) {
  struct Case {
    const char* name;
    Reply exchangeReply;
    // std::nullopt means the start command must not be sent, so no expectation is queued for it.
    std::optional<Reply> startReply;  // empty: not sent
    std::string log;
  };
  const Case cases[] = {
      {"exchange refused", Answer("EE"), std::nullopt, "Failure to start ExtIntrfCtrl calibration"},
      {"start refused", Answer("AA"), Answer("EE"), "Start ExtIntrfCtrl calibration\nFailure!"},
      {"start fails", Answer("AA"), Reply::Failure(), "Start ExtIntrfCtrl calibration\nFailure!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    ExpectAnswer("08 00 50 C3 02 00", c.exchangeReply);
    if (c.startReply) ExpectAnswer("08 05 01", *c.startReply);
    Press(VK_C);
    EXPECT_EQ(main.logText, c.log);
    EXPECT_EQ(driver.CountCommands(device::CMD_EXT_CALIBRATION_STOP), 0);
    EXPECT_EQ(main.serviceFlags, 0u);
  }
}

TEST_F(ServiceKeysTest, CalibrationRunningIsSetOnlyWhilePolling) {
  main.serviceFlags = app::FLAG_CROSSBAR_POWER_ON;
  std::vector<std::uint32_t> flagsSeen;
  // Answers every request and records serviceFlags as each request arrives. The first poll already
  // gets the done pattern, so there are exactly four requests.
  driver.Respond([&](const testing::fake::Request& r) -> std::optional<Reply> {
    flagsSeen.push_back(main.serviceFlags);
    if (r.input == std::vector<std::uint8_t>{0x08, 0x03, 0x02})
      return Reply::Answer({0xAB, 0x55, 0xAA});
    return Reply::Answer({device::REPLY_OK});
  });
  Press(VK_C);
  const std::uint32_t on = app::FLAG_CROSSBAR_POWER_ON;
  const std::uint32_t both = on | app::FLAG_CALIBRATION_RUNNING;
  // Exchange and start, the poll, the stop: the flag covers the poll and the stop.
  EXPECT_EQ(flagsSeen, (std::vector<std::uint32_t>{on, on, both, both}));
  // Only the running flag is cleared; the power flag set before the press survives.
  EXPECT_EQ(main.serviceFlags, on);
  EXPECT_EQ(main.logText, "Start ExtIntrfCtrl calibration.\nDone Ok!");
}

// The UID line is built from the bytes as the cases show. Bytes 5-11 give text up to the first
// zero byte. Byte 4 is printed as two hex digits. Bytes 0-3 are printed as a little-endian 32-bit
// hex value, so 01 00 00 80 becomes 80000001. The text replaces "before", and no command is sent.
TEST_F(ServiceKeysTest, UidDisplay) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 12> uid;
    const char* text;
  };
  const Case cases[] = {
      {"seven characters", testing::fixtures::kUid, "Device UID:ABCDEFG.09.12345678"},
      {"ends at a zero byte",
       {0x01, 0x00, 0x00, 0x80, 0xAB, 'X', 'Y', 0x00, 'Z', 'Z', 'Z', 'Z'},
       "Device UID:XY.AB.80000001"},
      {"empty text", {0, 0, 0, 0, 0, 0, 'Q', 'Q', 'Q', 'Q', 'Q', 'Q'}, "Device UID:.00.00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main.link.identity.uid = c.uid;
    main.SetLog("before");
    Press(VK_U);
    EXPECT_EQ(main.logText, c.text);
    EXPECT_EQ(bench.Text(resources::IDD_MAIN, resources::IDC_LOG), c.text);
  }
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{});
}

TEST_F(ServiceKeysTest, ShortcutsStillActWhenTheDeviceHasGone) {
  // Closing the link drops the handle, but the UID still enables the shortcuts. Each one then
  // fails in its usual way without any request reaching the driver.
  main.link.Close();  // the presence check closed the handle and kept the UID
  ForgetHistory();
  Press(VK_T);
  Press(VK_P);
  EXPECT_EQ(main.logText, "Pow off");
  Press(VK_C);
  EXPECT_EQ(main.logText, "Failure to start ExtIntrfCtrl calibration");
  EXPECT_EQ(bench.MessageBoxTexts(),
            std::vector<std::string>{"Fail to enter IC CMD exchange mode."});
  EXPECT_TRUE(driver.requests.empty());
}

// ---- Controller modes ----

TEST_F(ServiceKeysTest, IcCmdModeWrapsTheConsole) {
  // Entering replaces the log with the entry line, and leaving appends the exit line. The leave
  // reply is ignored either way.
  struct Case {
    const char* name;
    const char* leaveReply;
  };
  const Case cases[] = {{"leave accepted", "AA"}, {"leave reply ignored", "EE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    main.SetLog("earlier text");
    ExpectAnswer(device::CMD_ICTRL_EXCHANGE, "AA");
    ExpectAnswer(device::CMD_ICTRL_LEAVE, c.leaveReply);
    std::string logWhileOpen;
    // The 10 ms wait keeps the console open, and the sample at 5 ms reads the log while it is
    // open.
    bench.user().Key(VK_T, kCtrlShift).Wait(10);
    bench.At(bench.clock().NowMs() + 5, [&] { logWhileOpen = main.logText; });
    bench.RunScript();
    EXPECT_EQ(bench.opened(), std::vector<int>{resources::IDD_ICTRL_CMD});
    EXPECT_EQ(logWhileOpen, "Entered in ICCmd mode\r\n");
    EXPECT_EQ(LogWrites(),
              (std::vector<std::string>{"Entered in ICCmd mode\r\n",
                                        "Entered in ICCmd mode\r\nExit ICCmd mode\r\n"}));
    EXPECT_EQ(driver.CommandLog(), (std::vector<std::string>{"07 05", "07 00"}));
  }
}

// A refused exchange ("A0") shows the box and leaves the log alone. No console opens and no leave
// command is sent.
TEST_F(ServiceKeysTest, IcCmdModeRefusedSendsNoLeave) {
  main.SetLog("earlier text");
  ExpectAnswer(device::CMD_ICTRL_EXCHANGE, "A0");
  Press(VK_T);
  EXPECT_EQ(bench.MessageBoxTexts(),
            std::vector<std::string>{"Fail to enter IC CMD exchange mode."});
  EXPECT_EQ(bench.opened(), std::vector<int>{});
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{"07 05"});
  EXPECT_EQ(main.logText, "earlier text");
}

// E and R share the same entry sequence: exchange, crossbar power on, and the end command with its
// reply ignored. They differ only in the dialog opened between them.
TEST_F(ServiceKeysTest, ExIcCmdModeWrapsTheConsoleOrTheRelayTest) {
  struct Case {
    const char* name;
    unsigned vk;
    int dialog;
  };
  const Case cases[] = {{"console", VK_E, resources::IDD_ECTRL_CMD},
                        {"relay test", VK_R, resources::IDD_RELAY_TEST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    main.serviceFlags = 0;
    ExpectAnswer("08 00 50 C3 02 00", "AA");
    ExpectAnswer(device::CMD_CROSSBAR_POWER_ON, "AA");
    ExpectAnswer(device::CMD_CROSSBAR_POWER_MODE_END, "EE");  // reply ignored
    Press(c.vk);
    EXPECT_EQ(bench.opened(), std::vector<int>{c.dialog});
    EXPECT_EQ(driver.CommandLog(),
              (std::vector<std::string>{"08 00 50 C3 02 00", "06 01", "06 00 01"}));
    EXPECT_EQ(LogWrites(),
              (std::vector<std::string>{"Entered in ExICCmd mode\r\n",
                                        "Entered in ExICCmd mode\r\nExit ExICCmd mode\r\n"}));
    // The mode's power commands are not the shortcut's: its flag stays as it was.
    EXPECT_EQ(main.serviceFlags, 0u);
  }
}

// When power on is refused, no dialog or box appears, but the end command is still sent. The exit
// line is appended to the existing log without any entry line.
TEST_F(ServiceKeysTest, ExIcCmdModeWithoutPowerEndsAtOnce) {
  main.SetLog("Pow on");
  ExpectAnswer("08 00 50 C3 02 00", "AA");
  ExpectAnswer(device::CMD_CROSSBAR_POWER_ON, "EE");
  ExpectAnswer(device::CMD_CROSSBAR_POWER_MODE_END, "AA");
  Press(VK_E);
  EXPECT_EQ(bench.opened(), std::vector<int>{});
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(main.logText, "Pow onExit ExICCmd mode\r\n");
  EXPECT_EQ(driver.CommandLog(),
            (std::vector<std::string>{"08 00 50 C3 02 00", "06 01", "06 00 01"}));
}

// Only 0x0121 of these versions gets the first command. The "EE" refusal stops the mode after that
// single command and shows the box.
TEST_F(ServiceKeysTest, ExIcCmdModeRateFollowsTheGeneralApplication) {
  struct Case {
    std::uint16_t version;
    const char* command;
  };
  const Case cases[] = {{0x0121, "08 00 80 25 02 00"},
                        {0x0122, "08 00 50 C3 02 00"},
                        {0x0200, "08 00 50 C3 02 00"},
                        {0xFFFF, "08 00 50 C3 02 00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ForgetHistory();
    main.link.identity.generalAppVersion = c.version;
    ExpectAnswer(c.command, "EE");
    Press(VK_R);
    EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{c.command});
    EXPECT_EQ(bench.MessageBoxTexts(),
              std::vector<std::string>{"Fail to enter Ext dev CMD exchange mode."});
  }
}

// ---- Recalibrate ICRC ----

TEST_F(ServiceKeysTest, RecalibrationBoxes) {
  // The recalibrate command is followed by status polls while the reply is a single A0 byte, with
  // a 20 ms sleep before each poll. Only a reply of exactly one "AA" byte means done. Eleven busy
  // replies end in failure after ten polls, and the log is never touched.
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // the command's reply, then status polls
    const char* box;
  };
  const Case cases[] = {
      {"one REPLY_OK byte", {Answer("AA")}, "Recalibration has been done"},
      {"refused", {Answer("EE")}, "Recalibration has been failed"},
      {"done after two busy polls",
       {Answer("A0"), Answer("A0"), Answer("A0"), Answer("AA")},
       "Recalibration has been done"},
      {"REPLY_OK with a data byte",
       {Answer("A0"), Answer("AA 01")},
       "Recalibration has been failed"},
      {"busy past the timeout", std::vector<Reply>(11, Answer("A0")),
       "Recalibration has been failed"},
      {"request fails", {Reply::Failure()}, "Recalibration has been failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    main.SetLog("earlier text");
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      // The first queued request is the recalibrate command; every later one is a status poll.
      driver.Expect(i == 0 ? Bytes(device::CMD_ICTRL_RECALIBRATE) : Bytes(device::CMD_STATUS_POLL))
          .reply = c.replies[i];
    }
    bench.user().Click(resources::IDC_RECALIBRATE);
    bench.RunScript();
    EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{c.box});
    // One 20 ms sleep per status poll, that is, one fewer than the number of replies.
    EXPECT_EQ(bench.sleeps(), std::vector<std::uint32_t>(c.replies.size() - 1, 20));
    EXPECT_EQ(main.logText, "earlier text");
  }
}

// With the link closed, the button shows the failure box without sending any request.
TEST_F(ServiceKeysTest, RecalibrationWithoutADeviceFails) {
  main.link.Close();
  ForgetHistory();
  bench.user().Click(resources::IDC_RECALIBRATE);
  bench.RunScript();
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{"Recalibration has been failed"});
  EXPECT_TRUE(driver.requests.empty());
}

}  // namespace
