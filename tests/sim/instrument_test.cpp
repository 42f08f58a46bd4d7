/*
 * Drives a simulated instrument through the SimLinkTest fixture's link, driver, instrument and
 * virtual clock, and checks its replies, mode rules, timing, firmware uploads, injected faults and
 * plug events. Most tests send raw command bytes with Raw, which returns the reply bytes or
 * kFailed, or with Accepted. Time moves only through clock.Sleep and the simulated latencies, so
 * every duration checked is exact. Faults are added per instrument with a kind, the command bytes
 * they match, a target and a fourth number; the tests use 1 for one request and -1 for every
 * request until ClearFaults. Two tests build their own SimDriver with several instruments to check
 * enumeration order and each instrument's own faults and restart times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "device/reply.h"
#include "sim/firmware_image.h"
#include "sim_fixture.h"

using device::RESULT_OK;

TEST_F(SimLinkTest, IdentifiesWithTheDriverVersionAndReportsVersionsAndUid) {
  EXPECT_EQ(link.driverDescription, "Veltra measuring instrument driver V4.07");
  EXPECT_EQ(link.identity.driverMinor, 7);
  // The versions read asks for 4 bytes and gets all four.
  EXPECT_EQ(Raw({0x03, 0x02, 0x00, 0x00}, 4), (std::vector<std::uint8_t>{0x22, 0x01, 0x03, 0x00}));
  // The UID read asks for 12 bytes and gets the whole DEFAULT_UID.
  EXPECT_EQ(Raw({0x03, 0x03}, 12),
            std::vector<std::uint8_t>(sim::DEFAULT_UID.begin(), sim::DEFAULT_UID.end()));
  // Shrinking the configured reply size to 2 cuts the same versions reply down to its first two
  // bytes, 22 01.
  instrument.config().versionsReplySize = 2;
  EXPECT_EQ(Raw({0x03, 0x02, 0x00, 0x00}, 4), (std::vector<std::uint8_t>{0x22, 0x01}));
}

TEST_F(SimLinkTest, OpeningIsExclusiveUntilClosed) {
  std::string path;
  ASSERT_TRUE(driver.BeginEnumeration());
  ASSERT_EQ(driver.InterfacePath(0, path), platform::EnumResult::Found);
  EXPECT_EQ(driver.InterfacePath(1, path), platform::EnumResult::NoMoreItems);
  driver.EndEnumeration();
  // While the fixture's link still holds the only interface, a second open is refused with
  // kInvalidHandle; the path opens again only after link.Close.
  EXPECT_EQ(driver.Open(path), platform::kInvalidHandle);
  link.Close();
  const platform::DeviceHandle again = driver.Open(path);
  EXPECT_NE(again, platform::kInvalidHandle);
  driver.Close(again);
  // No handles remain once the link and the second open are both closed, so the driver counts each
  // handle it hands out until that handle is closed.
  EXPECT_EQ(driver.openHandles(), 0u);
}

TEST_F(SimLinkTest, ALatencyMakesEveryRequestThatMuchLongerOnTheCallersClock) {
  instrument.config().timing.requestLatencyMs = 7;
  std::uint64_t start = clock.NowMs();
  // With a 7 ms latency, one UID read moves the virtual clock forward by exactly 7 ms.
  EXPECT_EQ(Raw({0x03, 0x03}, 12).size(), 12u);
  EXPECT_EQ(clock.NowMs() - start, 7u);
  // Each status poll of a slow command takes it too: the request, then two polls 20 ms apart.
  EnterIctrlCommandMode();
  start = clock.NowMs();
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_READ_VERSION, 20, 60), 0x030102AAu);
  // 7 ms for the request plus two polls, each a 20 ms wait and a 7 ms latency, gives 7 + 2 * 27 =
  // 61 ms.
  EXPECT_EQ(clock.NowMs() - start, 7u + 2 * (20u + 7u));
}

TEST_F(SimLinkTest, InputsControllerVersionIsBusyFirstThenPolledWithTheVersion) {
  // Enter is taken only after a leave, and only once the controller has settled.
  EXPECT_FALSE(Accepted({0x07, 0x01}));
  ASSERT_TRUE(Accepted({0x07, 0x00}));
  EXPECT_FALSE(Accepted({0x07, 0x01}));
  EnterIctrlCommandMode();
  EXPECT_EQ(Raw({0x07, 0x02, 0x01, 0x00}, 1), std::vector<std::uint8_t>{0xA0});
  // Leaving is taken even while the controller is busy; entering again once it is done.
  EXPECT_TRUE(Accepted({0x07, 0x00}));
  // 40 ms lets the controller finish, so the enter below is taken again.
  clock.Sleep(40);
  ASSERT_TRUE(Accepted({0x07, 0x01}));
  const std::uint64_t start = clock.NowMs();
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_READ_VERSION, 20, 60), 0x030102AAu);
  EXPECT_EQ(clock.NowMs() - start, 40u);  // two polls: busy, then the version
}

TEST_F(SimLinkTest, SlowCommandsArePolledToOkWithinTheToolsLimits) {
  // A recalibrate polled every 20 ms with a 200 ms limit ends in RESULT_OK.
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_RECALIBRATE, 20, 200), RESULT_OK);
  // A fault that keeps it busy runs the tool's timeout out.
  instrument.AddFault({sim::FaultKind::StayBusy, {0x07, 0x03}, sim::FaultTarget::Commands, 1});
  // With StayBusy on this command for one request, polling reaches the 200 ms limit and returns a
  // result other than RESULT_OK.
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_RECALIBRATE, 20, 200), 0x010000A0u);
  // The next command is taken again.
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_RECALIBRATE, 20, 200), RESULT_OK);
}

TEST_F(SimLinkTest, CommandsOutOfTheirModeAreRefused) {
  struct Case {
    const char* name = "";
    std::vector<std::uint8_t> command;
  };
  const Case cases[] = {
      {.name = "pass-through outside a mode", .command = {0x07, 0x02, 0x01, 0x00}},
      {.name = "inputs upload outside command mode", .command = {0x07, 0x04, 0x10, 0x00}},
      {.name = "external command outside exchange", .command = {0x08, 0x02, 0x59, 0x3F}},
      {.name = "relay read outside exchange", .command = {0x08, 0x03}},
      {.name = "calibration outside exchange", .command = {0x08, 0x05, 0x01}},
      {.name = "exchange without its 02 00", .command = {0x08, 0x00, 0x50, 0xC3, 0x00, 0x00}},
      {.name = "exchange at rate 0", .command = {0x08, 0x00, 0x00, 0x00, 0x02, 0x00}},
      {.name = "upload of size 0", .command = {0x09, 0x00, 0x00, 0x00}},
      {.name = "unknown crossbar mode", .command = {0x06, 0x07}},
      {.name = "unknown device query", .command = {0x03, 0x09}},
      {.name = "unknown group", .command = {0x42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every refused command gets exactly one byte, REPLY_REFUSED, when one byte of room is
    // offered.
    EXPECT_EQ(Raw(c.command, 1), std::vector<std::uint8_t>{sim::REPLY_REFUSED});
  }
}

TEST_F(SimLinkTest, CrossbarPowerAndTheFastRateNeedingANewGeneralApplication) {
  for (auto command :
       {std::vector<std::uint8_t>{0x06, 0x01}, {0x06, 0x41}, {0x06, 0x00}, {0x06, 0x00, 0x01}}) {
    // All four crossbar forms, including the three-byte one, are accepted without any mode entered
    // first.
    EXPECT_TRUE(Accepted(command));
  }
  instrument.config().generalAppVersion = 0x0121;
  // At 0x0121 the general application is too old for this exchange rate, so the request is
  // refused; the slow rate below is still entered.
  EXPECT_FALSE(Accepted({0x08, 0x00, 0x50, 0xC3, 0x02, 0x00}));
  EnterExtExchange(device::EXT_RATE_SLOW);
  // Entering at the slow rate sets the instrument's rate to 9600.
  EXPECT_EQ(instrument.extRate(), 9600);
  // The mode end leaves the exchange mode.
  EXPECT_TRUE(Accepted({0x06, 0x00, 0x01}));
  // After the exchange is left, the relay read returns only REPLY_REFUSED, even with 17 bytes of
  // room.
  EXPECT_EQ(Raw({0x08, 0x03}, 17), std::vector<std::uint8_t>{sim::REPLY_REFUSED});
}

TEST_F(SimLinkTest, RelayedAnswersComeInFragmentsOfSixteenEndingWithLast) {
  EnterExtExchange();
  ASSERT_TRUE(Accepted({0x08, 0x02, sim::EXT_INFO}));
  clock.Sleep(10);
  const std::vector<std::uint8_t> first = Raw({0x08, 0x03}, 17);
  ASSERT_EQ(first.size(), 17u);
  // A fragment is 17 bytes: a status byte and 16 data bytes. The status here is REPLY_OK, not
  // REPLY_LAST, because the answer needs more than one fragment.
  EXPECT_EQ(first[0], device::REPLY_OK);

  std::uint8_t answer[64] = {};
  // QueryRelayed sends the command, gathers the fragments into answer and returns the number of
  // bytes gathered.
  const std::int32_t n = link.QueryRelayed(std::vector<std::uint8_t>{0x08, 0x02, sim::EXT_INFO},
                                           answer, sizeof answer);
  const std::string text = "Veltra ext. interface controller V2.11, 8 relays, crossbar 8x4";
  ASSERT_EQ(n, static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer), text.size()), text);
  // Unknown commands get NAK and the command byte.
  EXPECT_EQ(link.QueryRelayed(std::vector<std::uint8_t>{0x08, 0x02, 0x77}, answer, 4), 2);
  EXPECT_EQ(answer[0], sim::EXT_ANSWER_NAK);
  EXPECT_EQ(answer[1], 0x77);
}

TEST_F(SimLinkTest, StatusShowsPowerRelaysAndCountersAndClearsThemOn5A) {
  EnterExtExchange();
  std::uint8_t answer[32] = {};
  // Before the power is switched on, the status answer is a single byte.
  ASSERT_EQ(link.QueryRelayed(device::CMD_EXT_STATUS, answer, 32), 1);
  EXPECT_EQ(answer[0], sim::EXT_STATUS_POWER_OFF);

  ASSERT_TRUE(Accepted({0x06, 0x01}));
  ASSERT_EQ(link.QueryRelayed(std::vector<std::uint8_t>{0x08, 0x02, 0x53, 0x81}, answer, 4), 2);
  // The relay command's second byte, 0x81, becomes the relay state.
  EXPECT_EQ(instrument.relayState(), 0x81);
  // 2000 ms with the power on sets the line-fault count checked below.
  clock.Sleep(2000);
  ASSERT_EQ(link.QueryRelayed(device::CMD_EXT_STATUS_CLEAR, answer, 32), 7);
  EXPECT_EQ(answer[0], 0xA1);            // powered, relays on
  EXPECT_EQ(answer[1], 2);               // two relays loaded
  EXPECT_NEAR(answer[2], 144, 2);        // about 5.00 V
  // In integer division 2000 / 700 is 2.
  EXPECT_EQ(answer[3], 2000 / 700 + 0);  // line faults counted while powered
  EXPECT_GE(answer[4], 1);               // status queries
  ASSERT_EQ(link.QueryRelayed(device::CMD_EXT_STATUS, answer, 32), 7);
  // The plain status after the clearing query shows the counters reset: line faults 0, and status
  // queries 1, which counts only this query.
  EXPECT_EQ(answer[3], 0);  // cleared
  EXPECT_EQ(answer[4], 1);
}

TEST_F(SimLinkTest, CalibrationPollsAnswerOkWhileRunningThenTheDonePattern) {
  EnterExtExchange();
  // Before calibration starts, the poll returns only REPLY_LAST.
  EXPECT_EQ(Raw({0x08, 0x03, 0x02}, 4), std::vector<std::uint8_t>{device::REPLY_LAST});
  ASSERT_TRUE(Accepted({0x08, 0x05, 0x01}));
  int polls = 0;
  std::vector<std::uint8_t> reply;
  do {
    clock.Sleep(5);
    reply = Raw({0x08, 0x03, 0x02}, 4);
    ++polls;
  } while (reply == std::vector<std::uint8_t>{device::REPLY_OK} && polls < 10);
  EXPECT_EQ(reply, (std::vector<std::uint8_t>{0xAB, 0x55, 0xAA, 0x00}));
  EXPECT_LT(polls, 10);
  EXPECT_TRUE(Accepted({0x08, 0x05, 0x00}));
}

TEST_F(SimLinkTest, MonitoringDeliversEventWordsOfEveryTagThenNothing) {
  // With monitoring off, the event read returns two zero bytes.
  EXPECT_EQ(Raw({0x03, 0x07}, 32), (std::vector<std::uint8_t>{0x00, 0x00}));
  ASSERT_TRUE(Accepted({0x07, 0x05}));
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_MONITOR_START, 0, 0), RESULT_OK);
  std::set<std::string> tags;
  // 20 ticks of 50 ms, 1000 ms in all, must show every tag at least once.
  for (int tick = 0; tick < 20; ++tick) {
    clock.Sleep(50);
    const std::vector<std::uint8_t> r = Raw({0x03, 0x07}, 32);
    ASSERT_EQ(r.size() % 2, 0u);
    for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
      // Each word arrives low byte first.
      const std::uint16_t word = static_cast<std::uint16_t>(r[i] | (r[i + 1] << 8));
      ASSERT_NE(word, 0);
      // Bits 10 and 11 give the kind. The top bit takes precedence over the kind, and with kind 0,
      // bit 8 separates DI words from plain ones.
      const int kind = (word >> 10) & 3;
      if (word & 0x8000)
        tags.insert("ID");
      else if (kind != 0)
        tags.insert(kind == 1 ? "CR" : kind == 2 ? "NF" : "other");
      else
        tags.insert((word & 0x0100) ? "DI" : "plain");
    }
  }
  EXPECT_EQ(tags, (std::set<std::string>{"ID", "CR", "NF", "other", "DI", "plain"}));
  // Events pile up while nobody reads: one read hands over at most 16 words.
  clock.Sleep(2000);
  // 16 words of two bytes fill the 32-byte reply exactly.
  EXPECT_EQ(Raw({0x03, 0x07}, 32).size(), 32u);
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_MONITOR_STOP, 0, 0), RESULT_OK);
  clock.Sleep(200);
  // 200 ms after the stop, the read is back to the two zero bytes.
  EXPECT_EQ(Raw({0x03, 0x07}, 32), (std::vector<std::uint8_t>{0x00, 0x00}));
}

// The general application the way the tool burns it: start, data, image check, reboot.
TEST_F(SimLinkTest, GeneralAppUploadChecksRebootsAndComesBackWithTheNewVersion) {
  const std::vector<std::uint8_t> image = sim::BuildFirmwareImage(0x0123, 70000);
  // The start command carries the image size low byte first: 70000 is 0x011170, sent as 70 11 01.
  ASSERT_TRUE(Accepted({0x09, 0x70, 0x11, 0x01}));
  std::uint8_t reply[4] = {};
  std::uint32_t returned = 0;
  // WriteChunked sends the whole image and reads a one-byte reply; after the last piece that byte
  // is REPLY_BUSY.
  ASSERT_TRUE(link.WriteChunked(image, reply, 1, returned));
  ASSERT_EQ(returned, 1u);
  EXPECT_EQ(reply[0], device::REPLY_BUSY);
  int polls = 0;
  do {
    clock.Sleep(50);
    ASSERT_TRUE(link.Request(device::CMD_STATUS_POLL, reply, 4, returned));
    ++polls;
  } while (reply[0] == device::REPLY_BUSY && polls < 4);
  EXPECT_EQ(reply[0], device::REPLY_OK);
  EXPECT_EQ(polls, 3);

  // The link dropped with that answer; the instrument is back after its reboot time.
  EXPECT_FALSE(link.Request(device::CMD_READ_UID, reply, 4, returned));
  link.Close();
  clock.Sleep(300);
  // 300 ms after the drop the instrument is still away; by 400 ms it is found again.
  EXPECT_FALSE(link.FindDevice());
  clock.Sleep(100);
  ASSERT_TRUE(link.FindDevice());
  EXPECT_EQ(ReadGeneralAppVersion(), 0x0123);
}

TEST_F(SimLinkTest, ImagesWithoutFooterKeepTheVersionAndCorruptOnesFailTheCheck) {
  struct Case {
    const char* name = "";
    bool sealed = false;
    bool spoilt = false;
    std::uint8_t checkStatus = device::REPLY_OK;
    // The default versionAfter, 0x0122, is the version the fixture's instrument reports before any
    // upload.
    std::uint16_t versionAfter = 0x0122;
  };
  const Case cases[] = {
      {.name = "no footer"},
      {.name = "wrong check", .sealed = true, .spoilt = true, .checkStatus = sim::REPLY_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> image = sim::BuildFirmwareImage(0x0200, 600);
    // The no-footer case zeroes the byte eight from the end; the check still answers REPLY_OK and
    // the version stays at 0x0122.
    if (!c.sealed) image[image.size() - 8] = 0;
    // Flipping every bit of byte 10 in a sealed image makes the check answer REPLY_REFUSED.
    if (c.spoilt) image[10] ^= 0xFF;
    // 600 is 0x0258, sent as 58 02 00.
    ASSERT_TRUE(Accepted({0x09, 0x58, 0x02, 0x00}));
    std::uint8_t reply[4] = {};
    std::uint32_t returned = 0;
    ASSERT_TRUE(link.WriteChunked(image, reply, 1, returned));
    clock.Sleep(200);
    ASSERT_TRUE(link.Request(device::CMD_STATUS_POLL, reply, 4, returned));
    EXPECT_EQ(reply[0], c.checkStatus);
    link.Close();
    // 500 ms covers the restart before the device is searched for again.
    clock.Sleep(500);
    ASSERT_TRUE(link.FindDevice());
    EXPECT_EQ(ReadGeneralAppVersion(), c.versionAfter);
  }
}

TEST_F(SimLinkTest, InputsControllerUploadBurnsForAWhileThenReportsTheNewVersion) {
  const std::vector<std::uint8_t> image = sim::BuildFirmwareImage(0x0103, 4660);
  EnterIctrlCommandMode();
  // 4660 is 0x1234, sent as 34 12.
  ASSERT_TRUE(Accepted({0x07, 0x04, 0x34, 0x12}));
  std::uint8_t reply[4] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(link.WriteChunked(image, reply, 1, returned));
  EXPECT_EQ(reply[0], device::REPLY_BUSY);
  int polls = 0;
  // Polls every 50 ms, at most 100 times; the checks below want more than 10 polls, so the burn
  // takes longer than 500 ms.
  while (reply[0] == device::REPLY_BUSY && polls < 100) {
    clock.Sleep(50);
    ASSERT_TRUE(link.Request(device::CMD_STATUS_POLL, reply, 4, returned));
    ++polls;
  }
  EXPECT_EQ(reply[0], device::REPLY_OK);
  EXPECT_GT(polls, 10);
  EXPECT_LT(polls, 100);
  EXPECT_EQ(instrument.config().inputsCtrlVersion, 0x0103);
  (void)Accepted({0x07, 0x00});
  EnterIctrlCommandMode();
  // The version word changes from 0x030102AA to 0x030103AA, following the uploaded 0x0103.
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_READ_VERSION, 20, 60), 0x030103AAu);
}

TEST_F(SimLinkTest, FaultsHitTheirCommandsOnly) {
  struct Case {
    const char* name = "";
    sim::FaultKind kind = sim::FaultKind::Refuse;
    std::vector<std::uint8_t> expected;  // reply to 03 03, or kFailed
    std::uint64_t costMs = 0;
  };
  const std::vector<std::uint8_t> uid(sim::DEFAULT_UID.begin(), sim::DEFAULT_UID.end());
  const Case cases[] = {
      {.name = "refuse", .kind = sim::FaultKind::Refuse, .expected = {sim::REPLY_REFUSED}},
      {.name = "short", .kind = sim::FaultKind::Short, .expected = {uid.begin(), uid.end() - 1}},
      {.name = "silent", .kind = sim::FaultKind::Silent, .expected = kFailed, .costMs = 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each fault matches only 03 03, for one request.
    instrument.AddFault({c.kind, {0x03, 0x03}, sim::FaultTarget::Commands, 1});
    const std::uint64_t start = clock.NowMs();
    EXPECT_EQ(Raw({0x03, 0x03}, 12), c.expected);
    // Only the silent fault costs time: 5000 ms pass before the request gives up.
    EXPECT_EQ(clock.NowMs() - start, c.costMs);
    EXPECT_EQ(ReadGeneralAppVersion(), 0x0122);  // other commands are untouched
    EXPECT_EQ(Raw({0x03, 0x03}, 12), uid);       // the fault was for one request
  }
  // Garbage with an empty command and -1 hits both reads below and stays until ClearFaults; the
  // reply keeps its 12-byte length.
  instrument.AddFault({sim::FaultKind::Garbage, {}, sim::FaultTarget::Commands, -1});
  EXPECT_NE(Raw({0x03, 0x03}, 12), uid);
  EXPECT_EQ(Raw({0x03, 0x03}, 12).size(), 12u);
  instrument.ClearFaults();
  EXPECT_EQ(Raw({0x03, 0x03}, 12), uid);

  // A dropped link fails the request and every later one on the handle; a new open works.
  instrument.AddFault({sim::FaultKind::DropLink, {0x03, 0x02}, sim::FaultTarget::Commands, 1});
  // DropLink on 03 02 makes the version read fail with VERSION_NOT_READ, and the 03 03 after it
  // fails on the same handle.
  EXPECT_EQ(ReadGeneralAppVersion(), device::VERSION_NOT_READ);
  EXPECT_EQ(Raw({0x03, 0x03}, 12), kFailed);
  link.Close();
  // A new open gets a working handle, and the UID reads normally again.
  ASSERT_TRUE(link.FindDevice());
  EXPECT_EQ(Raw({0x03, 0x03}, 12), uid);

  instrument.AddFault({sim::FaultKind::Refuse, {}, sim::FaultTarget::Identify, 1});
  link.Close();
  // A refused identify for one request makes one FindDevice fail; the next one succeeds.
  EXPECT_FALSE(link.FindDevice());
  EXPECT_TRUE(link.FindDevice());
}

// Each way a request to the simulated instrument fails says why, and the reason of the request
// after it tells whether the handle survived.
TEST_F(SimLinkTest, AFailedRequestSaysWhy) {
  using enum platform::RequestFailure;
  struct Case {
    const char* name = "";
    std::optional<sim::FaultKind> fault = std::nullopt;  // on the read UID command, once
    bool unplug = false;
    std::uint32_t code = device::IOCTL_DEVICE_COMMAND;
    std::vector<std::uint8_t> input = {0x03, 0x03};
    bool ownHandle = true;  // false: a handle the driver never gave out
    platform::RequestFailure why = None;
    platform::RequestFailure next = None;  // of a version read after it
    std::uint64_t costMs = 0;
  };
  const Case cases[] = {
      {.name = "a reply that never comes",
       .fault = sim::FaultKind::Silent,
       .why = Timeout,
       .costMs = 5000},
      {.name = "the link dropped",
       .fault = sim::FaultKind::DropLink,
       .why = Closed,
       .next = Closed},
      {.name = "unplugged", .unplug = true, .why = Closed, .next = Closed},
      {.name = "a code the instrument does not know", .code = 0x0022FFFC, .why = Refused},
      {.name = "an empty command", .input = {}, .why = Refused},
      {.name = "a handle never given out", .ownHandle = false, .why = NotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.Close();
    instrument.Plug();
    // Each case starts from a fresh open of a plugged instrument, so an unplug or a drop from the
    // case before does not carry over.
    ASSERT_TRUE(link.FindDevice());
    if (c.fault) instrument.AddFault({*c.fault, {0x03, 0x03}, sim::FaultTarget::Commands, 1});
    if (c.unplug) instrument.Unplug();
    // Adding 7 to the link's handle gives a handle the driver never gave out.
    const platform::DeviceHandle handle = c.ownHandle ? link.deviceHandle : link.deviceHandle + 7;
    std::uint8_t reply[12] = {};
    std::uint32_t returned = 0;
    const std::uint64_t start = clock.NowMs();
    // Control is called on the driver directly, so LastFailure gives the reason for this one
    // request.
    EXPECT_FALSE(driver.Control(handle, c.code, c.input.data(),
                                static_cast<std::uint32_t>(c.input.size()), reply, 12, returned));
    EXPECT_EQ(platform::RequestFailureName(driver.LastFailure()),
              platform::RequestFailureName(c.why));
    EXPECT_EQ(clock.NowMs() - start, c.costMs);
    // The version read succeeds only when next is None; a Closed handle fails it as well.
    EXPECT_EQ(link.Request(device::CMD_READ_VERSIONS, reply, 4, returned), c.next == None);
    EXPECT_EQ(platform::RequestFailureName(link.failure()), platform::RequestFailureName(c.next));
  }
}

TEST_F(SimLinkTest, UnplugReplugNewUidAndNeverComingBack) {
  instrument.Unplug();
  std::uint8_t uid[12] = {};
  std::uint32_t returned = 0;
  // Once the instrument is unplugged, the open handle fails its requests, and FindDevice fails
  // until Plug.
  EXPECT_FALSE(link.Request(device::CMD_READ_UID, uid, 12, returned));
  link.Close();
  EXPECT_FALSE(link.FindDevice());
  instrument.Plug();
  // The new UID is set before the open, and the next read returns it.
  instrument.SetUid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_TRUE(link.FindDevice());
  EXPECT_EQ(Raw({0x03, 0x03}, 12),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  instrument.SetNeverReturn(true);
  instrument.Reboot();
  link.Close();
  clock.Sleep(10000);
  // With SetNeverReturn, a reboot keeps the instrument away even after 10 s; only Plug brings it
  // back.
  EXPECT_FALSE(link.FindDevice());
  instrument.Plug();
  EXPECT_TRUE(link.FindDevice());
}

TEST(SimDriver, EnumeratesOnlyPresentInstrumentsInOrder) {
  platform::VirtualClock clock;
  sim::SimDriver driver(clock);
  sim::InstrumentConfig old;
  old.name = "a";
  // The first instrument reports the older V3.99 description, so FindDevice opens it, rejects it
  // and moves on to the second.
  old.description = "Veltra measuring instrument driver V3.99";
  driver.Add(old);
  sim::InstrumentConfig current;
  current.name = "b";
  driver.Add(current);
  device::DeviceLink link(driver, clock);
  ASSERT_TRUE(link.FindDevice());
  EXPECT_EQ(link.driverDescription, "Veltra measuring instrument driver V4.07");
  EXPECT_EQ(driver.openHandles(), 1u);  // the old one was opened, rejected and closed
  link.Close();
  // With the first instrument unplugged, only sim/b remains in the enumeration.
  driver.instrument(0).Unplug();
  ASSERT_TRUE(driver.BeginEnumeration());
  std::string path;
  ASSERT_EQ(driver.InterfacePath(0, path), platform::EnumResult::Found);
  // The path is "sim/" followed by the config name.
  EXPECT_EQ(path, "sim/b");
  EXPECT_EQ(driver.InterfacePath(1, path), platform::EnumResult::NoMoreItems);
  driver.EndEnumeration();
}

// A host that left an image transfer unfinished hands the next one an instrument that takes
// commands again, whichever controller the image was for.
TEST_F(SimLinkTest, ANewOpenAbandonsAnUnfinishedImageTransfer) {
  struct Case {
    const char* name = "";
    bool inputsController = false;
  };
  const Case cases[] = {
      {.name = "general application"},
      {.name = "inputs controller", .inputsController = true},
  };
  const std::vector<std::uint8_t> uid(sim::DEFAULT_UID.begin(), sim::DEFAULT_UID.end());
  const std::vector<std::uint8_t> image = sim::BuildFirmwareImage(0x0200, 2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 2000 is 0x07D0, sent as D0 07 in both start forms.
    if (c.inputsController) {
      EnterIctrlCommandMode();
      ASSERT_TRUE(Accepted({0x07, 0x04, 0xD0, 0x07}));
    } else {
      ASSERT_TRUE(Accepted({0x09, 0xD0, 0x07, 0x00}));
    }
    std::uint8_t reply[1] = {};
    std::uint32_t returned = 0;
    // Only the first 512 bytes are sent and no reply is read, so the transfer is left unfinished.
    ASSERT_TRUE(link.WriteChunked(std::span(image).first(512), reply, 0, returned));
    // Within the same link the rest is still image data: 03 03 is taken as two more bytes.
    EXPECT_EQ(Raw({0x03, 0x03}, 1), std::vector<std::uint8_t>{device::REPLY_OK});
    link.Close();
    ASSERT_TRUE(link.FindDevice());
    EXPECT_EQ(Raw({0x03, 0x03}, 12), uid);
    // And a whole image goes through afterwards.
    ASSERT_TRUE(Accepted({0x09, 0xD0, 0x07, 0x00}));
    ASSERT_TRUE(link.WriteChunked(image, reply, 1, returned));
    EXPECT_EQ(reply[0], device::REPLY_BUSY);
    clock.Sleep(200);
    // The full upload answers REPLY_BUSY; 200 ms later the 03 04 read gives REPLY_OK.
    EXPECT_EQ(Raw({0x03, 0x04}, 4), std::vector<std::uint8_t>{device::REPLY_OK});
    link.Close();
    clock.Sleep(500);
    ASSERT_TRUE(link.FindDevice());
    EXPECT_EQ(ReadGeneralAppVersion(), 0x0200);
    // Restores the default version so the next case starts from the fixture's usual state.
    instrument.config().generalAppVersion = sim::DEFAULT_GENERAL_APP_VERSION;
  }
}

// A refusal needs its status byte: without room for it the request fails instead of passing
// for a success with nothing returned. Other answers without room still succeed.
TEST_F(SimLinkTest, ARefusalWithoutRoomForItsStatusFails) {
  struct Case {
    const char* name = "";
    std::vector<std::uint8_t> command = {};
    // The default capacity of 0 leaves no room for any reply byte.
    std::uint32_t capacity = 0;
    bool refuseFault = false;
    std::vector<std::uint8_t> expected = {};
  };
  const Case cases[] = {
      {.name = "refused, no room", .command = {0x42}, .expected = kFailed},
      {.name = "refused, room", .command = {0x42}, .capacity = 1, .expected = {sim::REPLY_REFUSED}},
      {.name = "refused by a fault, no room",
       .command = {0x06, 0x01},
       .refuseFault = true,
       .expected = kFailed},
      {.name = "accepted, no room", .command = {0x06, 0x01}},
      // The UID starts with the refusal byte here: a raw read is no refusal.
      {.name = "raw read, no room", .command = {0x03, 0x03}},
  };
  // The UID's first byte is set to the refusal byte, so the raw-read case shows that a reply
  // starting with that byte is not taken for a refusal.
  instrument.config().uid[0] = sim::REPLY_REFUSED;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refuseFault)
      instrument.AddFault({sim::FaultKind::Refuse, c.command, sim::FaultTarget::Commands, 1});
    EXPECT_EQ(Raw(c.command, c.capacity), c.expected);
  }
  // A refused image piece ends the transfer at its first piece.
  ASSERT_TRUE(Accepted({0x09, 0x00, 0x04, 0x00}));
  instrument.AddFault({sim::FaultKind::Refuse, {}, sim::FaultTarget::Commands, 1});
  std::uint8_t reply[1] = {};
  std::uint32_t returned = 0;
  // The refusal fault with an empty command hits the first image piece, so WriteChunked returns
  // false.
  EXPECT_FALSE(link.WriteChunked(sim::BuildFirmwareImage(0x0200, 1024), reply, 1, returned));
}

// Three instruments set apart as a test of several instruments needs them: the first refuses
// every open, the second fails every burn, the third is slow to restart.
TEST(SimDriver, InstrumentsSetApartByTheirOwnFaultsAndTimes) {
  platform::VirtualClock clock;
  sim::SimDriver driver(clock);
  for (std::uint8_t i = 0; i < 3; ++i) {
    sim::InstrumentConfig config;
    config.name = "sim" + std::to_string(i);
    // Each instrument's last UID byte is raised by its index, so a UID read shows which one was
    // found.
    config.uid[11] = static_cast<std::uint8_t>(config.uid[11] + i);
    driver.Add(config);
  }
  driver.instrument(0).AddFault({.kind = sim::FaultKind::Refuse, .target = sim::FaultTarget::Open});
  driver.instrument(1).AddFault({.kind = sim::FaultKind::Refuse, .target = sim::FaultTarget::Burn});
  driver.instrument(2).config().timing.rebootMs = 5000;

  // The scan passes over the instrument that refuses its open and takes the next.
  device::DeviceLink link(driver, clock);
  // A direct open of sim0 is refused by its Open fault.
  EXPECT_EQ(driver.Open("sim/sim0"), platform::kInvalidHandle);
  ASSERT_TRUE(link.FindDevice());
  std::uint8_t reply[12] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(link.Request(device::CMD_READ_UID, reply, 12, returned));
  // The default last byte plus 1 identifies sim1 as the instrument found.
  EXPECT_EQ(reply[11], sim::DEFAULT_UID[11] + 1);

  // Both controllers' images fail on the second, which keeps its versions and stays present.
  const std::vector<std::uint8_t> image = sim::BuildFirmwareImage(0x0200, 1000);
  const std::vector<std::vector<std::uint8_t>> starts = {{0x09, 0xE8, 0x03, 0x00},
                                                         {0x07, 0x04, 0xE8, 0x03}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start[0] == 0x09 ? "general application" : "inputs controller");
    (void)link.RequestAccepted(device::CMD_ICTRL_LEAVE);
    clock.Sleep(20);
    ASSERT_TRUE(link.RequestAccepted(device::CMD_ICTRL_ENTER));
    ASSERT_TRUE(link.RequestAccepted(start));
    ASSERT_TRUE(link.WriteChunked(image, reply, 1, returned));
    EXPECT_EQ(reply[0], device::REPLY_BUSY);
    // Polls every 50 ms for up to 2000 ms; the low byte of the result is the refusal caused by the
    // Burn fault.
    EXPECT_EQ(link.ExecuteCommand(device::CMD_STATUS_POLL, 50, 2000) & 0xFF, sim::REPLY_REFUSED);
  }
  EXPECT_EQ(driver.instrument(1).config().generalAppVersion, sim::DEFAULT_GENERAL_APP_VERSION);
  EXPECT_EQ(driver.instrument(1).config().inputsCtrlVersion, sim::DEFAULT_INPUTS_CTRL_VERSION);
  // The failed burns leave sim1's versions unchanged and the instrument present.
  EXPECT_TRUE(driver.instrument(1).IsPresent());

  // The third takes its time to restart, the second its usual time.
  driver.instrument(1).Reboot();
  driver.instrument(2).Reboot();
  clock.Sleep(1000);
  EXPECT_TRUE(driver.instrument(1).IsPresent());
  // After 1000 ms sim1 is back but sim2, with a rebootMs of 5000, is not; after 5000 ms in total
  // it is.
  EXPECT_FALSE(driver.instrument(2).IsPresent());
  clock.Sleep(4000);
  EXPECT_TRUE(driver.instrument(2).IsPresent());
}
