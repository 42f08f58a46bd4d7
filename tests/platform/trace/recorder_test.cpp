// The recorder: what it writes for each call of the driver port, that the calls pass through
// unchanged, and that a trace it cannot write is reported once while the tool goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "platform/trace/recorder.h"
#include "platform/trace/trace_reader.h"
#include "testing/fake/fake_driver.h"

namespace trace_test {
namespace {

using platform::trace::Recorder;
using testing::fake::FakeDriver;
using testing::fake::Reply;

// The program and version the recorder writes into the trace's first line; the expected text shows
// them as "program":"recorder test","version":"9.99".
const platform::trace::TraceOrigin kOrigin{.program = "recorder test", .version = "9.99"};

// Reads the whole file in binary mode, so the bytes compared are exactly those the recorder wrote.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test gets a fake driver that turns any unplanned request into a test failure, a recorder
// over it, and a list of the problems the recorder reports.
class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    // The process id and the test's name keep the two tests, and runs side by side, from writing
    // into one file.
    path = std::filesystem::temp_directory_path() /
           ("veltra-recorder-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl");
    driver.onUnexpected = [](const std::string& line) { ADD_FAILURE() << line; };
    recorder.onProblem = [this](const std::string& text) { problems.push_back(text); };
  }
  // The file is removed even when an assertion ends the test early.
  ~RecorderTest() override { std::filesystem::remove(path); }

  // The order of the members matters: the clock is built before the driver and the recorder that
  // are given it, and the driver before the recorder that wraps it.
  platform::VirtualClock clock;
  FakeDriver driver{clock};
  Recorder recorder{driver, clock};
  std::filesystem::path path;
  std::vector<std::string> problems;
};

TEST_F(RecorderTest, EveryCallIsWrittenWithWhatItAnswered) {
  // A path with a quote, a backslash and a byte of a code page, as Windows paths may have.
  const std::string oddPath = "\\\\?\\dev\"\xE9";
  driver.AddDevice("dev0", "Meter driver V4.05");
  // The odd path is listed but refuses to open, so its open line has "ok":false and no "h".
  driver.AddDevice(oddPath, "Meter driver V4.05").refuseOpen = true;
  // Index 1 answers Skip; with two devices listed, index 2 answers NoMoreItems and writes
  // "r":"none".
  driver.enumerationFaults.skipAt = {1};
  driver.Expect("03 02 00 00").Capacity(4).Answer("22 01 03 00");
  // The status poll hangs until the driver gives up.
  driver.Respond([this](const testing::fake::Request& request) -> std::optional<Reply> {
    // Only the status poll is taken here; any other request gets nullopt and is left to the other
    // answers set up.
    if (request.input != std::vector<std::uint8_t>{0x03, 0x04}) return std::nullopt;
    // The time spent inside the request is what the recorder writes as "d":5000, and it moves the
    // close and the UID read to t 20 + 5000 = 5020.
    clock.Advance(5000);
    return Reply::Failure(platform::RequestFailure::Timeout);
  });
  driver.Always("03 03", "45 23 01 00 03 56 53 49 4D 30 30 31");

  ASSERT_TRUE(recorder.Start(path.string(), kOrigin));
  // The clock stands at 7, so the enumeration and both opens all carry "t":7.
  clock.Advance(7);
  std::string found;
  ASSERT_TRUE(recorder.BeginEnumeration());
  EXPECT_EQ(recorder.InterfacePath(0, found), platform::EnumResult::Found);
  EXPECT_EQ(found, "dev0");
  EXPECT_EQ(recorder.InterfacePath(1, found), platform::EnumResult::Skip);
  EXPECT_EQ(recorder.InterfacePath(2, found), platform::EnumResult::NoMoreItems);
  recorder.EndEnumeration();
  EXPECT_EQ(recorder.Open(oddPath), platform::kInvalidHandle);
  const platform::DeviceHandle handle = recorder.Open("dev0");
  // The fake gives 100 to the first open that succeeds; the refused open did not use up a handle.
  ASSERT_EQ(handle, 100);

  std::array<std::uint8_t, 4> versions{};
  std::uint32_t returned = 0;
  ASSERT_TRUE(recorder.Control(handle, device::IOCTL_DEVICE_COMMAND,
                               device::CMD_READ_VERSIONS.data(), 4, versions.data(), 4, returned));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(versions, (std::array<std::uint8_t, 4>{0x22, 0x01, 0x03, 0x00}));
  // 7 + 13 = 20, the time written on the status poll's line.
  clock.Advance(13);
  EXPECT_FALSE(recorder.Control(handle, device::IOCTL_DEVICE_COMMAND,
                                device::CMD_STATUS_POLL.data(), 2, versions.data(), 4, returned));
  // One buffer for the command and its reply: the trace keeps the command as it was sent.
  std::array<std::uint8_t, 12> uid{0x03, 0x03};
  // The driver overwrites uid with its reply, so the recorder must keep the 2 input bytes before
  // the call: the line shows "in":"03 03" while uid[0] is 0x45 afterwards.
  ASSERT_TRUE(recorder.Control(handle, device::IOCTL_DEVICE_COMMAND, uid.data(), 2, uid.data(), 12,
                               returned));
  EXPECT_EQ(uid[0], 0x45);
  recorder.Close(handle);

  // A close writes out what was waiting, so the trace is complete without Finish.
  EXPECT_EQ(ReadText(path),
            R"({"ev":"trace","format":1,"program":"recorder test","version":"9.99"}
{"ev":"begin","t":7,"ok":true}
{"ev":"path","t":7,"i":0,"r":"found","path":"dev0"}
{"ev":"path","t":7,"i":1,"r":"skip"}
{"ev":"path","t":7,"i":2,"r":"none"}
{"ev":"end","t":7}
{"ev":"open","t":7,"path":"\\\\?\\dev\"\u00e9","ok":false}
{"ev":"open","t":7,"path":"dev0","ok":true,"h":100}
{"ev":"ctl","t":7,"h":100,"code":"0x220018","in":"03 02 00 00","cap":4,"ok":true,"n":4,"out":"22 01 03 00"}
{"ev":"ctl","t":20,"h":100,"code":"0x220018","in":"03 04","cap":4,"ok":false,"why":"timeout","d":5000}
{"ev":"ctl","t":5020,"h":100,"code":"0x220018","in":"03 03","cap":12,"ok":true,"n":12,"out":"45 23 01 00 03 56 53 49 4D 30 30 31"}
{"ev":"close","t":5020,"h":100}
)");
  // Finish after the close must report no problem, and the file must still read back whole.
  recorder.Finish();
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(driver.Problems(), "");

  // The reader gives back every call as it was made, the odd path byte for byte.
  platform::trace::Trace trace;
  std::string error;
  ASSERT_TRUE(platform::trace::ReadTraceFile(path.string(), trace, error)) << error;
  EXPECT_EQ(trace.origin.program, "recorder test");
  // The first line is the origin, not an event, so 12 lines give 11 events: begin, three paths,
  // end, two opens, three controls and a close; index 5 is the refused open and 8 the status poll.
  ASSERT_EQ(trace.events.size(), 11u);
  EXPECT_EQ(trace.events[5].path, oddPath);
  EXPECT_EQ(trace.events[8].durationMs, 5000u);
  EXPECT_EQ(trace.events[8].why, platform::RequestFailure::Timeout);
  EXPECT_EQ(trace.events[9].input, (std::vector<std::uint8_t>{0x03, 0x03}));
  EXPECT_EQ(trace.events[9].returned, 12u);
}

TEST_F(RecorderTest, ATraceThatCannotBeWrittenIsReportedOnceAndTheCallsGoOn) {
  struct Case {
    const char* name = "";
    std::string path = "";
    const char* problem = "";
  };
  // A missing folder fails when the file is created, while /dev/full opens and fails only on the
  // first write, so both steps of starting are covered.
  const Case cases[] = {
      {.name = "no such folder",
       .path = "/nonexistent-veltra-folder/trace.jsonl",
       .problem = "Cannot create the trace file \"/nonexistent-veltra-folder/trace.jsonl\": No "
                  "such file or directory. The tool goes on without a trace."},
      {.name = "a full disk",
       .path = "/dev/full",
       .problem = "Cannot write the trace file \"/dev/full\": No space left on device. The tool "
                  "goes on without a trace."},
  };
  driver.AddDevice("dev0", "Meter driver V4.05");
  driver.Always("07 01", "AA");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's recorder is used for both cases, so the problems of the first case are dropped
    // first.
    problems.clear();
    EXPECT_FALSE(recorder.Start(c.path, kOrigin));
    EXPECT_FALSE(recorder.recording());
    // Without a trace the calls still reach the driver and give its answers unchanged.
    const platform::DeviceHandle handle = recorder.Open("dev0");
    std::uint8_t reply = 0;
    std::uint32_t returned = 0;
    EXPECT_TRUE(recorder.Control(handle, device::IOCTL_DEVICE_COMMAND,
                                 device::CMD_ICTRL_ENTER.data(), 2, &reply, 1, returned));
    EXPECT_EQ(reply, 0xAA);
    recorder.Close(handle);
    // Finish must not report a second problem: the list holds the one message given at Start.
    recorder.Finish();
    EXPECT_EQ(problems, std::vector<std::string>{c.problem});
  }
  EXPECT_EQ(driver.Problems(), "");
}

}  // namespace
}  // namespace trace_test
