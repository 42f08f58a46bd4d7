// The poll loops wait before each request, never after it: a request's time on the virtual clock
// shows which, where the list of sleeps alone would look the same either way.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/identity.h"
#include "device/protocol.h"
#include "tests/device/link_fixture.h"

namespace {

using device_test::LinkTest;
using testing::fake::Reply;

constexpr std::array<std::uint8_t, 2> kCommand{0x07, 0x03};

// The time of every command request (identify excluded), from the first one on.
std::vector<std::uint64_t> CommandTimes(const testing::fake::FakeDriver& driver) {
  std::vector<std::uint64_t> times;
  for (const testing::fake::Request& request : driver.Commands()) {
    times.push_back(request.atMs - driver.Commands().front().atMs);
  }
  return times;
}

TEST_F(LinkTest, ExecuteCommandWaitsTheIntervalBeforeEachPoll) {
  struct Case {
    const char* name = "";
    std::int32_t intervalMs = 20;
    std::int32_t timeoutMs = 60;
    std::vector<Reply> polls;
    std::vector<std::uint64_t> times;  // of the command and each poll
  };
  const Reply busy = Reply::Answer("A0");
  const Case cases[] = {
      {.name = "busy, busy, ok",
       .polls = {busy, busy, Reply::Answer("AA")},
       .times = {0, 20, 40, 60}},
      {.name = "busy throughout",
       .intervalMs = 50,
       .timeoutMs = 100,
       .polls = {busy, busy},
       .times = {0, 50, 100}},
      {.name = "a failed poll still waited", .polls = {Reply::Failure()}, .times = {0, 20}},
      {.name = "no interval polls at once",
       .intervalMs = 0,
       .timeoutMs = 2,
       .polls = {busy, busy},
       .times = {0, 0, 0}},
  };
  OpenDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.requests.clear();
    driver.Expect(kCommand).Answer("A0");
    for (const Reply& poll : c.polls) driver.Expect(device::CMD_STATUS_POLL).reply = poll;

    static_cast<void>(link.ExecuteCommand(kCommand, c.intervalMs, c.timeoutMs));

    EXPECT_EQ(CommandTimes(driver), c.times);
    EXPECT_EQ(driver.Problems(), "");
  }
}

TEST_F(LinkTest, QueryRelayedWaitsBeforeEachRelayRead) {
  OpenDevice();
  driver.Expect(kCommand).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("AA");
  driver.Expect(device::CMD_RELAY_READ).Answer("AA 01 02");
  driver.Expect(device::CMD_RELAY_READ).Answer("AA");
  driver.Expect(device::CMD_RELAY_READ).Answer("AB 03");
  std::array<std::uint8_t, 4> buffer{};

  EXPECT_EQ(link.QueryRelayed(kCommand, buffer.data(), 4), 3);

  // The command, its poll 20 ms later, then a read 10 ms after each request.
  EXPECT_EQ(CommandTimes(driver), (std::vector<std::uint64_t>{0, 20, 30, 40, 50}));
}

TEST_F(LinkTest, InputsControllerVersionIsAskedAfterTheLeaveSettledAndPolledAfterItsInterval) {
  OpenDevice();
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  driver.Expect(device::CMD_ICTRL_ENTER).Answer("AA");
  driver.Expect(device::CMD_ICTRL_READ_VERSION).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("AA 03 01");
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  std::uint16_t version = 0;

  EXPECT_TRUE(device::ReadInputsCtrlVersion(link, version));

  EXPECT_EQ(version, 0x0103);
  // Leave, 20 ms, enter and the version command, then a poll 20 ms after each, then leave.
  EXPECT_EQ(CommandTimes(driver), (std::vector<std::uint64_t>{0, 20, 20, 40, 60, 60}));
}

// A driver that looks at the caller's reply buffer as a request arrives.
class BufferInspectingDriver : public testing::fake::FakeDriver {
 public:
  using FakeDriver::FakeDriver;

  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    const bool versions = code == device::IOCTL_DEVICE_COMMAND &&
                          std::equal(input, input + inputLength, device::CMD_READ_VERSIONS.begin(),
                                     device::CMD_READ_VERSIONS.end());
    if (code == device::IOCTL_DEVICE_IDENTIFY || versions) {
      zeroedBefore.push_back(std::all_of(output, output + outputCapacity,
                                         [](std::uint8_t byte) { return byte == 0; }));
    }
    return FakeDriver::Control(handle, code, input, inputLength, output, outputCapacity, returned);
  }

  std::vector<bool> zeroedBefore;
};

// The identify reply's text ends at the first zero byte in the buffer. A driver that returns the
// text without its terminator relies on the rest of the buffer being zero.
TEST(IdentifyBuffer, IsZeroedBeforeEachRequest) {
  platform::VirtualClock clock;
  BufferInspectingDriver driver(clock);
  driver.AddDevice("long", "Meter driver V4.05 with a long name that fills the buffer");
  std::vector<std::uint8_t> unterminated{0x00};
  for (char c : std::string("Meter V4.1")) unterminated.push_back(static_cast<std::uint8_t>(c));
  driver.AddDeviceWithReply("short", Reply::Answer(unterminated));
  device::DeviceLink link(driver, clock);

  // The second identify runs in the stack frame the first one filled.
  ASSERT_EQ(link.Open("long"), device::OpenResult::Opened);
  ASSERT_EQ(link.Open("short"), device::OpenResult::Opened);

  EXPECT_EQ(link.driverDescription, "Meter V4.1");
  EXPECT_EQ(link.identity.driverMinor, 10);
  EXPECT_EQ(driver.zeroedBefore, (std::vector<bool>{true, true}));
}

// The versions reply buffer is zeroed too: what the instrument did not send reads as zero.
TEST(VersionsBuffer, IsZeroedBeforeTheRequest) {
  platform::VirtualClock clock;
  BufferInspectingDriver driver(clock);
  driver.AddDevice("dev0", "Meter driver V4.05");
  driver.Expect(device::CMD_READ_VERSIONS).Capacity(4).Answer("23 01 03 00");
  driver.Expect(device::CMD_READ_UID).Capacity(12).Fail();
  device::DeviceLink link(driver, clock);
  ASSERT_EQ(link.Open("dev0"), device::OpenResult::Opened);

  EXPECT_FALSE(device::ReadIdentity(link, link.identity));

  EXPECT_EQ(driver.zeroedBefore, (std::vector<bool>{true, true}));
  EXPECT_EQ(driver.Problems(), "");
}

// A driver version beyond what a double holds is no version, and is not taken for a very new
// driver; an exponent within range reads as the conversion reads it.
TEST_F(LinkTest, DriverVersionsOutOfRangeAreRefused) {
  struct Case {
    const char* name = "";
    const char* description = "";
    device::OpenResult result = device::OpenResult::OldDriver;
  };
  const Case cases[] = {
      {.name = "overflows", .description = "Meter driver V1e999"},
      {.name = "overflows negative", .description = "Meter driver V-1e999"},
      {.name = "exponent in range",
       .description = "Meter driver V1e2",
       .result = device::OpenResult::Opened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::fake::FakeDriver local(clock);
    local.AddDevice("dev0", c.description);
    device::DeviceLink fresh(local, clock);
    EXPECT_EQ(fresh.Open("dev0"), c.result);
    EXPECT_EQ(fresh.IsOpen(), c.result == device::OpenResult::Opened);
  }
}

}  // namespace
