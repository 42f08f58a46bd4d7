// Why a request failed, on its way through a trace: the recorder writes it, the reader reads it
// back, the replayer answers with it, and `trace show` and the live view print it. A trace
// written before reasons were recorded still reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/trace_view.h"
#include "cli/watched_driver.h"
#include "device/protocol.h"
#include "platform/trace/recorder.h"
#include "platform/trace/replayer.h"
#include "platform/trace/trace_reader.h"
#include "testing/fake/fake_driver.h"

namespace trace_test {
namespace {

using platform::RequestFailure;
using testing::fake::FakeDriver;

// Every reason a backend can give; Unknown stands for a backend that does not say.
constexpr RequestFailure kReasons[] = {
    RequestFailure::NotOpen, RequestFailure::Closed,  RequestFailure::Timeout,
    RequestFailure::Refused, RequestFailure::TooLong, RequestFailure::BadReply,
    RequestFailure::System,  RequestFailure::Unknown,
};

// An instrument whose ICTRL enter fails once for each reason in turn.
void Script(FakeDriver& driver) {
  driver.AddDevice("dev0", "Meter driver V4.05");
  for (const RequestFailure why : kReasons) driver.Expect("07 01").Fail(why);
}

// Asks for the ICTRL enter once for each reason, on a driver whose first open gives handle 100.
std::vector<RequestFailure> AskEach(platform::Driver& driver) {
  std::vector<RequestFailure> reasons;
  const platform::DeviceHandle handle = driver.Open("dev0");
  for (std::size_t i = 0; i < std::size(kReasons); ++i) {
    std::uint8_t reply = 0;
    std::uint32_t returned = 0;
    EXPECT_FALSE(driver.Control(handle, device::IOCTL_DEVICE_COMMAND,
                                device::CMD_ICTRL_ENTER.data(), 2, &reply, 1, returned));
    reasons.push_back(driver.LastFailure());
  }
  driver.Close(handle);
  return reasons;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(FailureReasons, AreRecordedReadReplayedAndShown) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("veltra-failure-reasons-" + std::to_string(::getpid()) + ".jsonl");
  platform::VirtualClock clock;
  FakeDriver driver(clock);
  Script(driver);
  {
    platform::trace::Recorder recorder(driver, clock);
    ASSERT_TRUE(recorder.Start(path.string(), {.program = "test", .version = "1"}));
    // The recorder passes the reason on to whoever drives through it.
    EXPECT_EQ(AskEach(recorder),
              std::vector<RequestFailure>(std::begin(kReasons), std::end(kReasons)));
  }
  EXPECT_EQ(driver.Problems(), "");

  // One line a request, its reason last; a reason the backend does not know is left out.
  const std::string text = ReadText(path);
  std::filesystem::remove(path);
  for (const RequestFailure why : kReasons) {
    SCOPED_TRACE(platform::RequestFailureName(why));
    const std::string ending =
        why == RequestFailure::Unknown
            ? std::string(R"("ok":false})")
            : R"("ok":false,"why":")" + std::string(platform::RequestFailureName(why)) + "\"}";
    EXPECT_NE(text.find(R"("in":"07 01","cap":1,)" + ending + "\n"), std::string::npos) << text;
  }

  platform::trace::Trace trace;
  std::string error;
  ASSERT_TRUE(platform::trace::ParseTrace(text, trace, error)) << error;
  ASSERT_EQ(trace.events.size(), std::size(kReasons) + 2);
  for (std::size_t i = 0; i < std::size(kReasons); ++i) {
    EXPECT_EQ(trace.events[i + 1].why, kReasons[i]) << i;
  }

  // The replay fails each request for its recorded reason.
  platform::trace::Replayer replayer(trace);
  EXPECT_EQ(AskEach(replayer),
            std::vector<RequestFailure>(std::begin(kReasons), std::end(kReasons)));
  EXPECT_TRUE(replayer.Complete()) << replayer.Outcome();

  // trace show, and the live view of `veltra burn -v` alike.
  const std::string shown = cli::DecodeTrace(trace);
  const std::string expected =
      "       0 ms  open dev0 -> handle 100\n"
      "       0 ms  ICTRL enter -> failed (not-open)\n"
      "       0 ms  ICTRL enter -> failed (closed)\n"
      "       0 ms  ICTRL enter -> failed (timeout)\n"
      "       0 ms  ICTRL enter -> failed (refused)\n"
      "       0 ms  ICTRL enter -> failed (too-long)\n"
      "       0 ms  ICTRL enter -> failed (bad-reply)\n"
      "       0 ms  ICTRL enter -> failed (system)\n"
      "       0 ms  ICTRL enter -> failed\n"
      "       0 ms  close handle 100\n";
  EXPECT_EQ(shown, "Trace of test 1, 10 calls of the driver port\n" + expected);
  FakeDriver watchedFake(clock);
  Script(watchedFake);
  std::string live;
  {
    cli::WatchedDriver watched(watchedFake, clock, [&](std::string_view line) { live += line; });
    EXPECT_EQ(AskEach(watched),
              std::vector<RequestFailure>(std::begin(kReasons), std::end(kReasons)));
  }
  EXPECT_EQ(live, expected);
}

TEST(FailureReasons, ATraceFromBeforeReasonsReadsAsFailedForAnUnknownReason) {
  constexpr const char* kOld =
      R"({"ev":"trace","format":1,"program":"p","version":"1"}
{"ev":"open","t":0,"path":"dev0","ok":true,"h":100}
{"ev":"ctl","t":60,"h":100,"code":"0x220018","in":"03 04","cap":4,"ok":false,"d":5000}
)";
  platform::trace::Trace trace;
  std::string error;
  ASSERT_TRUE(platform::trace::ParseTrace(kOld, trace, error)) << error;
  ASSERT_EQ(trace.events.size(), 2u);
  EXPECT_EQ(trace.events[1].why, RequestFailure::Unknown);
  EXPECT_EQ(trace.events[1].durationMs, 5000u);
  EXPECT_NE(cli::DecodeTrace(trace).find("      60 ms  status poll -> failed\n"),
            std::string::npos);

  platform::trace::Replayer replayer(trace);
  ASSERT_EQ(replayer.Open("dev0"), 100);
  std::uint8_t reply[4] = {};
  std::uint32_t returned = 0;
  EXPECT_FALSE(replayer.Control(100, device::IOCTL_DEVICE_COMMAND, device::CMD_STATUS_POLL.data(),
                                2, reply, 4, returned));
  EXPECT_EQ(replayer.LastFailure(), RequestFailure::Unknown);
}

}  // namespace
}  // namespace trace_test
