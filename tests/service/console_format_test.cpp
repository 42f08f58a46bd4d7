/*
 * Tests two text formatters of the controller console: FormatEventLine turns one 16-bit event word
 * into a fixed-length report line, and FormatStatus turns a status answer into the status text.
 * The event tests cover each tag kind and trace how a tag carries over between calls through the
 * tag pointer the caller keeps. The status tests cover counts from refused to oversized, a
 * decimal-comma locale, and buffers shorter than the count.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "service/ctrl_cmd_dialog.h"

namespace {

// tag is passed by reference so the tag set by one word is kept for the next call; out has 32
// bytes, more than the 22-character line and its terminator.
std::string Line(std::uint16_t word, const char*& tag) {
  char out[32];
  service::FormatEventLine(word, tag, out, sizeof out);
  return out;
}

TEST(EventLine, ShowsChannelTagAndValueOfEachKind) {
  struct Case {
    const char* name = "";
    std::uint16_t word = 0;
    const char* line = "";
  };
  // In these words bits 14-12 give the channel minus one and the tag picks which value bits
  // survive: 0x3456 has channel bits 011, so Ch:4, bits 11-10 equal to 01, so CR, and bits 0-9
  // give 0x056.
  const Case cases[] = {
      {.name = "ID keeps bits 0-11", .word = 0x8123, .line = " Ch:1, ID, Val:0x123\r\n"},
      {.name = "CR drops bits 10-11", .word = 0x3456, .line = " Ch:4, CR, Val:0x056\r\n"},
      {.name = "NF drops bits 10-11", .word = 0x1A05, .line = " Ch:2, NF, Val:0x205\r\n"},
      {.name = "DI drops bit 8, keeps bit 9", .word = 0x7305, .line = " Ch:8, DI, Val:0x205\r\n"},
      {.name = "ID with channel bits all set", .word = 0xFFFF, .line = " Ch:8, ID, Val:0xFFF\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* tag = nullptr;
    EXPECT_EQ(Line(c.word, tag), c.line);
    // Every expected line, whatever its tag or value, has the length kEventLineLength, 22
    // characters here.
    EXPECT_EQ(std::string(c.line).size(), service::kEventLineLength);
  }
}

TEST(EventLine, UntaggedWordTakesPreviousTagOrShowsUnknown) {
  // Bits 11-10 both set, and bits 11-10 clear with bit 8 clear: no tag of their own.
  const char* tag = nullptr;
  EXPECT_EQ(Line(0x0C12, tag), " Ch:1, ??, Val:0x012\r\n");
  EXPECT_EQ(Line(0x2205, tag), " Ch:3, ??, Val:0x205\r\n");
  // 0x0412 has bits 11-10 equal to 01, so it is CR and leaves tag at CR; the next two untagged
  // words then show CR too.
  EXPECT_EQ(Line(0x0412, tag), " Ch:1, CR, Val:0x012\r\n");
  EXPECT_EQ(Line(0x0C12, tag), " Ch:1, CR, Val:0x012\r\n");
  EXPECT_EQ(Line(0x0012, tag), " Ch:1, CR, Val:0x012\r\n");
}

TEST(StatusText, FormatsTheAnswerFields) {
  struct Case {
    const char* name = "";
    std::int32_t n = 0;
    std::vector<std::uint8_t> answer;
    const char* text = "";
  };
  // The status byte comes first: 0x5A reports power off, while 0xA0, 0xA5 and 0xAF all go on to
  // the fields. Then come Ld, the voltage byte and four counters; n limits how many are shown, so
  // n = 2 stops after Ld, and n of zero or below gives Error.
  const Case cases[] = {
      {.name = "full answer, 5.00 V",
       .n = 7,
       .answer = {0xA0, 5, 144, 0, 1, 2, 3},
       .text = "Ld:5, Vs:5.00 V\r\nFLc:0, STc:1, VFc:2, FBc:3"},
      {.name = "lowest reading 3.90 V",
       .n = 3,
       .answer = {0xA0, 0, 0},
       .text = "Ld:0, Vs:3.90 V\r\n"},
      {.name = "highest reading 6.38 V",
       .n = 3,
       .answer = {0xA5, 255, 255},
       .text = "Ld:255, Vs:6.38 V\r\n"},
      {.name = "status byte alone is empty", .n = 1, .answer = {0xA0}, .text = ""},
      {.name = "two bytes show Ld only", .n = 2, .answer = {0xAF, 9}, .text = "Ld:9, "},
      {.name = "power off", .n = 7, .answer = {0x5A, 5, 144, 0, 1, 2, 3}, .text = "Power is OFF"},
      {.name = "refused query", .n = -1, .text = "Error"},
      {.name = "no answer bytes", .n = 0, .text = "Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service::FormatStatus(c.n, c.answer), c.text);
  }
}

TEST(StatusText, VoltageKeepsItsDecimalPointInACommaLocale) {
  // A window toolkit may set the C locale from the environment; the status text must not follow.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8",
                           "ru_RU.utf8", "nl_NL.UTF-8", "nl_NL.utf8"}) {
    // The first installed locale from the list is used; installed names differ by system, so both
    // spellings are tried.
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma = name;
      break;
    }
  }
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const std::vector<std::uint8_t> answer{0xA0, 5, 144};
  const std::string text = service::FormatStatus(3, answer);
  // The old locale is restored before the comparison, so a failed expectation does not leave later
  // tests in a comma locale.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(text, "Ld:5, Vs:5.00 V\r\n") << comma;
}

TEST(StatusText, NeverReadsPastTheAnswerBuffer) {
  // A count far beyond the buffer: only the six field bytes of the 32 stored ones are read.
  std::vector<std::uint8_t> answer(32, 7);
  answer[0] = 0xA0;
  EXPECT_EQ(service::FormatStatus(5000, answer), "Ld:7, Vs:3.94 V\r\nFLc:7, STc:7, VFc:7, FBc:7");
  // A buffer shorter than the count claims (a caller's short buffer) is not overrun either.
  const std::vector<std::uint8_t> shortAnswer{0xA0, 5};
  EXPECT_EQ(service::FormatStatus(7, shortAnswer), "Ld:5, ");
}

}  // namespace
