// The reader and the replayer on small traces written by hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "platform/trace/replayer.h"
#include "platform/trace/trace_reader.h"

namespace trace_test {
namespace {

using platform::trace::Replayer;
using platform::trace::Trace;
using platform::trace::TraceReader;

// A file of the test's own in the temporary folder, removed at the end of its scope.
class TextFile {
 public:
  // The process id and a counter taken up once per file keep the names apart, within one run and
  // across runs side by side.
  explicit TextFile(const std::string& text)
      : path_(std::filesystem::temp_directory_path() /
              ("veltra-trace-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is whole before any reader opens it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TextFile() { std::filesystem::remove(path_); }
  // Copying is deleted, so only one object ever removes the file.
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  [[nodiscard]] std::string path() const { return path_.string(); }

 private:
  // One counter for every TextFile in the process; being inline, it needs no definition elsewhere.
  static inline int count_ = 0;
  std::filesystem::path path_;
};

// A line of `length` bytes that is the end of a scan, padded with blanks.
std::string PaddedLine(std::size_t length) {
  // An end event of 18 characters; a length of 20 gives it two blanks. Callers ask for far more
  // than 18, so the event is never cut short.
  std::string line = R"({"ev":"end","t":0})";
  line.resize(length, ' ');
  return line;
}

TEST(TraceReader, AMalformedTraceNamesTheLineAndTheFault) {
  // A valid first line, so that each later case has its fault on a known line.
  constexpr const char* kHeader = R"({"ev":"trace","format":1,"program":"p","version":"1"})"
                                  "\n";
  struct Case {
    const char* name = "";
    std::string text = "";
    const char* error = "";
  };
  const Case cases[] = {
      {.name = "empty", .error = "the trace is empty"},
      {.name = "no first line",
       .text = R"({"ev":"begin","t":0,"ok":true})",
       .error = "line 1: the trace's first line is missing"},
      {.name = "a newer format",
       .text = R"({"ev":"trace","format":2,"program":"p","version":"1"})",
       .error = "line 1: trace format 2, this reader knows 1"},
      {.name = "not JSON",
       .text = std::string(kHeader) + "\n{\"ev\":\"begin\",",
       .error = "line 3: not a JSON object"},
      {.name = "an unknown event",
       .text = std::string(kHeader) + R"({"ev":"reset","t":0})",
       .error = "line 2: \"ev\" names no event of the driver port"},
      {.name = "no time",
       .text = std::string(kHeader) + R"({"ev":"end"})",
       .error = "line 2: \"t\" is missing"},
      {.name = "a negative capacity",
       .text = std::string(kHeader) +
               R"({"ev":"ctl","t":0,"h":1,"code":"0x220018","in":"03 04","cap":-4,"ok":false})",
       .error = "line 2: \"cap\" is not a count in range"},
      {.name = "bytes that are not hex",
       .text = std::string(kHeader) +
               R"({"ev":"ctl","t":0,"h":1,"code":"0x220018","in":"03 0G","cap":4,"ok":false})",
       .error = "line 2: \"in\" is not hex bytes"},
      {.name = "a code without its prefix",
       .text = std::string(kHeader) +
               R"({"ev":"ctl","t":0,"h":1,"code":"220018","in":"03 04","cap":4,"ok":false})",
       .error = "line 2: \"code\" is not a hex number 0x..."},
      {.name = "more reply bytes than returned",
       .text = std::string(kHeader) + R"({"ev":"ctl","t":0,"h":1,"code":"0x220018","in":"03 04",)"
                                      R"("cap":4,"ok":true,"n":1,"out":"AA 00"})",
       .error = "line 2: \"out\" holds more bytes than were returned or asked for"},
      {.name = "a reason no request fails for",
       .text = std::string(kHeader) + R"({"ev":"ctl","t":0,"h":1,"code":"0x220018","in":"03 04",)"
                                      R"("cap":4,"ok":false,"why":"lost"})",
       .error = "line 2: \"why\" names no reason a request fails for"},
      {.name = "a reason for a request that went well",
       .text = std::string(kHeader) + R"({"ev":"ctl","t":0,"h":1,"code":"0x220018","in":"03 04",)"
                                      R"("cap":4,"ok":true,"why":"timeout","n":0,"out":""})",
       .error = "line 2: \"why\" is given for a request that went well"},
      {.name = "an open without its handle",
       .text = std::string(kHeader) + R"({"ev":"open","t":0,"path":"dev0","ok":true})",
       .error = "line 2: \"h\" is missing"},
      {.name = "a line longer than a trace line may be",
       .text = std::string(kHeader) + PaddedLine(platform::trace::MAX_TRACE_LINE_BYTES + 1) + "\n" +
               R"({"ev":"end","t":0})",
       .error = "line 2: longer than 1 MiB (1048576 bytes), the most a trace line may hold"},
      {.name = "a first line longer than a trace line may be, without a line end",
       .text = std::string(platform::trace::MAX_TRACE_LINE_BYTES + 1, '{'),
       .error = "line 1: longer than 1 MiB (1048576 bytes), the most a trace line may hold"},
  };
  // The text in memory and the same text in a file, read in pieces, give the same error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    std::string error;
    // ParseTrace takes the whole text at once, while ReadTraceFile reads the file in pieces; a
    // fault at a line's end or past a piece's edge must give the same words in both.
    EXPECT_FALSE(platform::trace::ParseTrace(c.text, trace, error));
    EXPECT_EQ(error, c.error);
    // A new file for each case, removed at the end of the iteration.
    const TextFile file(c.text);
    EXPECT_FALSE(platform::trace::ReadTraceFile(file.path(), trace, error));
    EXPECT_EQ(error, c.error);
  }
}

// A line as long as a trace line may be is read, in memory and from a file, where it spans
// several of the pieces the file is read in.
TEST(TraceReader, ALineOfTheLongestLengthIsRead) {
  // The second line is exactly the longest length followed by CR LF, and it reads, so the CR is
  // not counted against the limit. The third line has no line end and is read all the same.
  const std::string text = R"({"ev":"trace","format":1,"program":"p","version":"1"})"
                           "\n" +
                           PaddedLine(platform::trace::MAX_TRACE_LINE_BYTES) + "\r\n" +
                           PaddedLine(70000);
  Trace trace;
  std::string error;
  EXPECT_TRUE(platform::trace::ParseTrace(text, trace, error)) << error;
  // The origin line is not an event, so two end events remain.
  EXPECT_EQ(trace.events.size(), 2u);
  const TextFile file(text);
  Trace read;
  EXPECT_TRUE(platform::trace::ReadTraceFile(file.path(), read, error)) << error;
  ASSERT_EQ(read.events.size(), 2u);
  EXPECT_EQ(read.events[0].kind, platform::trace::EventKind::EndEnumeration);
  EXPECT_EQ(read.events[1].line, 3u);
}

// An instrument found, opened, asked twice and closed. Written with CR LF and a blank line, as
// an editor on Windows may leave it.
constexpr const char* kTrace =
    "{\"ev\":\"trace\",\"format\":1,\"program\":\"p\",\"version\":\"1\"}\r\n"
    "{\"ev\":\"begin\",\"t\":0,\"ok\":true}\r\n"
    "{\"ev\":\"path\",\"t\":0,\"i\":0,\"r\":\"found\",\"path\":\"dev0\"}\r\n"
    "{\"ev\":\"open\",\"t\":0,\"path\":\"dev0\",\"ok\":true,\"h\":100}\r\n"
    "{\"ev\":\"end\",\"t\":0}\r\n"
    "\r\n"
    "{\"ev\":\"ctl\",\"t\":50,\"h\":100,\"code\":\"0x220018\",\"in\":\"03 04\",\"cap\":4,"
    "\"ok\":true,\"n\":1,\"out\":\"A0\"}\r\n"
    "{\"ev\":\"ctl\",\"t\":60,\"h\":100,\"code\":\"0x220018\",\"in\":\"03 04\",\"cap\":4,"
    "\"ok\":false,\"d\":5000}\r\n"
    "{\"ev\":\"close\",\"t\":5060,\"h\":100}\r\n";

// Any parse error fails the calling test; the trace is still returned, so the test goes on.
Trace Parsed() {
  Trace trace;
  std::string error;
  EXPECT_TRUE(platform::trace::ParseTrace(kTrace, trace, error)) << error;
  return trace;
}

// The calls of the session, as a program makes them; each step can be replaced by a row.
struct Calls {
  std::uint32_t index = 0;
  std::string path = "dev0";
  platform::DeviceHandle handle = 100;
  std::uint32_t code = device::IOCTL_DEVICE_COMMAND;
  std::vector<std::uint8_t> poll = {0x03, 0x04};
  std::uint32_t capacity = 4;
  // Two polls, to match the trace's two control lines.
  int polls = 2;
  bool close = true;
  bool extraClose = false;
};

// The results are ignored because each case checks the replayer's outcome instead. The open comes
// before EndEnumeration, as it does in the trace.
void MakeCalls(platform::Driver& driver, const Calls& calls) {
  std::string path;
  static_cast<void>(driver.BeginEnumeration());
  static_cast<void>(driver.InterfacePath(calls.index, path));
  static_cast<void>(driver.Open(calls.path));
  driver.EndEnumeration();
  for (int i = 0; i < calls.polls; ++i) {
    std::uint8_t reply[4] = {};
    std::uint32_t returned = 0;
    static_cast<void>(driver.Control(calls.handle, calls.code, calls.poll.data(),
                                     static_cast<std::uint32_t>(calls.poll.size()), reply,
                                     calls.capacity, returned));
  }
  // Both closes use handle 100 rather than calls.handle, so the case with another handle differs
  // only at its first control.
  if (calls.close) driver.Close(100);
  if (calls.extraClose) driver.Close(100);
}

TEST(Replayer, TheRecordedCallsGetTheRecordedAnswersAtTheRecordedTimes) {
  platform::VirtualClock clock;
  clock.Advance(1000);  // the replay's time starts where the clock stands
  // Given the clock, the replayer moves it to each call's recorded time plus where the clock stood
  // when the replay began.
  Replayer replayer(Parsed(), &clock);
  std::string path;
  EXPECT_TRUE(replayer.BeginEnumeration());
  EXPECT_EQ(replayer.InterfacePath(0, path), platform::EnumResult::Found);
  EXPECT_EQ(path, "dev0");
  EXPECT_EQ(replayer.Open("dev0"), 100);
  replayer.EndEnumeration();
  std::uint8_t reply[4] = {0x11, 0x22, 0x33, 0x44};
  // A value that is not 0 or 1, to show that the replayer writes the count.
  std::uint32_t returned = 9;
  EXPECT_TRUE(replayer.Control(100, device::IOCTL_DEVICE_COMMAND, device::CMD_STATUS_POLL.data(), 2,
                               reply, 4, returned));
  EXPECT_EQ(returned, 1u);
  // Only the bytes returned are written, as a real request does.
  EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 4),
            (std::vector<std::uint8_t>{0xA0, 0x22, 0x33, 0x44}));
  // 1000 at the start plus the recorded "t" of 50.
  EXPECT_EQ(clock.NowMs(), 1050u);
  // The second poll was recorded at t 60, so the clock first goes to 1060; the recorded "d" of
  // 5000 then brings it to 6060.
  EXPECT_FALSE(replayer.Control(100, device::IOCTL_DEVICE_COMMAND, device::CMD_STATUS_POLL.data(),
                                2, reply, 4, returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(clock.NowMs(), 6060u);  // the failed request took its 5 s again
  // The close is still to come, so the replay is not yet complete.
  EXPECT_FALSE(replayer.Complete());
  replayer.Close(100);
  EXPECT_TRUE(replayer.Complete());
  EXPECT_EQ(replayer.Outcome(), "complete");
}

TEST(Replayer, TheFirstCallThatDiffersFailsTheReplay) {
  struct Case {
    const char* name = "";
    Calls calls = {};
    const char* outcome = "";
  };
  const Case cases[] = {
      {.name = "another index",
       .calls = {.index = 1},
       .outcome = "call 2 (trace line 3) differs: recorded interface path of index 0; asked "
                  "interface path of index 1"},
      {.name = "another path",
       .calls = {.path = "dev1"},
       .outcome = "call 3 (trace line 4) differs: recorded open \"dev0\"; asked open \"dev1\""},
      {.name = "another handle",
       .calls = {.handle = 101},
       .outcome = "call 5 (trace line 7) differs: recorded control 0x220018 on handle 100, input "
                  "03 04, capacity 4; asked control 0x220018 on handle 101, input 03 04, "
                  "capacity 4"},
      {.name = "another code",
       .calls = {.code = device::IOCTL_DEVICE_IDENTIFY},
       .outcome = "call 5 (trace line 7) differs: recorded control 0x220018 on handle 100, input "
                  "03 04, capacity 4; asked control 0x220004 on handle 100, input 03 04, "
                  "capacity 4"},
      {.name = "another input",
       .calls = {.poll = {0x03, 0x02, 0x00, 0x00}},
       .outcome = "call 5 (trace line 7) differs: recorded control 0x220018 on handle 100, input "
                  "03 04, capacity 4; asked control 0x220018 on handle 100, input 03 02 00 00, "
                  "capacity 4"},
      {.name = "another capacity",
       .calls = {.capacity = 1},
       .outcome = "call 5 (trace line 7) differs: recorded control 0x220018 on handle 100, input "
                  "03 04, capacity 4; asked control 0x220018 on handle 100, input 03 04, "
                  "capacity 1"},
      {.name = "a call of another kind",
       .calls = {.polls = 1},
       .outcome = "call 6 (trace line 8) differs: recorded control 0x220018 on handle 100, input "
                  "03 04, capacity 4; asked close handle 100"},
      {.name = "one call too many",
       .calls = {.extraClose = true},
       .outcome = "call 8 was asked after the last recorded call: close handle 100"},
      {.name = "a call left out",
       .calls = {.close = false},
       .outcome = "the replay ended after call 6 of 7: call 7 (trace line 9), close handle 100, "
                  "was never asked"},
  };
  // The same replay from the trace in memory and from its file, read call by call.
  const TextFile file(kTrace);
  for (const Case& c : cases) {
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fromFile ? ", from the file" : ", in memory"));
      auto reader = std::make_unique<TraceReader>();
      std::string error;
      ASSERT_TRUE(reader->Open(file.path(), error)) << error;
      // From a reader the calls are read one by one as they are asked; from Parsed the whole trace
      // is in memory.
      Replayer replayer = fromFile ? Replayer(std::move(reader)) : Replayer(Parsed());
      std::vector<std::string> differences;
      replayer.onDifference = [&](const std::string& text) { differences.push_back(text); };
      MakeCalls(replayer, c.calls);
      EXPECT_FALSE(replayer.Complete());
      EXPECT_EQ(replayer.Outcome(), c.outcome);
      // onDifference is called once for the first difference. A call left out is no difference,
      // only an unfinished replay, so it reports nothing and skips the checks below.
      EXPECT_EQ(differences.size(), replayer.Difference().empty() ? 0u : 1u);

      // Once the replay has failed, every call fails, the recorded ones too.
      if (replayer.Difference().empty()) continue;
      std::string path;
      std::uint8_t reply[4] = {};
      // A value other than 0, to show that a failed replay sets the count to zero.
      std::uint32_t returned = 7;
      EXPECT_FALSE(replayer.BeginEnumeration());
      EXPECT_EQ(replayer.InterfacePath(0, path), platform::EnumResult::NoMoreItems);
      EXPECT_EQ(replayer.Open("dev0"), platform::kInvalidHandle);
      EXPECT_FALSE(replayer.Control(100, device::IOCTL_DEVICE_COMMAND,
                                    device::CMD_STATUS_POLL.data(), 2, reply, 4, returned));
      EXPECT_EQ(returned, 0u);
      // Later calls do not change the outcome, and onDifference is not called again.
      EXPECT_EQ(replayer.Outcome(), c.outcome);
      EXPECT_EQ(differences.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace trace_test
