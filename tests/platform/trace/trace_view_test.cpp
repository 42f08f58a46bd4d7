// The decoder for people, on recorded sessions and on single exchanges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/trace_view.h"
#include "device/protocol.h"
#include "sessions.h"

namespace trace_test {
namespace {

using platform::trace::Event;
using platform::trace::EventKind;

// Decodes the named session's recorded trace file with the given options. A failed decode adds a
// test failure showing the error and still returns whatever text the decoder produced.
std::string Decoded(const char* session, const cli::TraceViewOptions& options = {}) {
  std::string text;
  std::string error;
  EXPECT_TRUE(cli::DecodeTraceFile(DataPath(SessionNamed(session)).string(), text, error, options))
      << error;
  return text;
}

// Each decoded line has the time since the start right-aligned in eight columns, then " ms", two
// spaces, the call, and after the arrow what its reply means. The status polls name the command
// they wait on, here the ICTRL version read that first answered busy.
TEST(TraceView, TheStartReadsAsTheIdentificationItIs) {
  EXPECT_EQ(Decoded("start"),
            "Trace of veltra-updater on the headless bench " VELTRA_VERSION
            ", 14 calls of the driver port\n"
            "       0 ms  scan -> sim/sim0\n"
            "       0 ms  open sim/sim0 -> handle 256\n"
            "       0 ms  identify -> \"Veltra measuring instrument driver V4.07\"\n"
            "       0 ms  read versions -> general app. 1.34, hardware 3\n"
            "       0 ms  read UID -> 45 23 01 00 03 56 53 49 4D 30 30 31\n"
            "       0 ms  ICTRL leave -> OK\n"
            "      20 ms  ICTRL enter -> OK\n"
            "      20 ms  ICTRL read version -> busy\n"
            "      40 ms  status poll (ICTRL read version) -> busy\n"
            "      60 ms  status poll (ICTRL read version) -> OK, 02 01: inputs controller 1.02\n"
            "      60 ms  ICTRL leave -> OK\n"
            "      60 ms  close handle 256\n");
}

// Splits on '\n' and drops the separators, so "a\nb\n" and "a\nb" both give {"a", "b"}, and empty
// text gives no lines. When no newline is left, find returns npos, substr takes the rest, and the
// cursor jumps to the end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Matches whole lines exactly, so every expected line must carry the time column and its spacing.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The image pieces and the polls of the burning fold into a line each; the restart shows as
// the scans that find no instrument, then the new version.
TEST(TraceView, TheBurnFoldsItsPiecesAndPolls) {
  // Only chosen lines are checked, each looked up on its own, so other lines may sit between them
  // in any order.
  const std::vector<std::string> lines = Lines(Decoded("burn"));
  for (const char* line : {
           "      60 ms  general app. upload start, 70000 bytes -> OK",
           "      60 ms  image pieces 1 to 136 of 137, 512 bytes each -> sent",
           "      60 ms  image piece 137 of 137, 368 bytes -> busy",
           "     110 ms  status poll (image check) -> busy, 2 times until 160 ms",
           "     210 ms  status poll (image check) -> OK",
           "     510 ms  scan -> no instrument",
           "     610 ms  read versions -> general app. 1.35, hardware 3",
           "     690 ms  inputs controller upload start, 4660 bytes -> OK",
           "     690 ms  image pieces 1 to 9 of 10, 512 bytes each -> sent",
           "     690 ms  image piece 10 of 10, 52 bytes -> busy",
           "     740 ms  status poll (burning) -> busy, 23 times until 1840 ms",
           "    1950 ms  status poll (ICTRL read version) -> OK, 03 01: inputs controller 1.03",
       }) {
    EXPECT_TRUE(Contains(lines, line)) << line;
  }
  // This cap is what proves the folding: 137 pieces of the first image, one line each, would pass
  // 60 lines on their own.
  EXPECT_LT(lines.size(), 60u);
}

// The console and the relay test read as the sessions they were: the mode entered, what went on
// in it, and the way out. Their exchanges differ from one to the next (other input events, the
// relay switched the other way), so none of them is folded into a line of repeats.
TEST(TraceView, TheConsoleAndTheRelayTestReadAsTheirSessions) {
  // Each case lists lines that must appear, and the call text that must open exactly `repeats`
  // lines.
  struct Case {
    const char* session = "";
    std::vector<const char*> lines = {};
    const char* repeated = "";  // the exchange the session is made of
    std::size_t repeats = 0;
  };
  const Case cases[] = {
      {.session = "ictrl_console",
       .lines = {"      60 ms  ICCmd mode enter -> OK", "      60 ms  ICTRL command 10 20 -> OK",
                 "      60 ms  ICTRL monitoring start -> OK",
                 "     110 ms  read input events -> 1 input event: ch 1 ID 0x123",
                 "     210 ms  read input events -> 2 input events: ch 7 NF 0x04F, ch 2 ?? 0x074",
                 "     560 ms  ICTRL monitoring stop -> OK", "     560 ms  ICTRL leave -> OK",
                 "     560 ms  close handle 256"},
       .repeated = "read input events -> ",
       .repeats = 10},
      {.session = "relay_test",
       .lines = {"      60 ms  ExICCmd mode enter, 50000 baud -> OK",
                 "      60 ms  crossbar power on -> OK", "     360 ms  relay switch 00 -> busy",
                 "     380 ms  status poll (relay switch 00) -> busy",
                 "     400 ms  status poll (relay switch 00) -> OK",
                 "     410 ms  relay read -> last part: 53 00",
                 "     660 ms  relay switch FF -> busy",
                 "    3110 ms  relay read -> last part: 53 FF",
                 "    4210 ms  crossbar power mode end -> OK", "    4210 ms  close handle 256"},
       .repeated = "relay switch ",
       .repeats = 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    const std::vector<std::string> lines = Lines(Decoded(c.session));
    for (const char* line : c.lines) EXPECT_TRUE(Contains(lines, line)) << line;
    // The call text starts after the time column: eight characters of right-aligned milliseconds,
    // " ms" and two spaces make 13.
    constexpr std::size_t kTimeWidth = 13;  // "    4210 ms  "
    std::size_t repeats = 0;
    for (const std::string& line : lines) {
      // Counts lines whose call starts with the repeated text. Polls such as "status poll (relay
      // switch 00)" start differently and are not counted. Ten separate lines show that no two
      // exchanges were merged.
      repeats += line.compare(kTimeWidth, std::string(c.repeated).size(), c.repeated) == 0;
      // " times" is the suffix folded polls carry, as in the burn's "busy, 2 times until 160 ms".
      // No line here may have it.
      EXPECT_EQ(line.find(" times"), std::string::npos) << line;
    }
    EXPECT_EQ(repeats, c.repeats);
  }
}

// With showBytes, each line ends with two spaces and, in brackets, the request's bytes and the
// reply's bytes, separated by a bar.
TEST(TraceView, BytesAreShownOnRequest) {
  const std::vector<std::string> lines = Lines(Decoded("image_check_fails", {.showBytes = true}));
  EXPECT_TRUE(Contains(lines,
                       "      60 ms  general app. upload start, 1300 bytes -> OK  "
                       "[09 14 05 00 | AA]"));
  EXPECT_TRUE(Contains(lines,
                       "     210 ms  status poll (image check) -> refused (status EE)  "
                       "[03 04 | EE]"));
}

// What single exchanges read as: the command's name, then what its reply means.
TEST(TraceView, RepliesAreReadAsTheirCommandMeansThem) {
  // By default a case is a device command with room for one reply byte, which succeeds with an
  // empty reply.
  struct Case {
    const char* name = "";
    std::uint32_t code = device::IOCTL_DEVICE_COMMAND;
    std::vector<std::uint8_t> input = {};
    std::uint32_t capacity = 1;
    bool ok = true;
    std::vector<std::uint8_t> output = {};
    const char* line = "";
    bool announcesImage = false;  // the request of 512 bytes after it is an image piece
  };
  const Case cases[] = {
      {.name = "an identify text with a line break stays on its line",
       .code = device::IOCTL_DEVICE_IDENTIFY,
       .input = {0x02, 0x00, 0x00, 0x00},
       .capacity = 256,
       .output = {0x00, 'M', '\n', 'V', '4', 0x00, 'x'},
       .line = "identify -> \"M?V4\""},
      {.name = "versions without hardware",
       .input = {0x03, 0x02, 0x00, 0x00},
       .capacity = 4,
       .output = {0x05, 0x01},
       .line = "read versions -> general app. 1.05"},
      {.name = "versions cut short",
       .input = {0x03, 0x02, 0x00, 0x00},
       .capacity = 4,
       .output = {0x05},
       .line = "read versions -> short reply 05"},
      {.name = "a failed request",
       .input = {0x03, 0x03},
       .capacity = 12,
       .ok = false,
       .line = "read UID -> failed"},
      {.name = "a refusal",
       .input = {0x07, 0x01},
       .output = {0xEE},
       .line = "ICTRL enter -> refused (status EE)"},
      {.name = "input events of every tag",
       .input = {0x03, 0x07},
       .capacity = 32,
       .output = {0x23, 0x81, 0x2A, 0x34, 0x4F, 0x68, 0x99, 0x41, 0x74, 0x1C},
       .line = "read input events -> 5 input events: ch 1 ID 0x123, ch 4 CR 0x02A, "
               "ch 7 NF 0x04F, ch 5 DI 0x099, ch 2 ?? 0x074"},
      {.name = "a relayed answer's part, as text",
       .input = {0x08, 0x03},
       .capacity = 17,
       .output = {0xAA, 'V', 'e', 'l'},
       .line = "relay read -> part: 56 65 6C \"Vel\""},
      {.name = "a relayed answer not there yet",
       .input = {0x08, 0x03},
       .capacity = 17,
       .output = {0xAA},
       .line = "relay read -> nothing yet"},
      {.name = "the exchange mode at the slow rate",
       .input = {0x08, 0x00, 0x80, 0x25, 0x02, 0x00},
       .output = {0xAA},
       .line = "ExICCmd mode enter, 9600 baud -> OK"},
      {.name = "an ID-device command",
       .input = {0x07, 0x02, 0xA5, 0x45, 0x10},
       .output = {0xA0},
       .line = "ICTRL ID dev command, channel 3: 45 10 -> busy"},
      {.name = "an external controller's command",
       .input = {0x08, 0x02, 0x49},
       .output = {0xAA},
       .line = "ECTRL command 49 -> OK"},
      {.name = "a command the decoder does not know",
       .input = {0x05, 0x01},
       .output = {0xAA, 0x01},
       .line = "command 05 01 -> OK, 01"},
      {.name = "an accepted upload start announces the image",
       .input = {0x09, 0x00, 0x04, 0x00},
       .output = {0xAA},
       .line = "general app. upload start, 1024 bytes -> OK",
       .announcesImage = true},
      {.name = "a refused upload start sends no image",
       .input = {0x09, 0x00, 0x04, 0x00},
       .output = {0xEE},
       .line = "general app. upload start, 1024 bytes -> refused (status EE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace is built by hand, so each case decodes exactly two events. Both are at 5 ms on
    // handle 256: the exchange under test, then a 512-byte request.
    platform::trace::Trace trace{.origin = {.program = "test", .version = "1"}};
    Event event{.kind = EventKind::Control,
                .atMs = 5,
                .ok = c.ok,
                .handle = 256,
                .code = c.code,
                .input = c.input,
                .capacity = c.capacity,
                .returned = static_cast<std::uint32_t>(c.output.size()),
                .output = c.output};
    trace.events.push_back(event);
    // A request of the size of a piece after it shows whether an image was announced.
    event.code = device::IOCTL_DEVICE_COMMAND;
    // Every byte is 0x5A. If the first exchange announced no image, the request decodes as an
    // unknown command starting "5A 5A". After an accepted 1024-byte upload start, it reads as
    // piece 1 of 2 (1024 / 512).
    event.input.assign(512, 0x5A);
    event.capacity = 0;
    event.output.clear();
    event.returned = 0;
    trace.events.push_back(event);
    // Three lines are expected: the header, then one line per event. The header is not checked
    // here.
    const std::vector<std::string> lines = Lines(cli::DecodeTrace(trace));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string("       5 ms  ") + c.line);
    // rfind at position 0 only tests that the line starts with the text, because the unknown
    // command goes on listing all 512 bytes.
    EXPECT_EQ(lines[2].rfind(c.announcesImage ? "       5 ms  image piece 1 of 2, 512 bytes -> sent"
                                              : "       5 ms  command 5A 5A",
                             0),
              0u)
        << lines[2];
  }
}

}  // namespace
}  // namespace trace_test
