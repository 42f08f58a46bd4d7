/*
 * Tests the command channel of DeviceLink against the scripted fake driver and the recording
 * virtual clock: bare requests and their failure reasons, ExecuteCommand's busy polling and the
 * number it packs from the last reply, WriteChunked's splitting of data into pieces, and
 * QueryRelayed's collecting of relayed fragments. The table tests script the exact requests they
 * expect with driver.Expect, clear the recorded requests and sleeps between cases where they count
 * them, and check that the script was used up with no problem. As the case names show, a reply
 * starting AA is ok, A0 busy and AB a last fragment.
 */
#include <array>
#include <numeric>
#include <optional>

#include "device/protocol.h"
#include "tests/device/link_fixture.h"

namespace {

using device_test::LinkTest;
using testing::fake::Bytes;
using testing::fake::Hex;
using testing::fake::Reply;

// Any two-byte command will do; the tests look only at how the link treats its replies.
constexpr std::array<std::uint8_t, 2> kCommand{0x07, 0x03};

// ---- Bare requests ------------------------------------------------------------------------

TEST_F(LinkTest, RequestAcceptedWantsOneOkByteAlone) {
  struct Case {
    const char* name;
    Reply reply;
    bool accepted;
  };
  // Only a reply whose first byte is AA is accepted, even with more bytes than the one asked for;
  // last-fragment and busy bytes count as refusals, as do an empty reply and a failed request.
  const Case cases[] = {
      {"ok", Reply::Answer("AA"), true},
      {"ok, more offered than asked", Reply::Answer("AA 01"), true},
      {"last fragment", Reply::Answer("AB"), false},
      {"busy", Reply::Answer("A0"), false},
      {"nothing returned", Reply::Answer({}), false},
      {"failed", Reply::Failure(), false},
  };
  OpenDevice();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Capacity(1) also checks that the link offers exactly one byte for the answer.
    driver.Expect(kCommand).Capacity(1).reply = c.reply;
    EXPECT_EQ(link.RequestAccepted(kCommand), c.accepted);
  }
}

TEST_F(LinkTest, NoRequestReachesTheDriverWithoutAnOpenDevice) {
  // returned starts at 5 to show that the failed request resets it to 0.
  std::uint32_t returned = 5;
  std::uint8_t reply = 0;
  EXPECT_FALSE(link.Request(kCommand, &reply, 1, returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(link.RequestAccepted(kCommand));
  EXPECT_EQ(link.ExecuteCommand(kCommand, 20, 60), 0u);
  EXPECT_EQ(link.QueryRelayed(kCommand, &reply, 1), -1);
  // Each call gives up before the driver sees any request.
  EXPECT_TRUE(driver.requests.empty());
}

// The link keeps why its last request failed: the port's reason, or its own when no device is
// open. A request that went through clears it, whatever its reply says.
TEST_F(LinkTest, AFailedRequestKeepsItsReason) {
  using enum platform::RequestFailure;
  std::uint8_t reply = 0;
  std::uint32_t returned = 0;
  EXPECT_FALSE(link.Request(kCommand, &reply, 1, returned));
  EXPECT_EQ(link.failure(), NotOpen);

  OpenDevice();
  // The three scripted answers are used in order by the three calls below, one each.
  driver.Expect(kCommand).Fail(Timeout);
  driver.Expect(kCommand).Answer("EE");
  driver.Expect(kCommand).Fail(Closed);
  EXPECT_FALSE(link.Request(kCommand, &reply, 1, returned));
  EXPECT_EQ(link.failure(), Timeout);
  EXPECT_FALSE(link.RequestAccepted(kCommand));  // refused by its status byte, not failed
  EXPECT_EQ(link.failure(), None);
  // A failure of ExecuteCommand's first request makes the packed result 0 and records the port's
  // reason.
  EXPECT_EQ(link.ExecuteCommand(kCommand, 20, 60), 0u);
  EXPECT_EQ(link.failure(), Closed);

  // The identify request of an open, too.
  driver.AddDeviceWithReply("dev1", Reply::Failure(Refused));
  // Open makes the identify request itself, so its failure reason is kept like any other.
  EXPECT_EQ(link.Open("dev1"), device::OpenResult::Unidentified);
  EXPECT_EQ(link.failure(), Refused);
}

// ---- ExecuteCommand -----------------------------------------------------------------------

TEST_F(LinkTest, ExecuteCommandPollsWhileBusyAndPacksTheLastReply) {
  // result packs the last reply: the status byte in bits 0-7, the next two bytes in bits 8-23 with
  // the first as the low byte, and the count of bytes returned in bits 24-31; "AA 34 12" gives
  // 0x031234AA.
  struct Case {
    const char* name;
    std::int32_t intervalMs;
    std::int32_t timeoutMs;
    Reply first;
    std::vector<Reply> polls;  // exactly the polls expected, in order
    std::uint32_t result;
  };
  const Reply busy = Reply::Answer("A0");
  const Reply ok = Reply::Answer("AA");
  // With interval 20, timeouts of 60 and of 50 both allow three polls, and a timeout of 0 or below
  // allows none; a failed poll keeps the first reply's busy status with a count of 0 (0x000000A0);
  // a busy reply of one or four bytes keeps polling, a two-byte one ends it.
  const Case cases[] = {
      {"ok at once", 20, 60, ok, {}, 0x010000AA},
      {"refused at once", 20, 60, Reply::Answer("55"), {}, 0x01000055},
      {"first request fails", 20, 60, Reply::Failure(), {}, 0},
      {"first request returns nothing", 20, 60, Reply::Answer({}), {}, 0},
      {"busy, busy, ok", 20, 60, busy, {busy, busy, ok}, 0x010000AA},
      {"busy throughout", 20, 60, busy, {busy, busy, busy}, 0x010000A0},
      {"timeout not a multiple of the interval", 20, 50, busy, {busy, busy, busy}, 0x010000A0},
      {"timeout 0", 20, 0, busy, {}, 0x010000A0},
      {"negative timeout", 20, -5, busy, {}, 0x010000A0},
      {"busy with data stops", 20, 60, busy, {Reply::Answer("A0 01")}, 0x020001A0},
      {"ok with two data bytes", 20, 60, busy, {Reply::Answer("AA 34 12")}, 0x031234AA},
      {"fourth byte not reported", 20, 60, busy, {Reply::Answer("AA 34 12 56")}, 0x041234AA},
      {"four-byte busy goes on", 20, 40, busy, {Reply::Answer("A0 00 00 00"), busy}, 0x010000A0},
      {"failed poll", 20, 60, busy, {Reply::Failure()}, 0x000000A0},
      {"empty poll", 20, 60, busy, {Reply::Answer({})}, 0x000000A0},
      {"no interval: one poll per ms of timeout", 0, 3, busy, {busy, busy, busy}, 0x010000A0},
      {"negative interval", -20, 2, busy, {busy, busy}, 0x010000A0},
      {"no interval, ok at the second poll", 0, 3, busy, {busy, ok}, 0x010000AA},
  };
  OpenDevice();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives across cases, so requests and sleeps are cleared to count only this
    // case's.
    driver.requests.clear();
    clock.sleeps.clear();
    driver.Expect(kCommand).Capacity(1).reply = c.first;
    // Each poll offers four bytes for its answer.
    for (const auto& poll : c.polls)
      driver.Expect(device::CMD_STATUS_POLL).Capacity(4).reply = poll;

    EXPECT_EQ(link.ExecuteCommand(kCommand, c.intervalMs, c.timeoutMs), c.result);
    // The first request plus exactly the scripted polls: an extra poll would be unexpected, a
    // missing one left over.
    EXPECT_EQ(driver.requests.size(), 1 + c.polls.size());
    // One sleep of the interval (none below 0) before each poll.
    const std::uint32_t sleep = c.intervalMs > 0 ? static_cast<std::uint32_t>(c.intervalMs) : 0;
    EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>(c.polls.size(), sleep));
    // Empty means no request was unexpected and none scripted was left unmade.
    EXPECT_EQ(driver.Problems(), "");
  }
}

// With no interval the poll count is bounded by the timeout: 1000 ms gives exactly 1000 polls,
// though every reply stays busy.
TEST_F(LinkTest, ExecuteCommandWithoutIntervalEndsEvenOnALongTimeout) {
  OpenDevice();
  driver.Expect(kCommand).Answer("A0");
  // Answers every further 03 04 request with busy, without limit.
  driver.Always("03 04", "A0");
  EXPECT_EQ(link.ExecuteCommand(kCommand, 0, 1000), 0x010000A0u);
  EXPECT_EQ(driver.CountCommands("03 04"), 1000);
}

// ---- WriteChunked -------------------------------------------------------------------------

TEST_F(LinkTest, WriteChunkedSendsConsecutivePiecesAndAsksTheReplyOnlyOnTheLast) {
  // Pieces are at most 512 bytes; only the last offers one byte for the reply, the others offer
  // none and get no answer, and nothing sleeps between pieces; 1025 bytes go out as 512, 512 and
  // 1.
  struct Case {
    const char* name;
    std::size_t length;
    std::vector<std::size_t> pieces;
    std::optional<std::size_t> failingPiece;
    bool result;
    std::uint32_t returnedCount;
    const char* reply;
  };
  // No data sends nothing and still succeeds, leaving reply and count as they were; a failed piece
  // stops the sending (the third piece of "middle piece fails" is never scripted), sets the count
  // to 0 and leaves the reply byte alone.
  const Case cases[] = {
      {"1025 bytes", 1025, {512, 512, 1}, std::nullopt, true, 1, "AA"},
      {"exactly one piece", 512, {512}, std::nullopt, true, 1, "AA"},
      {"two full pieces", 1024, {512, 512}, std::nullopt, true, 1, "AA"},
      {"one byte", 1, {1}, std::nullopt, true, 1, "AA"},
      {"nothing to send", 0, {}, std::nullopt, true, 77, "5A"},
      {"middle piece fails", 1025, {512, 512}, 1, false, 0, "5A"},
      {"last piece fails", 1025, {512, 512, 1}, 2, false, 0, "5A"},
  };
  OpenDevice();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> data(c.length);
    // The i * 7 + 3 pattern, wrapping at 256, makes a piece sent from the wrong offset show up as
    // a mismatch.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::size_t offset = 0;
    for (std::size_t p = 0; p < c.pieces.size(); ++p) {
      // A piece is last when it ends at the data's length; only then is a one-byte answer
      // scripted.
      const bool last = offset + c.pieces[p] == c.length;
      const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset);
      auto& piece = driver
                        .Expect(std::vector<std::uint8_t>(
                            begin, begin + static_cast<std::ptrdiff_t>(c.pieces[p])))
                        .Capacity(last ? 1 : 0)
                        .Answer(last ? "AA" : "");
      // A nullopt failingPiece equals no index, so no piece fails.
      if (c.failingPiece == p) piece.Fail();
      offset += c.pieces[p];
    }
    // Sentinels that show whether the link wrote the reply byte and the count.
    std::uint8_t reply = 0x5A;
    std::uint32_t returnedCount = 77;

    EXPECT_EQ(link.WriteChunked(data, &reply, 1, returnedCount), c.result);
    EXPECT_EQ(returnedCount, c.returnedCount);
    EXPECT_EQ(Hex(std::span(&reply, 1)), c.reply);
    EXPECT_EQ(driver.Problems(), "");
  }
  EXPECT_TRUE(clock.sleeps.empty());
}

// ---- QueryRelayed -------------------------------------------------------------------------

// The 16 payload bytes 10 11 ... 1F and the 4 bytes 20 21 22 23.
const char* const kSixteen = "AA 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F";

// Each relay read offers 17 bytes, a status and up to 16 payload bytes, and follows a 10 ms sleep;
// AB ends the answer after its payload, AA goes on. The result counts every payload byte received,
// even beyond capacity ("more than fits" returns 20 and stores 16), and any failed or empty read
// makes it -1.
TEST_F(LinkTest, QueryRelayedCollectsTheFragments) {
  struct Case {
    const char* name;
    std::vector<Reply> reads;  // exactly the relay reads expected, in order
    std::uint32_t capacity;
    std::int32_t result;
    const char* stored;  // the buffer's first `capacity` bytes afterwards (EE: untouched)
  };
  const Reply emptyOk = Reply::Answer("AA");
  const Reply failed = Reply::Failure();
  // Three empty AA reads in a row end the answer with 0, and after payload two empty ones end it;
  // a status other than AA or AB, such as 55 or A1, ends it too; bytes stored before a failure
  // stay.
  const Case cases[] = {
      {"one last fragment", {Reply::Answer("AB 01 02 03 04 05")}, 8, 5, "01 02 03 04 05 EE EE EE"},
      {"more than fits",
       {Reply::Answer(kSixteen), Reply::Answer("AB 20 21 22 23")},
       16,
       20,
       "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"},
      {"fragments join", {Reply::Answer("AA 01 02"), Reply::Answer("AB 03")}, 4, 3, "01 02 03 EE"},
      {"three empty oks", {emptyOk, emptyOk, emptyOk}, 4, 0, "EE EE EE EE"},
      {"two more tries after payload", {Reply::Answer("AA 01"), emptyOk, emptyOk}, 2, 1, "01 EE"},
      {"last alone", {Reply::Answer("AB")}, 2, 0, "EE EE"},
      {"first status refused", {Reply::Answer("55 01 02")}, 2, 0, "EE EE"},
      {"busy status ends too", {Reply::Answer("AA 01"), Reply::Answer("A1 02")}, 2, 1, "01 EE"},
      {"failed reads", {failed, failed, failed}, 2, -1, "EE EE"},
      {"empty read", {Reply::Answer({}), emptyOk, emptyOk}, 2, -1, "EE EE"},
      {"last alone after a failure", {failed, Reply::Answer("AB")}, 2, -1, "EE EE"},
      {"payload, then failures", {Reply::Answer("AA 01"), failed, failed}, 2, -1, "01 EE"},
      {"zero capacity", {Reply::Answer("AB 01 02")}, 0, 2, ""},
  };
  OpenDevice();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.sleeps.clear();
    driver.requests.clear();
    driver.Expect(kCommand).Capacity(1).Answer("AA");
    for (const auto& read : c.reads)
      driver.Expect(device::CMD_RELAY_READ).Capacity(17).reply = read;
    // EE marks the bytes the link leaves untouched.
    std::vector<std::uint8_t> buffer(c.capacity, 0xEE);

    EXPECT_EQ(link.QueryRelayed(kCommand, buffer.data(), c.capacity), c.result);
    EXPECT_EQ(Hex(buffer), c.stored);
    EXPECT_EQ(driver.requests.size(), 1 + c.reads.size());
    // One 10 ms sleep before each relay read, and none for the command, which is accepted at once.
    EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>(c.reads.size(), 10));
    EXPECT_EQ(driver.Problems(), "");
  }
}

// A read failing midway makes the result -1, but the link keeps reading until the AB fragment;
// payload from reads after the failure is not stored, and the guard bytes show nothing is written
// outside the caller's four bytes.
TEST_F(LinkTest, AFailedFragmentFailsTheAnswerButTheRelayIsDrained) {
  OpenDevice();
  driver.Expect(kCommand).Answer("AA");
  driver.Expect(device::CMD_RELAY_READ).Answer("AA 01 02");
  driver.Expect(device::CMD_RELAY_READ).Fail();
  driver.Expect(device::CMD_RELAY_READ).Answer("AA 03 04 05");
  driver.Expect(device::CMD_RELAY_READ).Answer("AB 06 07");
  // Guard bytes on both sides of the caller's four bytes.
  std::array<std::uint8_t, 8> memory;
  memory.fill(0xEE);

  EXPECT_EQ(link.QueryRelayed(kCommand, memory.data() + 2, 4), -1);
  EXPECT_EQ(Hex(memory), "EE EE 01 02 EE EE EE EE");
  EXPECT_EQ(driver.Problems(), "");
}

// The command goes through the same busy polling as ExecuteCommand, 20 ms apart; only a final AA
// with no data leads to relay reads, and every other ending gives -1 without reading.
TEST_F(LinkTest, QueryRelayedNeedsTheCommandAcceptedWithoutData) {
  struct Case {
    const char* name;
    Reply first;
    std::vector<Reply> polls;
    std::int32_t result;
  };
  const Case cases[] = {
      {"refused", Reply::Answer("55"), {}, -1},
      {"failed", Reply::Failure(), {}, -1},
      {"completed with data", Reply::Answer("A0"), {Reply::Answer("AA 01")}, -1},
      {"busy, then ok alone", Reply::Answer("A0"), {Reply::Answer("AA")}, 3},
  };
  OpenDevice();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.sleeps.clear();
    driver.Expect(kCommand).Capacity(1).reply = c.first;
    for (const auto& poll : c.polls) driver.Expect(device::CMD_STATUS_POLL).reply = poll;
    // The relay read is scripted only where one is expected, so a read in the other cases would be
    // unexpected.
    if (c.result >= 0) driver.Expect(device::CMD_RELAY_READ).Answer("AB 01 02 03");
    std::array<std::uint8_t, 4> buffer{};

    EXPECT_EQ(link.QueryRelayed(kCommand, buffer.data(), 4), c.result);
    EXPECT_EQ(driver.Problems(), "");
  }
  EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{20, 10}));  // the last case's poll and read
}

// A command busy on every poll is given up after 50 polls of 20 ms, when the virtual clock stands
// at 1000 ms; no relay read follows.
TEST_F(LinkTest, QueryRelayedGivesUpOnACommandStillBusyAfterOneSecond) {
  OpenDevice();
  driver.Expect(kCommand).Answer("A0");
  driver.Always("03 04", "A0");
  std::array<std::uint8_t, 4> buffer{};

  EXPECT_EQ(link.QueryRelayed(kCommand, buffer.data(), 4), -1);
  EXPECT_EQ(driver.CountCommands("03 04"), 50);
  EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>(50, 20));
  EXPECT_EQ(clock.NowMs(), 1000u);
}

}  // namespace
