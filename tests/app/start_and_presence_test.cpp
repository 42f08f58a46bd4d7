// The window's start (icons, the scan, then the default package), Re-scan, the refresh's
// bookkeeping and the presence check made before an upload.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "firmware/package_builder.h"
#include "testing/fixtures/service_fixture.h"

namespace {

using testing::fake::Bytes;
using testing::fake::Reply;
using testing::fixtures::kUid;
using testing::fixtures::ServiceTest;

// The log text a refresh writes after the versions reply "23 01 03 00" when the inputs controller
// refuses its mode; the window's start and the "another instrument" presence case both expect the
// log field to read exactly this.
constexpr const char* kInfo =
    "Device HW version: 0x3\r\nGeneral app. version:1.35\r\nInp. controller app. version:?.?";

// A UID of another instrument of the same kind.
constexpr std::array<std::uint8_t, 12> kOtherUid{0x11, 0x22, 0x33, 0x44, 0x01, 'X',
                                                 'Y',  'Z',  0,    0,    0,    0};

// The refresh's requests after the device was found, up to the UID: versions 1.35 and hardware
// 3, then the UID as given; an inputs controller that refuses its mode.
void ExpectIdentity(testing::fake::FakeDriver& driver, Bytes versions, Reply uid) {
  // Whether the UID read succeeds decides how far the script goes: a failed UID ends the refresh's
  // scripted requests there, so no inputs controller requests are queued for it.
  const bool uidRead = uid.ok;
  driver.Expect(device::CMD_READ_VERSIONS).Capacity(4).Answer(std::move(versions));
  driver.Expect(device::CMD_READ_UID).Capacity(12).reply = std::move(uid);
  if (!uidRead) return;
  // The inputs controller is probed as leave, enter, leave, each with its own scripted answer;
  // with these answers its version stays unread and the log shows "?.?".
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  driver.Expect(device::CMD_ICTRL_ENTER).Answer("EE");
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
}

// ---- Start -----------------------------------------------------------------------------------

TEST(WindowStart, SetsTheIconsThenScansThenLoadsTheDefaultPackage) {
  // The process id in the folder name keeps concurrent runs of this test from sharing one folder;
  // the window looks for its default package beside the program path set below.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("veltra-start-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A package holding a single image tagged "GC"; once the window has loaded it, the image list
  // has exactly one row.
  firmware::PackageBuilder package;
  package.Header("mIMF", 3).Image("GC", 0x0200, 16);
  // The package is written under the file name the window loads by default, in the same folder as
  // the program path.
  std::ofstream(dir / "UpdateAppImg.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(package.bytes.data()),
             static_cast<std::streamsize>(package.bytes.size()));

  // The bench runs the window without a screen, and the fake driver uses the bench's clock.
  testing::headless::Bench bench;
  bench.SetProgramPath((dir / "veltra-updater").string());
  testing::fake::FakeDriver driver{bench.clock()};
  // Any request the script does not expect fails the test at once, naming the request.
  driver.onUnexpected = [](const std::string& line) { ADD_FAILURE() << line; };
  // The only device; its driver description is what the device name field shows after a refresh
  // that finds it.
  driver.AddDevice("dev0", "Meter driver V4.05");
  // How many rows the image list had when the scan read the versions.
  std::optional<int> rowsDuringScan;
  // A responder sees each request before the scripted ones; returning nullopt lets the request
  // fall through to the Expect script below, so only the versions read is taken here.
  driver.Respond([&](const testing::fake::Request& request) -> std::optional<Reply> {
    if (request.InputHex() != "03 02 00 00") return std::nullopt;
    // Sampling the row count at the versions read shows where in the start the scan falls relative
    // to the package load.
    rowsDuringScan = bench.ListRowCount(resources::IDD_MAIN, resources::IDC_IMAGE_LIST);
    return Reply::Answer("23 01 03 00");
  });
  // After the versions, the scan goes on as ExpectIdentity scripts it: the UID, then the inputs
  // controller's leave, enter, leave.
  driver.Expect(device::CMD_READ_UID).Answer(Bytes(kUid));
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  driver.Expect(device::CMD_ICTRL_ENTER).Answer("EE");
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  app::MainDialog main(driver);

  // Opening runs the whole start: icons, the scan, then the default package.
  ASSERT_TRUE(bench.Open(main));

  // Zero rows at the moment of the versions read proves the scan ran before the package was
  // loaded; the one row afterwards is the package's single image.
  EXPECT_EQ(rowsDuringScan, std::optional<int>(0));
  EXPECT_EQ(bench.ListRowCount(resources::IDD_MAIN, resources::IDC_IMAGE_LIST), 1);
  EXPECT_EQ(bench.Text(resources::IDD_MAIN, resources::IDC_LOG), kInfo);
  const testing::headless::BenchWindow* window = bench.FindWindow(resources::IDD_MAIN);
  EXPECT_NE(main.icon, platform::IconHandle{0});
  // Both of the window's icons, the one queried with true and the one queried with false, must be
  // the dialog's own icon handle.
  EXPECT_EQ(window->icon(true), main.icon);
  EXPECT_EQ(window->icon(false), main.icon);
  bench.Destroy(main);
  // An empty problem report from the driver means the scripted exchange went as planned.
  EXPECT_EQ(driver.Problems(), "");
  EXPECT_EQ(bench.errors(), std::vector<std::string>{});
  std::filesystem::remove_all(dir);
}

// ---- Refresh and presence --------------------------------------------------------------------

class PresenceTest : public ServiceTest {
 protected:
  // Reads what the device name field shows now.
  std::string DeviceName() { return bench.Text(resources::IDD_MAIN, resources::IDC_DEVICE_NAME); }
  // Reads what the log field shows now.
  std::string LogField() { return bench.Text(resources::IDD_MAIN, resources::IDC_LOG); }
};

// With the device absent, Re-scan makes one discovery attempt and no timed waits, and both fields
// fall back to "...".
TEST_F(PresenceTest, ReScanMakesOneAttempt) {
  driver.Find("dev0")->present = false;
  // The fixture's own start has already counted an enumeration, so the count is reset to see
  // Re-scan's alone.
  driver.beginCount = 0;
  bench.user().Click(resources::IDC_RESCAN);
  bench.RunScript();
  EXPECT_EQ(driver.beginCount, 1);
  EXPECT_EQ(bench.sleeps(), std::vector<std::uint32_t>{});
  EXPECT_EQ(DeviceName(), "...");
  EXPECT_EQ(LogField(), "...");
}

// Service flags are cleared by every refresh, whether the device is found or not.
TEST_F(PresenceTest, EveryRefreshClearsTheServiceFlags) {
  struct Case {
    const char* name = "";
    bool found = true;
  };
  const Case cases[] = {{.name = "found"}, {.name = "not found", .found = false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.Find("dev0")->present = c.found;
    // Only a found device is asked for its identity; for the absent one nothing is scripted, so
    // any request it sent would be reported as unexpected.
    if (c.found) ExpectIdentity(driver, "23 01 03 00", Reply::Answer(Bytes(kUid)));
    // Two flags are set before each refresh so that the zero afterwards can only come from the
    // refresh itself.
    main.serviceFlags = app::FLAG_CROSSBAR_POWER_ON | app::FLAG_CALIBRATION_RUNNING;
    EXPECT_EQ(main.RefreshDevice(1), c.found);
    EXPECT_EQ(main.serviceFlags, 0u);
  }
}

// A versions reply of one byte carries no version: the general application's shows "?.?", and
// the hardware version of the last refresh stays.
TEST_F(PresenceTest, AOneByteVersionsReplyReadsNoVersion) {
  // The hardware version is seeded, so a reply that leaves it untouched can be told apart from one
  // that sets it to zero.
  main.link.identity.hwVersion = 3;
  // The versions reply is the single byte "23"; the UID and the inputs controller probe are
  // scripted as usual.
  ExpectIdentity(driver, "23", Reply::Answer(Bytes(kUid)));
  EXPECT_TRUE(main.RefreshDevice(1));
  EXPECT_EQ(main.link.identity.generalAppVersion, device::VERSION_NOT_READ);
  EXPECT_EQ(main.link.identity.hwVersion, 3);
  EXPECT_EQ(
      LogField(),
      "Device HW version: 0x3\r\nGeneral app. version:?.?\r\nInp. controller app. version:?.?");
}

// Each case sets up the link and the UID the open instrument gives now, then checks the result,
// the discovery attempts, the waits, every text written to the two fields and whether the link
// stays open.
TEST_F(PresenceTest, CheckDevicePresence) {
  struct Case {
    const char* name = "";
    bool open = true;
    Reply uidNow = Reply::Answer(Bytes(kUid));
    bool findable = true;  // when another UID answers: the refresh finds a device
    Reply uidOnRefresh = Reply::Answer(Bytes(kOtherUid));
    bool result = false;
    // How many discovery attempts the check makes; nonzero only when another UID answers and a
    // rediscovery is needed.
    int attempts = 0;  // discovery attempts
    // The waits the bench recorded, in milliseconds, in order.
    std::vector<std::uint32_t> sleeps;
    // Every text written to the device name field, in order; writes1003 lists those written to the
    // log field.
    std::vector<std::string> writes1001;
    std::vector<std::string> writes1003;
    bool openAfter = false;
  };
  // "same instrument" changes nothing; "no answer" and "no device open" reset both fields to
  // "..."; "another instrument" waits 20 ms, rediscovers once and shows the new identity; in the
  // two cases after it the new instrument is lost, so both fields end at "..." and the link ends
  // closed.
  const Case cases[] = {
      {.name = "same instrument", .result = true, .openAfter = true},
      {.name = "no answer",
       .uidNow = Reply::Failure(),
       .writes1001 = {"..."},
       .writes1003 = {"..."}},
      {.name = "no device open",
       .open = false,
       .uidNow = Reply::Failure(),
       .writes1001 = {"..."},
       .writes1003 = {"..."}},
      {.name = "another instrument",
       .uidNow = Reply::Answer(Bytes(kOtherUid)),
       .result = true,
       .attempts = 1,
       .sleeps = {20},
       .writes1001 = {"Meter driver V4.05"},
       .writes1003 = {kInfo},
       .openAfter = true},
      {.name = "another instrument whose UID then cannot be read",
       .uidNow = Reply::Answer(Bytes(kOtherUid)),
       .uidOnRefresh = Reply::Failure(),
       .attempts = 1,
       .writes1001 = {"Meter driver V4.05", "..."},
       .writes1003 = {"..."}},
      {.name = "another instrument that is gone at once",
       .uidNow = Reply::Answer(Bytes(kOtherUid)),
       .findable = false,
       .attempts = 1,
       .writes1001 = {"..."},
       .writes1003 = {"..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty script, an openable device, a closed link and the known UID,
    // so the cases do not leak into one another.
    driver.ClearScript();
    driver.Find("dev0")->refuseOpen = false;
    main.link.Close();
    if (c.open) main.link.deviceHandle = driver.Open("dev0");
    main.link.identity.uid = kUid;
    ForgetHistory();
    driver.beginCount = 0;
    // Only an open link is asked for its UID; with no device open nothing is scripted, so the
    // check must decide without sending anything.
    if (c.open) driver.Expect(device::CMD_READ_UID).Capacity(12).reply = c.uidNow;
    // A swap is a UID read that succeeds with bytes other than kUid; only then does the check
    // rediscover and refresh.
    const bool swapped =
        c.uidNow.ok && c.uidNow.bytes != std::vector<std::uint8_t>(kUid.begin(), kUid.end());
    // For a swap that can be found again, the refresh is scripted with the UID this case gives on
    // refresh, which may fail.
    if (swapped && c.findable) ExpectIdentity(driver, "23 01 03 00", c.uidOnRefresh);
    // Opened before, it now refuses to be opened again.
    if (swapped && !c.findable) driver.Find("dev0")->refuseOpen = true;

    // CheckDevicePresence returns true only when an instrument is identified at the end; the
    // checks below compare its side effects.
    EXPECT_EQ(main.CheckDevicePresence(), c.result);

    EXPECT_EQ(driver.beginCount, c.attempts);
    EXPECT_EQ(bench.sleeps(), c.sleeps);
    EXPECT_EQ(bench.WritesTo(resources::IDD_MAIN, resources::IDC_DEVICE_NAME), c.writes1001);
    EXPECT_EQ(bench.WritesTo(resources::IDD_MAIN, resources::IDC_LOG), c.writes1003);
    EXPECT_EQ(main.link.IsOpen(), c.openAfter);
    EXPECT_EQ(driver.Problems(), "");
  }
}

// ---- Calibration polls -------------------------------------------------------------------------

TEST_F(PresenceTest, CalibrationWaitsBeforeEachPoll) {
  // The first exchange is matched by its raw bytes; the start, the two polls and the stop follow
  // in that order.
  driver.Expect("08 00 50 C3 02 00").Answer("AA");
  driver.Expect(device::CMD_EXT_CALIBRATION_START).Answer("AA");
  driver.Expect(device::CMD_EXT_CALIBRATION_POLL).Answer("AA");
  // The second poll's longer reply is the last poll scripted, after which the stop is expected, so
  // the first poll's short reply must keep the window polling.
  driver.Expect(device::CMD_EXT_CALIBRATION_POLL).Answer("AA 55 AA");
  driver.Expect(device::CMD_EXT_CALIBRATION_STOP).Answer("AA");
  // 0x43 is the key code of C; the key event carries the Ctrl and Shift modifiers.
  bench.user().Key(0x43, testing::headless::kCtrl | testing::headless::kShift);  // Ctrl+Shift+C
  bench.RunScript();

  // Each request time is taken relative to the first request, giving 0 for the exchange itself.
  std::vector<std::uint64_t> times;
  for (const testing::fake::Request& r : driver.Commands()) {
    times.push_back(r.atMs - driver.Commands().front().atMs);
  }
  // The exchange and the start at once, 5 ms before each poll, the stop at once.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{0, 0, 5, 10, 10}));
  // The log shows exactly the start line and the success line, nothing from the individual polls.
  EXPECT_EQ(main.logText, "Start ExtIntrfCtrl calibration..\nDone Ok!");
}

}  // namespace
