/*
 * Checks the scripted fake driver through its public calls: each test builds its own driver, adds
 * named devices, opens handles, scripts expected requests or standing answers, sends them through
 * Control, then reads back the driver's records (command log, request list, problem text, last
 * failure, enumerated indexes). Send wraps a single command request and returns the reply cut to
 * the returned count, or nullopt on failure. Order matters: script entries are matched in the
 * order they were added, and fault numbers count requests from zero.
 */
#include <gtest/gtest.h>

#include "testing/fake/fake_driver.h"

namespace {

using platform::EnumResult;
using platform::kInvalidHandle;
using testing::fake::FakeDriver;

// Sends one command request with the given input and capacity; returns the reply bytes, or
// nullopt when the request failed.
std::optional<std::vector<std::uint8_t>> Send(FakeDriver& driver, platform::DeviceHandle handle,
                                              std::vector<std::uint8_t> input,
                                              std::uint32_t capacity) {
  // Prefilled with 0xEE so that any byte counted in returned but never written by the driver
  // stands out in the reply.
  std::vector<std::uint8_t> output(capacity, 0xEE);
  // Starts at 99 so the failure check proves the driver itself set returned to 0.
  std::uint32_t returned = 99;
  const bool ok =
      driver.Control(handle, device::IOCTL_DEVICE_COMMAND, input.data(),
                     static_cast<std::uint32_t>(input.size()), output.data(), capacity, returned);
  if (!ok) {
    EXPECT_EQ(returned, 0u);
    return std::nullopt;
  }
  // Only the returned count is kept: a one-byte answer in a capacity of 4 gives a one-byte reply.
  output.resize(returned);
  return output;
}

TEST(FakeDriver, AnswersTheScriptInOrderAndReportsWhatWentAgainstIt) {
  FakeDriver driver;
  driver.AddDevice("dev0", "Meter V4.05");
  const auto handle = driver.Open("dev0");
  ASSERT_NE(handle, kInvalidHandle);

  // Entries are consumed in the order added. Each is matched against the input bytes; the second
  // is also matched against the capacity of 4.
  driver.Expect({0x07, 0x01}).Answer({0xAA});
  driver.Expect("03 04").Capacity(4).Answer("AA 34 12 99 77");  // cut to the capacity
  driver.Expect("08 03").Fail();
  driver.Expect("07 00");

  EXPECT_EQ(Send(driver, handle, {0x07, 0x01}, 1), (std::vector<std::uint8_t>{0xAA}));
  EXPECT_EQ(Send(driver, handle, {0x03, 0x04}, 4),
            (std::vector<std::uint8_t>{0xAA, 0x34, 0x12, 0x99}));
  EXPECT_EQ(Send(driver, handle, {0x08, 0x03}, 17), std::nullopt);
  // The next entry waiting is 07 00, so 07 02 fails and is reported as unexpected. The 07 00 entry
  // is left unmade, which produces the second problem line.
  EXPECT_EQ(Send(driver, handle, {0x07, 0x02}, 1), std::nullopt);  // not the expected 07 00

  // Every command request is logged, whether it was answered, failed by the script or unexpected.
  EXPECT_EQ(driver.CommandLog(), (std::vector<std::string>{"07 01", "03 04", "08 03", "07 02"}));
  EXPECT_EQ(driver.Problems(),
            "unexpected request: code 0x220018, capacity 1: 07 02; expected code 0x220018, "
            "any capacity: 07 00\n"
            "expected request never made: code 0x220018, any capacity: 07 00\n");
}

TEST(FakeDriver, StandingAnswersServeRepeatedCommandsAndTheScriptComesFirst) {
  FakeDriver driver;
  driver.AddDevice("dev0", "x");
  const auto handle = driver.Open("dev0");
  // The standing answer serves 03 04 whenever no script entry is waiting. The scripted AA is used
  // first, then A0 for every later 03 04.
  driver.Always("03 04", "A0");
  driver.Expect("03 04").Answer("AA");
  std::vector<std::string> seen;
  driver.onUnexpected = [&](const std::string& line) { seen.push_back(line); };

  EXPECT_EQ(Send(driver, handle, {0x03, 0x04}, 4), (std::vector<std::uint8_t>{0xAA}));
  EXPECT_EQ(Send(driver, handle, {0x03, 0x04}, 4), (std::vector<std::uint8_t>{0xA0}));
  EXPECT_EQ(Send(driver, handle, {0x03, 0x04}, 4), (std::vector<std::uint8_t>{0xA0}));
  // Scripted and standing answers are counted alike: one AA and two A0.
  EXPECT_EQ(driver.CountCommands("03 04"), 3);
  EXPECT_EQ(driver.Problems(), "");
  EXPECT_TRUE(seen.empty());

  // Requests are numbered from zero in the order made. Three are already done, so request 3 fails
  // and request 4 is answered with 0 bytes.
  driver.FailRequest(3);
  driver.ShortenRequest(4, 0);
  EXPECT_EQ(Send(driver, handle, {0x03, 0x04}, 4), std::nullopt);
  EXPECT_EQ(Send(driver, handle, {0x03, 0x04}, 4), (std::vector<std::uint8_t>{}));
  // Nothing in the script or the standing answers matches 05, so it fails and goes to
  // onUnexpected; it is the one line seen holds.
  EXPECT_EQ(Send(driver, handle, {0x05}, 4), std::nullopt);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(FakeDriver, KeepsOutputBytesPastTheReturnedCount) {
  FakeDriver driver;
  driver.AddDevice("dev0", "x");
  const auto handle = driver.Open("dev0");
  driver.Expect("03 04").Answer("AA");
  std::uint8_t output[4] = {0xA0, 0x11, 0x22, 0x33};
  std::uint32_t returned = 0;
  const std::uint8_t poll[] = {0x03, 0x04};
  ASSERT_TRUE(driver.Control(handle, device::IOCTL_DEVICE_COMMAND, poll, 2, output, 4, returned));
  // Only the one answer byte is written; the three bytes after it keep their old values.
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(testing::fake::Hex(output), "AA 11 22 33");
}

TEST(FakeDriver, DevicesOpenExclusivelyAndIdentifyAsScripted) {
  FakeDriver driver;
  driver.AddDevice("dev0", "Meter V4.05");
  driver.AddDevice("dev1", "x").refuseOpen = true;
  driver.AddDeviceWithReply("dev2", testing::fake::Reply::Failure());

  const auto first = driver.Open("dev0");
  EXPECT_NE(first, kInvalidHandle);
  EXPECT_EQ(driver.Open("dev0"), kInvalidHandle);  // no sharing
  EXPECT_EQ(driver.Open("dev1"), kInvalidHandle);
  EXPECT_EQ(driver.Open("nowhere"), kInvalidHandle);

  std::uint8_t output[256] = {};
  std::uint32_t returned = 0;
  // 13 bytes come back: one leading byte, then the 11 characters of "Meter V4.05" and their
  // terminating zero, which is read from output + 1.
  ASSERT_TRUE(driver.Control(first, device::IOCTL_DEVICE_IDENTIFY, device::IDENTIFY_INPUT.data(), 4,
                             output, 256, returned));
  EXPECT_EQ(returned, 13u);
  EXPECT_STREQ(reinterpret_cast<const char*>(output + 1), "Meter V4.05");

  const auto third = driver.Open("dev2");
  EXPECT_FALSE(driver.Control(third, device::IOCTL_DEVICE_IDENTIFY, device::IDENTIFY_INPUT.data(),
                              4, output, 256, returned));
  driver.Close(first);
  driver.Close(third);
  EXPECT_TRUE(driver.OpenHandles().empty());
  // The request list holds both identifies, though the command log is empty. The opens and closes
  // above add no requests.
  EXPECT_TRUE(driver.CommandLog().empty());  // identify requests are not commands
  EXPECT_EQ(driver.requests.size(), 2u);
  EXPECT_EQ(driver.Problems(), "");

  // A second close of the same handle is reported as a problem.
  driver.Close(first);
  EXPECT_EQ(driver.Problems(), "close of a handle that is not open\n");
}

TEST(FakeDriver, AFailedRequestSaysWhyAsScripted) {
  using enum platform::RequestFailure;
  FakeDriver driver;
  driver.AddDevice("dev0", "x");
  driver.AddDevice("dev1", "x");
  const auto handle = driver.Open("dev0");
  const auto unplugged = driver.Open("dev1");
  // dev1 stays open but is marked unplugged, so requests on it fail as Closed.
  driver.Find("dev1")->present = false;
  driver.Expect("07 01").Fail();
  driver.Expect("07 02").Fail(Timeout);
  driver.Expect("07 03").Answer("AA");
  // Request 3 is the fourth one sent, 07 04; this fault overrides its scripted answer.
  driver.FailRequest(3, Closed);
  driver.Expect("07 04").Answer("AA");  // answered, but the fault of request 3 fails it
  struct Case {
    const char* name = "";
    platform::DeviceHandle handle = 0;
    std::vector<std::uint8_t> input = {};
    platform::RequestFailure why = None;
  };
  const Case cases[] = {
      {.name = "a scripted failure", .handle = handle, .input = {0x07, 0x01}, .why = Refused},
      {.name = "a failure for a reason", .handle = handle, .input = {0x07, 0x02}, .why = Timeout},
      {.name = "an answer", .handle = handle, .input = {0x07, 0x03}, .why = None},
      {.name = "a fault by number", .handle = handle, .input = {0x07, 0x04}, .why = Closed},
      {.name = "an unplugged device", .handle = unplugged, .input = {0x07, 0x05}, .why = Closed},
      {.name = "a handle not open", .handle = 7, .input = {0x07, 0x05}, .why = NotOpen},
      {.name = "a request the script has no answer for",
       .handle = handle,
       .input = {0x07, 0x06},
       .why = Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reply comes back exactly when the expected reason is None. LastFailure and the newest
    // request entry must both carry that reason.
    EXPECT_EQ(Send(driver, c.handle, c.input, 1).has_value(), c.why == None);
    EXPECT_EQ(platform::RequestFailureName(driver.LastFailure()),
              platform::RequestFailureName(c.why));
    EXPECT_EQ(driver.requests.back().why, c.why);
  }
}

TEST(FakeDriver, EnumerationFaults) {
  FakeDriver driver;
  for (int i = 0; i < 4; ++i) driver.AddDevice("dev" + std::to_string(i), "x");
  driver.Find("dev1")->present = false;
  // Index 1 reports Skip and index 2 reports NoMoreItems, whatever devices exist.
  driver.enumerationFaults.skipAt = {1};
  driver.enumerationFaults.noMoreFrom = 2;

  ASSERT_TRUE(driver.BeginEnumeration());
  std::string path;
  EXPECT_EQ(driver.InterfacePath(0, path), EnumResult::Found);
  EXPECT_EQ(path, "dev0");
  EXPECT_EQ(driver.InterfacePath(1, path), EnumResult::Skip);
  EXPECT_EQ(driver.InterfacePath(2, path), EnumResult::NoMoreItems);
  // With the faults gone, indexes count present devices only: 0 is dev0, 1 is dev2, 2 is dev3, and
  // 3 is past the end.
  driver.enumerationFaults = {};
  EXPECT_EQ(driver.InterfacePath(1, path), EnumResult::Found);
  EXPECT_EQ(path, "dev2");  // dev1 is unplugged
  EXPECT_EQ(driver.InterfacePath(3, path), EnumResult::NoMoreItems);
  driver.EndEnumeration();

  driver.enumerationFaults.beginFails = true;
  EXPECT_FALSE(driver.BeginEnumeration());
  // Every index asked for is kept in order, faulted or not; the failed BeginEnumeration adds none.
  EXPECT_EQ(driver.enumeratedIndexes, (std::vector<std::uint32_t>{0, 1, 2, 1, 3}));
}

}  // namespace
