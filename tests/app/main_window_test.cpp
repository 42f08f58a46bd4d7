/*
 * Tests the main dialog's device scan, presence check, log field, teardown and minimized painting
 * on the headless bench, plus one story of the whole program against the simulated instrument.
 * Each fixture test opens the window, scripts the expected requests in order with Expect or
 * ExpectScan, and calls RefreshDevice or CheckDevicePresence. It then reads fields, list rows,
 * sleeps and writes back through the bench. TearDown closes a window that is still open, then
 * requires that no scripted request went unused and that the bench reported no error.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/updater_app.h"
#include "device/protocol.h"
#include "resources/resource_ids.h"
#include "sim/sim_driver.h"
#include "testing/fake/fake_driver.h"
#include "testing/headless/bench.h"

namespace {

using testing::fake::Bytes;

// The reply form of kUid; kOtherUidHex differs only in its last byte, which the tests check as
// uid[11] == 0xFF.
constexpr const char* kUidHex = "01 02 03 04 05 06 07 08 09 0A 0B 0C";
constexpr const char* kOtherUidHex = "01 02 03 04 05 06 07 08 09 0A 0B FF";
constexpr std::array<std::uint8_t, 12> kUid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// What the instrument answers during one scan.
struct ScanReplies {
  // The defaults give the "all versions" text: "22 01" reads as general app 1.34, and "03 00" as
  // hardware 0x3, low byte first, as "AB 0C" giving 0xCAB shows.
  Bytes versions = "22 01 03 00";
  Bytes uid = kUidHex;
  Bytes enter = "AA";
  // After AA, "02 01" reads as 1.02; an answer of AA alone or of four bytes leaves the version
  // unread as ?.?.
  std::vector<Bytes> versionPolls = {"AA 02 01"};  // after the busy first answer
};

// The main window on the headless bench and a strict fake driver: a request the test does not
// script fails it, and so does a scripted one that is never made.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    // Every request outside the script becomes a test failure carrying the driver's description
    // line.
    driver.onUnexpected = [](const std::string& line) { ADD_FAILURE() << line; };
  }

  void TearDown() override {
    // Destroying before the checks lets the driver's problems include what the window's teardown
    // did.
    if (bench.IsOpen(resources::IDD_MAIN)) bench.Destroy(main);
    EXPECT_EQ(driver.Problems(), "");
    EXPECT_EQ(bench.errors(), std::vector<std::string>{});
  }

  void ExpectScan(const ScanReplies& r) {
    // Requests in the order one scan makes them. The inputs controller's version is read only
    // after an enter answered with REPLY_OK, so an "EE" enter goes straight to the final leave.
    driver.Expect(device::CMD_READ_VERSIONS).Capacity(4).Answer(r.versions);
    driver.Expect(device::CMD_READ_UID).Capacity(12).Answer(r.uid);
    driver.Expect(device::CMD_ICTRL_LEAVE).Capacity(1).Answer("AA");
    driver.Expect(device::CMD_ICTRL_ENTER).Capacity(1).Answer(r.enter);
    if (r.enter.data == std::vector<std::uint8_t>{device::REPLY_OK}) {
      driver.Expect(device::CMD_ICTRL_READ_VERSION).Capacity(1).Answer("A0");
      for (const Bytes& poll : r.versionPolls) {
        driver.Expect(device::CMD_STATUS_POLL).Capacity(4).Answer(poll);
      }
    }
    driver.Expect(device::CMD_ICTRL_LEAVE).Capacity(1).Answer("AA");
  }

  // Opens the window with no instrument attached, then plugs one in.
  void OpenWithoutDevice() {
    ASSERT_TRUE(bench.Open(main));
    // The device is added after Open, so the opening scan finds nothing and each test scripts
    // every request itself.
    driver.AddDevice("dev0", "Meter driver V4.05");
    // Clearing the record leaves only what the test itself causes in sleeps, field writes and
    // boxes.
    bench.ClearRecord();
  }

  std::string DeviceName() { return bench.Text(resources::IDD_MAIN, resources::IDC_DEVICE_NAME); }
  std::string Info() { return bench.Text(resources::IDD_MAIN, resources::IDC_LOG); }

  testing::headless::Bench bench;
  // Members are built in declaration order: the driver needs the bench's clock and the dialog
  // needs the driver, so this order must stay.
  testing::fake::FakeDriver driver{bench.clock()};
  app::MainDialog main{driver};
};

TEST_F(MainWindowTest, DeviceInfoShowsWhatTheInstrumentReported) {
  struct Case {
    const char* name;
    ScanReplies replies;
    const char* info;
  };
  const Case cases[] = {
      {"all versions",
       {},
       "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. version:1.02"},
      {"versions without hardware",
       {.versions = "05 01"},
       "General app. version:1.05\r\nInp. controller app. version:1.02"},
      {"three version bytes",
       {.versions = "05 01 07"},
       "General app. version:1.05\r\nInp. controller app. version:1.02"},
      {"hardware version in hex",
       {.versions = "22 01 AB 0C"},
       "Device HW version: 0xCAB\r\nGeneral app. version:1.34\r\nInp. controller app. "
       "version:1.02"},
      {"inputs controller refuses the enter",
       {.enter = "EE"},
       "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. version:?.?"},
      {"busy through the whole version read",
       {.versionPolls = {"A0", "A0", "A0"}},
       "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. version:?.?"},
      {"version poll answers only the status",
       {.versionPolls = {"AA"}},
       "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. version:?.?"},
      {"version poll answers four bytes",
       {.versionPolls = {"AA 02 01 00"}},
       "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. version:?.?"},
  };
  OpenWithoutDevice();
  // All cases run on one open window with one attempt each, so each case also checks that a scan
  // replaces the previous case's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectScan(c.replies);
    EXPECT_TRUE(main.RefreshDevice(1));
    EXPECT_EQ(DeviceName(), "Meter driver V4.05");
    EXPECT_EQ(Info(), c.info);
    EXPECT_EQ(main.link.identity.uid, kUid);
    EXPECT_EQ(driver.Problems(), "");
  }
}

TEST_F(MainWindowTest, InputsControllerAnsweringOkAtOnceKeepsItsVersionUnread) {
  OpenWithoutDevice();
  driver.Expect(device::CMD_READ_VERSIONS).Capacity(4).Answer("22 01 03 00");
  driver.Expect(device::CMD_READ_UID).Capacity(12).Answer(kUidHex);
  driver.Expect(device::CMD_ICTRL_LEAVE).Capacity(1).Answer("AA");
  driver.Expect(device::CMD_ICTRL_ENTER).Capacity(1).Answer("AA");
  driver.Expect(device::CMD_ICTRL_READ_VERSION).Capacity(1).Answer("AA");
  driver.Expect(device::CMD_ICTRL_LEAVE).Capacity(1).Answer("AA");
  EXPECT_TRUE(main.RefreshDevice(1));
  // A read-version answered AA at once, with no busy A0 first, is followed by no poll, so the
  // version stays unread at 0xFFFF.
  EXPECT_EQ(main.link.identity.inputsCtrlVersion, 0xFFFF);
  // The two leaves sit around the enter, with the pause after the first.
  EXPECT_EQ(bench.sleeps(), (std::vector<std::uint32_t>{20}));
}

TEST_F(MainWindowTest, FailedVersionsReadKeepsThePreviousHardwareVersion) {
  OpenWithoutDevice();
  ExpectScan({});
  ASSERT_TRUE(main.RefreshDevice(1));
  // The second scan's versions read fails while the UID stays the same, so the hardware version
  // read before is still shown and the general app version becomes ?.?.
  driver.Expect(device::CMD_READ_VERSIONS).Capacity(4).Fail();
  driver.Expect(device::CMD_READ_UID).Capacity(12).Answer(kUidHex);
  driver.Expect(device::CMD_ICTRL_LEAVE).Capacity(1).Answer("AA");
  driver.Expect(device::CMD_ICTRL_ENTER).Capacity(1).Answer("EE");
  driver.Expect(device::CMD_ICTRL_LEAVE).Capacity(1).Answer("AA");
  EXPECT_TRUE(main.RefreshDevice(1));
  EXPECT_EQ(
      Info(),
      "Device HW version: 0x3\r\nGeneral app. version:?.?\r\nInp. controller app. version:?.?");
}

TEST_F(MainWindowTest, FailedVersionsReadOfAnotherInstrumentForgetsTheHardwareVersion) {
  OpenWithoutDevice();
  ExpectScan({});
  ASSERT_TRUE(main.RefreshDevice(1));
  driver.Expect(device::CMD_READ_VERSIONS).Capacity(4).Fail();
  driver.Expect(device::CMD_READ_UID).Capacity(12).Answer("0C 0B 0A 09 08 07 06 05 04 03 02 01");
  driver.Expect(device::CMD_ICTRL_LEAVE).Capacity(1).Answer("AA");
  driver.Expect(device::CMD_ICTRL_ENTER).Capacity(1).Answer("EE");
  driver.Expect(device::CMD_ICTRL_LEAVE).Capacity(1).Answer("AA");
  EXPECT_TRUE(main.RefreshDevice(1));
  // No "mIMF" package names hardware version 0, so the previous instrument's packages fail
  // the compatibility check on this one.
  EXPECT_EQ(main.link.identity.hwVersion, 0);
  EXPECT_EQ(Info(), "General app. version:?.?\r\nInp. controller app. version:?.?");
}

TEST_F(MainWindowTest, NoDeviceAfterEveryAttemptShowsDotsAndForgetsTheUid) {
  ASSERT_TRUE(bench.Open(main));
  main.link.identity.uid = kUid;
  main.serviceFlags = app::FLAG_CROSSBAR_POWER_ON;
  bench.ClearRecord();
  const int scansBefore = driver.beginCount;

  // Twenty attempts with a 100 ms pause between each two and none after the last, hence 19 sleeps.
  EXPECT_FALSE(main.RefreshDevice(20));
  EXPECT_EQ(driver.beginCount - scansBefore, 20);
  EXPECT_EQ(bench.sleeps(), std::vector<std::uint32_t>(19, 100));
  EXPECT_EQ(DeviceName(), "...");
  EXPECT_EQ(Info(), "...");
  EXPECT_EQ(main.link.identity.uid, device::DeviceIdentity{}.uid);
  EXPECT_EQ(main.serviceFlags, 0u);

  // Zero attempts: no scan begins and the result is false.
  EXPECT_FALSE(main.RefreshDevice(0));
  EXPECT_EQ(driver.beginCount - scansBefore, 20);
}

TEST_F(MainWindowTest, ShortOrFailedUidReadIsTheFailureEnding) {
  // An 11-byte answer and a failed read; in both the scan stops at the UID, so no inputs
  // controller request is scripted.
  const Bytes uids[] = {"01 02 03 04 05 06 07 08 09 0A 0B", Bytes()};
  OpenWithoutDevice();
  for (const Bytes& uid : uids) {
    driver.Expect(device::CMD_READ_VERSIONS).Capacity(4).Answer("22 01 03 00");
    if (uid.data.empty()) {
      driver.Expect(device::CMD_READ_UID).Capacity(12).Fail();
    } else {
      driver.Expect(device::CMD_READ_UID).Capacity(12).Answer(uid);
    }
    EXPECT_FALSE(main.RefreshDevice(1));
    EXPECT_FALSE(main.link.IsOpen());
    EXPECT_TRUE(driver.OpenHandles().empty());
    EXPECT_EQ(DeviceName(), "...");
    EXPECT_EQ(Info(), "...");
    // kUid starts with 1, so 0xFF here shows the UID was forgotten.
    EXPECT_EQ(main.link.identity.uid[0], 0xFF);
  }
}

// A row the user unticked by hand shows whether RefreshImageChecks ran: with a device whose
// versions were not read, it would tick the row again.
void LoadOneImage(app::MainDialog& main) {
  firmware::ImageSlot& slot = main.package.slots[firmware::SLOT_GENERAL_APP];
  slot.version = 0x0200;
  slot.size = 1;
  slot.data.reset(new std::uint8_t[1]{0});
  // ListInsertRow returns the index it used, here 0, which the slot keeps as its row.
  slot.listRow = static_cast<std::int16_t>(main.ListInsertRow(resources::IDC_IMAGE_LIST, 0, "GC"));
  main.package.loadedCount = 1;
  main.ListSetItemState(resources::IDC_IMAGE_LIST, 0, platform::LVIS_UNCHECKED,
                        platform::LVIS_STATEIMAGEMASK);
}

TEST_F(MainWindowTest, OnlyANewUidRefreshesTheImageChecks) {
  OpenWithoutDevice();
  LoadOneImage(main);
  auto rowState = [&] {
    return bench.ListRowState(resources::IDD_MAIN, resources::IDC_IMAGE_LIST, 0);
  };

  // The first scan after the failure ending always counts as a change.
  ExpectScan({});
  ASSERT_TRUE(main.RefreshDevice(1));
  EXPECT_EQ(rowState() & platform::LVIS_STATEIMAGEMASK, platform::LVIS_CHECKED);

  // Unticked again by hand; a scan of the same UID must leave it unticked.
  main.ListSetItemState(resources::IDC_IMAGE_LIST, 0, platform::LVIS_UNCHECKED,
                        platform::LVIS_STATEIMAGEMASK);
  ExpectScan({});
  ASSERT_TRUE(main.RefreshDevice(1));
  EXPECT_EQ(rowState() & platform::LVIS_STATEIMAGEMASK, platform::LVIS_UNCHECKED);

  // A UID differing only in its last byte counts as a new instrument and ticks the row again.
  ExpectScan({.uid = kOtherUidHex});
  ASSERT_TRUE(main.RefreshDevice(1));
  EXPECT_EQ(rowState() & platform::LVIS_STATEIMAGEMASK, platform::LVIS_CHECKED);
}

TEST_F(MainWindowTest, PresenceCheckTellsSameOtherOrNoDevice) {
  OpenWithoutDevice();
  ExpectScan({});
  ASSERT_TRUE(main.RefreshDevice(1));
  // The command count taken here measures how many requests each presence check adds.
  const std::size_t commandsAfterScan = driver.Commands().size();

  // The same instrument: one UID read and nothing else.
  driver.Expect(device::CMD_READ_UID).Capacity(12).Answer(kUidHex);
  EXPECT_TRUE(main.CheckDevicePresence());
  EXPECT_EQ(driver.Commands().size(), commandsAfterScan + 1);

  // Another instrument: a full scan with one attempt, whose result is the answer.
  driver.Expect(device::CMD_READ_UID).Capacity(12).Answer(kOtherUidHex);
  // The mismatching UID read is followed by the full scan that ExpectScan scripts, and its result
  // is the answer.
  ExpectScan({.uid = kOtherUidHex});
  EXPECT_TRUE(main.CheckDevicePresence());
  EXPECT_EQ(main.link.identity.uid[11], 0xFF);

  // Gone: the handle is closed, the fields show dots, what was known stays.
  const std::uint16_t version = main.link.identity.generalAppVersion;
  driver.Expect(device::CMD_READ_UID).Capacity(12).Fail();
  EXPECT_FALSE(main.CheckDevicePresence());
  EXPECT_FALSE(main.link.IsOpen());
  EXPECT_TRUE(driver.OpenHandles().empty());
  EXPECT_EQ(DeviceName(), "...");
  EXPECT_EQ(Info(), "...");
  EXPECT_EQ(main.link.identity.uid[11], 0xFF);
  EXPECT_EQ(main.link.identity.uid[0], 0x01);
  // What was read before the loss stays in identity: the last UID and the versions.
  EXPECT_EQ(main.link.identity.generalAppVersion, version);

  // With no device open the check fails at once, without a request.
  EXPECT_FALSE(main.CheckDevicePresence());
}

TEST_F(MainWindowTest, ShortUidAnswerMeansTheDeviceIsNotPresent) {
  OpenWithoutDevice();
  ExpectScan({});
  ASSERT_TRUE(main.RefreshDevice(1));
  driver.Expect(device::CMD_READ_UID).Capacity(12).Answer("01 02 03 04 05 06 07 08 09 0A 0B");
  EXPECT_FALSE(main.CheckDevicePresence());
  EXPECT_FALSE(main.link.IsOpen());
  // A short answer closes the link but keeps the UID of the earlier full scan.
  EXPECT_EQ(main.link.identity.uid, kUid);
}

TEST_F(MainWindowTest, DestroyClosesTheHandleOnceAndFreesBothImages) {
  OpenWithoutDevice();
  ExpectScan({});
  ASSERT_TRUE(main.RefreshDevice(1));
  main.package.slots[0].data.reset(new std::uint8_t[4]);
  main.package.slots[0].size = 4;
  main.package.slots[1].data.reset(new std::uint8_t[2]);
  main.package.slots[1].size = 2;

  bench.Destroy(main);
  // One handle closed, once; TearDown then finds the window closed and does not destroy it again.
  EXPECT_EQ(driver.closedHandles.size(), 1u);
  EXPECT_TRUE(driver.OpenHandles().empty());
  for (const firmware::ImageSlot& slot : main.package.slots) {
    EXPECT_FALSE(slot.IsLoaded());
    EXPECT_EQ(slot.size, 0u);
    EXPECT_EQ(slot.version, 0);
  }
}

TEST_F(MainWindowTest, InitialisationPreparesTheListBeforeTheScanAndLoadsThePackageAfter) {
  driver.AddDevice("dev0", "Meter driver V4.05");
  // 99 marks "no request yet", so only the first request records the column count.
  std::size_t columnsAtFirstCommand = 99;
  // The instrument is found but answers nothing, so the scan ends after its first command.
  driver.Respond([&](const testing::fake::Request&) -> std::optional<testing::fake::Reply> {
    if (columnsAtFirstCommand == 99) {
      columnsAtFirstCommand =
          bench.ListColumns(resources::IDD_MAIN, resources::IDC_IMAGE_LIST).size();
    }
    // Every request fails, so the scan ends after its first command and the name field shows dots.
    return testing::fake::Reply::Failure();
  });
  ASSERT_TRUE(bench.Open(main));
  EXPECT_EQ(columnsAtFirstCommand, 3u);
  EXPECT_EQ(DeviceName(), "...");
  EXPECT_FALSE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));
  // No package beside the program: the path field stays empty and no box appears.
  EXPECT_EQ(bench.Text(resources::IDD_MAIN, resources::IDC_IMAGE_PATH), "");
  EXPECT_TRUE(bench.messageBoxes().empty());
}

TEST(MinimizedIcon, IsCentredInTheClientArea) {
  struct Case {
    int width, height, x, y;
  };
  // The expectations match (width - 32 + 1) / 2 and (height - 32 + 1) / 2 with C++ division
  // truncating toward zero: 33 gives 2 / 2 = 1, and 20 gives -11 / 2 = -5.
  const Case cases[] = {{100, 50, 34, 9}, {33, 33, 1, 1}, {32, 32, 0, 0}, {31, 20, 0, -5}};
  for (const Case& c : cases) {
    int x = 0;
    int y = 0;
    app::CenteredIconPosition(c.width, c.height, 32, 32, x, y);
    EXPECT_EQ(x, c.x) << c.width;
    EXPECT_EQ(y, c.y) << c.height;
  }
}

TEST_F(MainWindowTest, TheLogFieldShowsTheWholeLogAndGetsOnlyTheNewEndWhenTheLogOnlyGrew) {
  ASSERT_TRUE(bench.Open(main));  // no instrument: the field says "..."
  const int log = resources::IDC_LOG;
  struct Step {
    const char* name = "";
    std::function<void()> act = nullptr;
    bool append = false;  // the field got only the new end
  };
  const Step steps[] = {
      {.name = "the first show", .act = [&] { main.Log("one\r\n"); }},
      {.name = "a line more", .act = [&] { main.Log("two\r\n"); }, .append = true},
      {.name = "appended twice, shown once",
       .act =
           [&] {
             main.AppendLog("three");
             main.AppendLog("\r\n");
             main.ShowLog();
           },
       .append = true},
      {.name = "a replacement",
       .act =
           [&] {
             main.SetLog("new");
             main.ShowLog();
           }},
      {.name = "replaced by a longer text",
       .act =
           [&] {
             main.SetLog("other and longer");
             main.ShowLog();
           }},
      {.name = "after the device information took the field",
       .act =
           [&] {
             (void)main.RefreshDevice(1);  // no instrument: the field says "..."
             // The device information replaced the field's text with dots, so the log must now be
             // written whole, not appended.
             main.Log(" end");
           }},
      {.name = "shown again unchanged", .act = [&] { main.ShowLog(); }, .append = true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Cleared for each step, so the last field write belongs to this step alone.
    bench.ClearRecord();
    step.act();
    ASSERT_FALSE(bench.fieldWrites().empty());
    const testing::headless::FieldWrite& last = bench.fieldWrites().back();
    EXPECT_EQ(last.controlId, log);
    EXPECT_EQ(last.append, step.append);
    // However it was written, the field must end up equal to the whole log text.
    EXPECT_EQ(Info(), main.logText);
  }
}

TEST_F(MainWindowTest, MinimizedWindowPaintsItsIconCentred) {
  OpenWithoutDevice();
  bench.SetMinimized(resources::IDD_MAIN, true);
  // As in the centring cases: (160 - 32 + 1) / 2 = 64 and (41 - 32 + 1) / 2 = 5.
  bench.SetClientSize(resources::IDD_MAIN, 160, 41);
  bench.Paint(resources::IDD_MAIN);
  ASSERT_EQ(bench.drawnIcons().size(), 1u);
  EXPECT_EQ(bench.drawnIcons()[0].x, 64);
  EXPECT_EQ(bench.drawnIcons()[0].y, 5);
  // The painted icon is the one the dialog hands out for dragging.
  EXPECT_EQ(bench.drawnIcons()[0].icon, main.OnQueryDragIcon());
}

// The whole program on the bench against a simulated instrument that is unplugged and plugged
// back while the window is open.
TEST(UpdaterAppStory, ReScanFollowsTheInstrumentBeingUnpluggedAndPluggedBack) {
  testing::headless::Bench bench;
  // The simulator runs on the bench clock, so the events set with bench.At fire as the scripted
  // waits move time on.
  sim::SimDriver driver(bench.clock());
  sim::Instrument& instrument = driver.Add();
  app::UpdaterApp application(driver);

  // Each Wait takes the clock past one of the bench.At times, so each Rescan click meets the
  // instrument just unplugged or just plugged back.
  bench.user()
      .Wait(1000)
      .Click(resources::IDC_RESCAN)  // unplugged at 1 s
      .Wait(1000)
      .Click(resources::IDC_RESCAN)  // plugged back at 2 s
      .Close();
  bench.At(1000, [&] { instrument.Unplug(); });
  bench.At(2000, [&] { instrument.Plug(); });
  // The session ends with Close on the main dialog, after which InitInstance answers false.
  EXPECT_FALSE(application.InitInstance());

  // Three name writes: the opening scan, the rescan that finds nothing, and the rescan after
  // plugging back.
  EXPECT_EQ(bench.WritesTo(resources::IDD_MAIN, resources::IDC_DEVICE_NAME),
            (std::vector<std::string>{sim::DEFAULT_DESCRIPTION, "...", sim::DEFAULT_DESCRIPTION}));
  const std::vector<std::string> info = bench.WritesTo(resources::IDD_MAIN, resources::IDC_LOG);
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(
      info[0],
      "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. version:1.02");
  EXPECT_EQ(info[1], "...");
  // The rescan after plugging back shows the same versions as the first scan.
  EXPECT_EQ(info[2], info[0]);
  EXPECT_FALSE(bench.IsOpen(resources::IDD_MAIN));
  // Once the program has ended, no handle is left open on the simulated driver.
  EXPECT_EQ(driver.openHandles(), 0u);
  EXPECT_EQ(bench.errors(), std::vector<std::string>{});
}

}  // namespace
