/*
 * Tests how DeviceLink::FindDevice scans the driver's device interfaces: it walks indexes from 0,
 * opens each device, sends one identify request, reads a driver description from the reply and
 * accepts the first device whose version after a " V" is at least 4.0, keeping it open. A rejected
 * or unusable device is closed if it was opened and the scan goes on; the version's hundredths
 * become identity.driverMinor, written only on acceptance. Most tests use the fixture's link and
 * fake driver, while the table tests build their own for each case.
 */
#include <algorithm>
#include <functional>

#include "testing/fixtures/comma_locale.h"
#include "tests/device/link_fixture.h"

namespace {

using device_test::LinkTest;
using testing::fake::FakeDriver;
using testing::fake::Reply;

// A value driverMinor never gets from a scan, to see that a rejected device leaves it alone.
constexpr std::int32_t kUntouchedMinor = -7;

TEST_F(LinkTest, DriverVersionDecidesAndGivesTheMinor) {
  struct Case {
    // The defaults describe a rejection: not accepted, minor 0.
    const char* name = "";
    const char* description = "";
    bool accepted = false;
    std::int32_t minor = 0;
  };
  // The number after the first " V" may have leading blanks and one sign and may be followed by
  // text; 0x4.1 reads as 0 and so is too old, and infinity and nan are refused. The minor is the
  // fraction rounded to hundredths: 4.07 gives 7, 4.1 gives 10 and 4.995 rounds up to 100.
  const Case cases[] = {
      {.name = "two places", .description = "Meter driver V4.05", .accepted = true, .minor = 5},
      {.name = "rounded two places",
       .description = "Meter driver V4.07",
       .accepted = true,
       .minor = 7},
      {.name = "one place", .description = "Meter driver V4.1", .accepted = true, .minor = 10},
      {.name = "too old", .description = "Meter driver V3.99"},
      {.name = "one character after the V", .description = "Meter driver V4"},
      {.name = "just two characters", .description = "Meter driver V4.0", .accepted = true},
      {.name = "two digits, no point", .description = "Meter driver V12", .accepted = true},
      {.name = "blank before the number",
       .description = "Meter driver V 4.5",
       .accepted = true,
       .minor = 50},
      {.name = "plus sign", .description = "Meter driver V+4.5", .accepted = true, .minor = 50},
      {.name = "two signs are no number", .description = "Meter driver V--4.5"},
      {.name = "hexadecimal reads as the 0 before the x", .description = "Meter driver V0x4.1"},
      {.name = "sign after the hexadecimal prefix", .description = "Meter driver V-0x-4.1"},
      {.name = "text after the number",
       .description = "Meter driver V4.25 (build 7)",
       .accepted = true,
       .minor = 25},
      {.name = "first occurrence is no number", .description = "Meter Vendor V4.20"},
      {.name = "rounds up to a hundred",
       .description = "Meter driver V4.995",
       .accepted = true,
       .minor = 100},
      {.name = "lower-case v", .description = "Meter driver v4.5"},
      {.name = "no blank before the V", .description = "MeterV4.5"},
      {.name = "no marker", .description = "Meter driver 4.5"},
      {.name = "empty", .description = ""},
      {.name = "not a finite number", .description = "Meter driver Vinfinity"},
      {.name = "not a number at all", .description = "Meter driver Vnan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh driver and link per case, shadowing the fixture's; the link still uses the fixture's
    // clock.
    FakeDriver driver;
    driver.AddDevice("dev0", c.description);
    device::DeviceLink link(driver, clock);
    // Set before the scan to show that a rejected device never writes the minor.
    link.identity.driverMinor = kUntouchedMinor;

    EXPECT_EQ(link.FindDevice(), c.accepted);
    // The link, and the driver's view of dev0, must be open exactly when the device is accepted.
    EXPECT_EQ(link.IsOpen(), c.accepted);
    EXPECT_EQ(driver.IsOpen("dev0"), c.accepted);
    EXPECT_EQ(link.identity.driverMinor, c.accepted ? c.minor : kUntouchedMinor);
    // The description is kept even for a device that is then rejected.
    EXPECT_EQ(link.driverDescription, c.description);
    EXPECT_EQ(driver.Problems(), "");
  }
}

TEST_F(LinkTest, DriverVersionIsReadWithADecimalPointInACommaLocale) {
  // The guard switches to a locale with a decimal comma for the test's scope; the test is skipped
  // where none exists.
  const testing::fixtures::CommaLocale comma;
  if (comma.name().empty()) GTEST_SKIP() << "no locale with a decimal comma is installed";
  driver.AddDevice("dev0", "Meter driver V4.05");
  ASSERT_TRUE(link.FindDevice()) << comma.name();
  // 5 shows the point was read as a decimal point despite the locale.
  EXPECT_EQ(link.identity.driverMinor, 5);
}

TEST_F(LinkTest, IdentifyIsSentAsTheDriverExpects) {
  driver.AddDevice("dev0", "Meter driver V4.05");
  ASSERT_TRUE(link.FindDevice());
  // The identify is the only request of a successful scan.
  ASSERT_EQ(driver.requests.size(), 1u);
  const auto& identify = driver.requests[0];
  EXPECT_EQ(identify.handle, link.deviceHandle);
  EXPECT_EQ(identify.code, 0x220004u);
  // Four input bytes and a 256-byte answer buffer on the handle the link kept; enumeration is
  // begun and ended once.
  EXPECT_EQ(identify.InputHex(), "02 00 00 00");
  EXPECT_EQ(identify.outputCapacity, 256u);
  EXPECT_EQ(driver.beginCount, 1);
  EXPECT_EQ(driver.endCount, 1);
}

TEST_F(LinkTest, DescriptionFillingTheWholeReplyEndsAtTheBufferEnd) {
  // 256 bytes with no terminating zero: byte 0, then 255 characters of text.
  std::string text = "Meter driver V4.25 ";
  // Pads the text to 255 characters so that, after the leading byte, the reply is full with no
  // zero ending it.
  text.resize(255, 'x');
  std::vector<std::uint8_t> reply(256, 0x00);
  std::copy(text.begin(), text.end(), reply.begin() + 1);
  driver.AddDeviceWithReply("dev0", Reply::Answer(reply));

  ASSERT_TRUE(link.FindDevice());
  // All 255 characters are kept, none cut for the missing terminator.
  EXPECT_EQ(link.driverDescription, text);
  EXPECT_EQ(link.identity.driverMinor, 25);
}

TEST_F(LinkTest, DescriptionEndsAtItsTerminatingZero) {
  // The bytes after the first zero that follows the leading byte are dropped, so the version comes
  // only from the text before it.
  driver.AddDeviceWithReply("dev0", Reply::Answer("00 41 20 56 34 2E 35 00 20 56 39 2E 39"));
  ASSERT_TRUE(link.FindDevice());
  EXPECT_EQ(link.driverDescription, "A V4.5");
  EXPECT_EQ(link.identity.driverMinor, 50);
}

TEST_F(LinkTest, RejectedDeviceIsClosedAndTheNextAcceptableOneIsKept) {
  driver.AddDevice("dev0", "Meter driver V3.5");
  driver.AddDevice("dev1", "Meter driver V4.1");
  driver.AddDevice("dev2", "Meter driver V4.5");

  ASSERT_TRUE(link.FindDevice());
  // dev0 is too old and is closed; dev1 is accepted and the scan stops, so dev2 is never
  // enumerated or opened.
  EXPECT_EQ(driver.openedPaths, (std::vector<std::string>{"dev0", "dev1"}));
  ASSERT_EQ(driver.closedHandles.size(), 1u);
  EXPECT_EQ(driver.closedHandles[0], driver.requests[0].handle);  // the first device's handle
  EXPECT_TRUE(driver.IsOpen("dev1"));
  EXPECT_EQ(driver.OpenHandles(), std::vector<platform::DeviceHandle>{link.deviceHandle});
  EXPECT_EQ(link.identity.driverMinor, 10);
  EXPECT_EQ(link.driverDescription, "Meter driver V4.1");
  EXPECT_EQ(driver.enumeratedIndexes, (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(LinkTest, ScanLooksAtNoMoreThan127Indexes) {
  // Indexes 0 to 126 hold devices too old to accept.
  for (int i = 0; i < 127; ++i) driver.AddDevice("old" + std::to_string(i), "Meter driver V3.0");
  driver.AddDevice("new", "Meter driver V4.5");  // index 127: never looked at

  EXPECT_FALSE(link.FindDevice());
  EXPECT_FALSE(link.IsOpen());
  ASSERT_EQ(driver.enumeratedIndexes.size(), 127u);
  EXPECT_EQ(driver.enumeratedIndexes.back(), 126u);
  EXPECT_EQ(driver.openedPaths.size(), 127u);
  EXPECT_EQ(driver.closedHandles.size(), 127u);
  EXPECT_TRUE(driver.OpenHandles().empty());
  // Enumeration is still ended once after the scan runs out of indexes.
  EXPECT_EQ(driver.endCount, 1);
}

TEST_F(LinkTest, ScanGoesOnPastDevicesItCannotUse) {
  struct Case {
    const char* name = "";
    // Each arrange spoils dev0 in one way; dev1 stays usable and is the one taken.
    std::function<void(FakeDriver&)> arrange = [](FakeDriver&) {};  // spoils dev0; dev1 is good
    std::vector<std::string> opened = {"dev0", "dev1"};
    std::size_t closes = 0;
  };
  // A refused open leaves nothing to close; a failed identify closes dev0; an unreadable interface
  // skips index 0 without opening it.
  const Case cases[] = {
      {.name = "open refused", .arrange = [](FakeDriver& d) { d.Find("dev0")->refuseOpen = true; }},
      {.name = "identify fails",
       .arrange = [](FakeDriver& d) { d.Find("dev0")->identify = Reply::Failure(); },
       .closes = 1},
      {.name = "interface unreadable",
       .arrange = [](FakeDriver& d) { d.enumerationFaults.skipAt = {0}; },
       .opened = {"dev1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    driver.AddDevice("dev0", "First V4.5");
    driver.AddDevice("dev1", "Second V4.07");
    c.arrange(driver);
    device::DeviceLink link(driver, clock);

    ASSERT_TRUE(link.FindDevice());
    EXPECT_TRUE(driver.IsOpen("dev1"));
    EXPECT_EQ(driver.openedPaths, c.opened);
    EXPECT_EQ(driver.closedHandles.size(), c.closes);
    EXPECT_EQ(link.driverDescription, "Second V4.07");
    EXPECT_EQ(link.identity.driverMinor, 7);
    EXPECT_EQ(driver.Problems(), "");
  }
}

// A failed identify leaves the link's earlier description and minor as they were.
TEST_F(LinkTest, DeviceThatCannotIdentifyIsNotTaken) {
  driver.AddDevice("dev0", "Meter driver V4.5").identify = Reply::Failure();
  link.driverDescription = "earlier";
  link.identity.driverMinor = kUntouchedMinor;

  EXPECT_FALSE(link.FindDevice());
  EXPECT_FALSE(link.IsOpen());
  EXPECT_TRUE(driver.OpenHandles().empty());
  EXPECT_EQ(link.driverDescription, "earlier");
  EXPECT_EQ(link.identity.driverMinor, kUntouchedMinor);
}

// indexesAsked and ends count enumeration calls: an absent device or an immediate end still asks
// one index and ends the scan, while a failed start asks none and ends nothing.
TEST_F(LinkTest, NothingFoundWhenTheScanEndsOrCannotStart) {
  struct Case {
    const char* name = "";
    std::function<void(FakeDriver&)> arrange = [](FakeDriver&) {};
    std::size_t indexesAsked = 1;
    int ends = 1;
  };
  const Case cases[] = {
      {.name = "no device present",
       .arrange = [](FakeDriver& d) { d.Find("dev0")->present = false; }},
      {.name = "no more items at once",
       .arrange = [](FakeDriver& d) { d.enumerationFaults.noMoreFrom = 0; }},
      {.name = "no interface set",
       .arrange = [](FakeDriver& d) { d.enumerationFaults.beginFails = true; },
       .indexesAsked = 0,
       .ends = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    driver.AddDevice("dev0", "Meter driver V4.5");
    c.arrange(driver);
    device::DeviceLink link(driver, clock);

    EXPECT_FALSE(link.FindDevice());
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(driver.openedPaths.empty());
    EXPECT_EQ(driver.enumeratedIndexes.size(), c.indexesAsked);
    EXPECT_EQ(driver.endCount, c.ends);
  }
}

}  // namespace
