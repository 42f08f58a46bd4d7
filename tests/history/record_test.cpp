// The helpers that fill a burn row: digests, times, ids and text a shared record takes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "history/record.h"
#include "tests/history/history_fixture.h"

namespace {

using history_test::TempFolder;

TEST(Sha256, KnownDigestsOfBytesAndOfFilesReadInPieces) {
  EXPECT_EQ(history::Sha256Hex("", 0),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(history::Sha256Hex("abc", 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Larger than one piece of the file's reading, and not a multiple of it.
  TempFolder folder;
  std::string bytes;
  // 200000 bytes with values i*7 mod 251, all within 0 to 250, so the file is not a run of one
  // repeated byte.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 251);
  std::ofstream(folder / "package.bin", std::ios::binary) << bytes;
  std::string hex, message;
  ASSERT_TRUE(history::Sha256File(folder / "package.bin", hex, message)) << message;
  // The digest of the file read in pieces must match the digest of the same bytes taken in memory.
  EXPECT_EQ(hex, history::Sha256Hex(bytes.data(), bytes.size()));

  // A missing file gives false, and the message names the file.
  EXPECT_FALSE(history::Sha256File(folder / "missing.bin", hex, message));
  EXPECT_NE(message.find("missing.bin"), std::string::npos) << message;
}

// Offsets are subtracted to reach UTC: 00:30+01:00 gives 23:30 the day before, and 23:30-0130
// gives 01:00 on the next day and year. Fractions are cut to milliseconds, so .3456789 becomes
// .345, not .346, and .5 becomes .500. Refused: 29 February in a non-leap year, month 13, hour 24,
// an hour without minutes, a trailing dot, trailing text, a two-digit year, words, and empty
// input.
TEST(CanonicalTime, ReadsIsoDatesAndTimesAsUtc) {
  struct Case {
    const char* text = "";
    const char* canonical = nullptr;  // null: refused
  };
  const Case cases[] = {
      {.text = "2025-03-01", .canonical = "2025-03-01T00:00:00.000Z"},
      {.text = "2025-03-01T09:30", .canonical = "2025-03-01T09:30:00.000Z"},
      {.text = "2025-03-01 09:30:12", .canonical = "2025-03-01T09:30:12.000Z"},
      {.text = "2025-03-01T09:30:12.345Z", .canonical = "2025-03-01T09:30:12.345Z"},
      {.text = "2025-03-01T09:30:12.3456789Z", .canonical = "2025-03-01T09:30:12.345Z"},
      {.text = "2025-03-01T09:30:12.5", .canonical = "2025-03-01T09:30:12.500Z"},
      {.text = "2025-03-01T00:30+01:00", .canonical = "2025-02-28T23:30:00.000Z"},
      {.text = "2024-12-31T23:30-0130", .canonical = "2025-01-01T01:00:00.000Z"},
      {.text = "2024-02-29", .canonical = "2024-02-29T00:00:00.000Z"},
      {.text = "2025-02-29"},
      {.text = "2025-13-01"},
      {.text = "2025-03-01T24:00"},
      {.text = "2025-03-01T09"},
      {.text = "2025-03-01T09:30:12."},
      {.text = "2025-03-01T09:30Zjunk"},
      {.text = "25-03-01"},
      {.text = "yesterday"},
      {.text = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string canonical;
    // Success must match whether the case expects a canonical form at all.
    ASSERT_EQ(history::CanonicalTime(c.text, canonical), c.canonical != nullptr);
    if (c.canonical != nullptr) {
      EXPECT_EQ(canonical, c.canonical);
    }
  }
  // What NowUtc makes is read back as it is.
  const std::string now = history::NowUtc();
  std::string canonical;
  ASSERT_TRUE(history::CanonicalTime(now, canonical)) << now;
  EXPECT_EQ(canonical, now);
}

// Each byte that cannot start or continue a valid sequence is replaced on its own. A cut-off
// three-byte sequence gives two replacements, overlong C0 AF gives two, a surrogate gives three,
// and a lead byte past U+10FFFF gives four. NUL is dropped, not replaced.
TEST(ValidText, KeepsUtf8AndReplacesWhatIsNot) {
  struct Case {
    const char* name = "";
    std::string text;
    std::string valid;
  };
  // The UTF-8 bytes of the replacement character.
  const std::string replacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {.name = "ascii with line ends", .text = "Burning...\r\n", .valid = "Burning...\r\n"},
      {.name = "two to four bytes", .text = "Ü€𝄞", .valid = "Ü€𝄞"},
      {.name = "a stray byte", .text = "a\xFFz", .valid = "a" + replacement + "z"},
      {.name = "cut short at the end",
       .text = "a\xE2\x82",
       .valid = "a" + replacement + replacement},
      {.name = "overlong slash", .text = "\xC0\xAF", .valid = replacement + replacement},
      {.name = "surrogate",
       .text = "\xED\xA0\x80",
       .valid = replacement + replacement + replacement},
      {.name = "past U+10FFFF",
       .text = "\xF4\x90\x80\x80",
       .valid = replacement + replacement + replacement + replacement},
      {.name = "NUL left out", .text = std::string("a\0b", 3), .valid = "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history::ValidText(c.text), c.valid);
  }
}

// Across 1000 calls, each id is exactly 32 lowercase hex digits, and the set's size of 1000 shows
// no id came back twice.
TEST(NewRowId, IsHexAndNeverRepeats) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = history::NewRowId();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
