/*
 * Tests ReadPackage against byte images built by PackageBuilder and fed in through MemorySource or
 * a short-delivering ByteSource. It also tests OpenPackageFile on real files in a per-test
 * temporary directory. The RecordedRows sink captures every row the reader adds and every record
 * it drops, with the reason. This lets one table compare the result text, package fields, slot
 * descriptions, rows and drops. The global non-throwing array new is replaced so tests can see the
 * largest buffer the reader asks for, and can make requests from a given size fail. The list texts
 * for versions, sizes and slot types are also checked, including in a locale with a decimal comma.
 */
#include "firmware/package_reader.h"
#include "device/version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "firmware/package_builder.h"
#include "testing/fixtures/comma_locale.h"

// The reader's buffers come from the non-throwing array new. Replacing it lets the tests see
// the largest buffer asked for, and make a large one fail.
namespace {
// Largest size requested through nothrow new[] since a test last set it to zero. Tests reset it
// right before the read they measure.
std::size_t gLargestNothrowArray = 0;
// Requests of this size or more return nullptr. SIZE_MAX lets everything through, and a test that
// lowers it restores it afterwards, since the replacement is global to the test binary.
std::size_t gFailNothrowArrayFrom = SIZE_MAX;
}  // namespace

// Counts and optionally fails every nothrow array request. A zero-size request still asks malloc
// for one byte, so it gets a distinct non-null pointer as new[] requires.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size > gLargestNothrowArray) gLargestNothrowArray = size;
  if (size >= gFailNothrowArrayFrom) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
// Both array allocation forms here take memory from malloc, so both delete[] forms hand it back to
// free. Sized and unsized releases then match whichever new[] produced the pointer.
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
// The throwing form uses the same malloc but is not counted, and it throws bad_alloc instead of
// returning nullptr.
void* operator new[](std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

namespace firmware {
namespace {

// Records the rows as the list would show them: "type version size" at their index.
class RecordedRows final : public RowSink {
 public:
  // Inserts at the given index instead of appending, so the recorded order is the list's order
  // even when the reader inserts out of sequence. It returns the index unchanged, as a list that
  // accepts every insert would.
  int AddRow(int row, int slotIndex, const ImageSlot& slot) override {
    rows.insert(rows.begin() + row, std::string(SlotTypeName(slotIndex)) + " " +
                                        device::FormatVersionNumber(slot.version) + " " +
                                        FormatImageSize(slot.size));
    return row;
  }
  // Writes "type why: present of size", for example "General application cut short: 3 of 100". Any
  // fault other than CutShort and TooLarge is written "no memory".
  void RecordDropped(int slotIndex, RecordFault fault, std::uint32_t size,
                     std::uint64_t present) override {
    const char* why = fault == RecordFault::CutShort   ? "cut short"
                      : fault == RecordFault::TooLarge ? "too large"
                                                       : "no memory";
    dropped.push_back(std::string(SlotTypeName(slotIndex)) + " " + why + ": " +
                      std::to_string(present) + " of " + std::to_string(size));
  }
  std::vector<std::string> rows;
  std::vector<std::string> dropped;  // why records got a row but no image, in file order
};

// A slot in one line: "empty", "v0105 empty", or "v0105 1536 bytes row 0".
std::string Describe(const ImageSlot& slot) {
  char text[64];
  if (!slot.IsLoaded()) {
    // An all-zero slot without data is just "empty". A slot whose version, size or row the reader
    // set but whose data it then dropped prints those values after "empty", for example "v0105
    // empty size 0 row 0".
    if (slot.version == 0 && slot.size == 0 && slot.listRow == 0) return "empty";
    std::snprintf(text, sizeof text, "v%04X empty size %u row %d", slot.version, slot.size,
                  slot.listRow);
  } else {
    // A loaded slot shows its version as four hex digits, then its size in bytes and its row, for
    // example "v0105 1536 bytes row 0".
    std::snprintf(text, sizeof text, "v%04X %u bytes row %d", slot.version, slot.size,
                  slot.listRow);
  }
  return text;
}

// Everything one read leaves behind, copied out so the source and the sink can go out of scope.
struct Outcome {
  const char* result;
  ImagePackage package;
  std::vector<std::string> rows;
  std::vector<std::string> dropped;
};

// The MemorySource points into bytes, which the caller keeps alive for the whole read.
Outcome Read(const std::vector<std::uint8_t>& bytes) {
  MemorySource source(bytes.data(), bytes.size());
  Outcome outcome;
  RecordedRows rows;
  outcome.result = ReadPackage(source, outcome.package, rows);
  outcome.rows = rows.rows;
  outcome.dropped = rows.dropped;
  return outcome;
}

// Maps the nullptr success value to "success", so EXPECT_EQ compares strings and a failure prints
// readable text.
std::string ResultText(const char* result) {
  return result == nullptr ? "success" : result;
}

TEST(PackageReader, ResultTableAndToleranceRules) {
  // `result` nullptr is success.
  struct Case {
    const char* name = "";
    std::vector<std::uint8_t> bytes;
    const char* result = nullptr;
    // Counts every record whose data loaded, including a second record for a slot already filled.
    // A later record that is too large empties its slot without taking back the earlier count.
    int loadedCount = 0;
    // Set only by an "mIMF" header, from the low 16 bits of its value: 0x12340102 gives 0x0102. A
    // low half of 0 is a bad format. The value is kept even when no record follows.
    std::uint32_t requiredHwVersion = 0;
    // Set only by a "MIMF" header, which stores its whole 32-bit value here and leaves the
    // required hardware version at 0. A value of 0 is a bad format.
    std::uint32_t driverMinorRange = 0;
    std::vector<std::string> rows;
    // A size-0 record sets its slot's version but loads no data and adds no row. When it is the
    // only record, the read fails.
    std::string generalApp = "empty";
    std::string inputsCtrl = "empty";
    // "present" counts every byte left in the source after the record header, not only the
    // record's own bytes. An IC announcing 65536 bytes followed by a 4-byte GC record shows 65548,
    // because that GC record takes 12 bytes in all.
    std::vector<std::string> dropped;
  };
  using B = PackageBuilder;
  // The data of a general-application record one byte larger than its start command announces.
  const std::vector<std::uint8_t> tooLargeForGeneralApp(GENERAL_APP_SIZE_LIMIT);
  // An unknown tag ends the package: first it fails the read, and after a good record the
  // following IC is never read. A record too large for its slot but wholly present is passed over
  // and the next one is read. When the data is also cut short, reading stops there and the GC
  // after it is lost. Trailing bytes shorter than a record header are ignored.
  const Case cases[] = {
      {.name = "header only",
       .bytes = B().Header("mIMF", 0x0102).bytes,
       .result = RESULT_READ_FAILURE,
       .requiredHwVersion = 0x0102},
      {.name = "other magic",
       .bytes = B().Header("XIMF", 0x0102).Image("GC", 0x0105, 4).bytes,
       .result = RESULT_BAD_FORMAT},
      {.name = "MIMF value 0",
       .bytes = B().Header("MIMF", 0).Image("GC", 0x0105, 4).bytes,
       .result = RESULT_BAD_FORMAT},
      {.name = "mIMF low half 0",
       .bytes = B().Header("mIMF", 0x00050000).Image("GC", 0x0105, 4).bytes,
       .result = RESULT_BAD_FORMAT},
      {.name = "mIMF takes the low half",
       .bytes = B().Header("mIMF", 0x12340102).Image("GC", 0x0105, 1536).bytes,
       .loadedCount = 1,
       .requiredHwVersion = 0x0102,
       .rows = {"General application 1.05 1.500"},
       .generalApp = "v0105 1536 bytes row 0"},
      {.name = "MIMF takes the whole value",
       .bytes = B().Header("MIMF", 0x0014000A).Image("IC", 0x0A0C, 1).bytes,
       .loadedCount = 1,
       .driverMinorRange = 0x0014000A,
       .rows = {"Inputs controller 10.12 0.001"},
       .inputsCtrl = "v0A0C 1 bytes row 0"},
      {.name = "IC before GC keeps file order",
       .bytes = B().Header("mIMF", 1).Image("IC", 0x0201, 3).Image("GC", 0x0102, 2).bytes,
       .loadedCount = 2,
       .requiredHwVersion = 1,
       .rows = {"Inputs controller 2.01 0.003", "General application 1.02 0.002"},
       .generalApp = "v0102 2 bytes row 1",
       .inputsCtrl = "v0201 3 bytes row 0"},
      {.name = "size 0 alone",
       .bytes = B().Header("mIMF", 1).RecordHeader("GC", 0x0105, 0).bytes,
       .result = RESULT_READ_FAILURE,
       .requiredHwVersion = 1,
       .generalApp = "v0105 empty size 0 row 0"},
      {.name = "size 0 then an image",
       .bytes = B().Header("mIMF", 1).RecordHeader("IC", 0x0300, 0).Image("GC", 0x0105, 4).bytes,
       .loadedCount = 1,
       .requiredHwVersion = 1,
       .rows = {"General application 1.05 0.004"},
       .generalApp = "v0105 4 bytes row 0",
       .inputsCtrl = "v0300 empty size 0 row 0"},
      {.name = "unknown tag first",
       .bytes = B().Header("mIMF", 1).Image("XY", 0x0105, 4).Image("GC", 1, 4).bytes,
       .result = RESULT_READ_FAILURE,
       .requiredHwVersion = 1},
      {.name = "unknown tag later",
       .bytes =
           B().Header("mIMF", 1).Image("GC", 0x0105, 4).Image("XY", 1, 4).Image("IC", 1, 4).bytes,
       .loadedCount = 1,
       .requiredHwVersion = 1,
       .rows = {"General application 1.05 0.004"},
       .generalApp = "v0105 4 bytes row 0"},
      {.name = "cut-short GC after a whole IC",
       .bytes = B().Header("mIMF", 1)
                    .Image("IC", 0x0201, 8)
                    .RecordHeader("GC", 0x0105, 100)
                    .Raw("abc")
                    .bytes,
       .loadedCount = 1,
       .requiredHwVersion = 1,
       .rows = {"Inputs controller 2.01 0.008", "General application 1.05 0.098"},
       .inputsCtrl = "v0201 8 bytes row 0",
       .dropped = {"General application cut short: 3 of 100"}},
      {.name = "only record cut short",
       .bytes = B().Header("mIMF", 1).RecordHeader("GC", 0x0105, 9).Raw("12345678").bytes,
       .result = RESULT_READ_FAILURE,
       .requiredHwVersion = 1,
       .rows = {"General application 1.05 0.009"},
       .dropped = {"General application cut short: 8 of 9"}},
      {.name = "inputs image at its limit",
       .bytes = B().Header("mIMF", 1).Image("IC", 0x0201, INPUTS_CTRL_SIZE_LIMIT - 1).bytes,
       .loadedCount = 1,
       .requiredHwVersion = 1,
       .rows = {"Inputs controller 2.01 63.999"},
       .inputsCtrl = "v0201 65535 bytes row 0"},
      {.name = "inputs image above its limit is passed over, the record after it read",
       .bytes = B().Header("mIMF", 1)
                    .Image("IC", 0x0201, INPUTS_CTRL_SIZE_LIMIT)
                    .Image("GC", 0x0105, 4)
                    .bytes,
       .loadedCount = 1,
       .requiredHwVersion = 1,
       .rows = {"Inputs controller 2.01 64.000", "General application 1.05 0.004"},
       .generalApp = "v0105 4 bytes row 1",
       .dropped = {"Inputs controller too large: 65548 of 65536"}},
      {.name = "general image above its limit alone",
       .bytes = B().Header("mIMF", 1).Image("GC", 0x0105, tooLargeForGeneralApp).bytes,
       .result = RESULT_READ_FAILURE,
       .requiredHwVersion = 1,
       .rows = {"General application 1.05 16384.000"},
       .dropped = {"General application too large: 16777216 of 16777216"}},
      {.name = "a later record too large empties its slot; the earlier one still counts",
       .bytes = B().Header("mIMF", 1)
                    .Image("IC", 0x0201, 4)
                    .Image("IC", 0x0202, INPUTS_CTRL_SIZE_LIMIT)
                    .bytes,
       .loadedCount = 1,
       .requiredHwVersion = 1,
       .rows = {"Inputs controller 2.01 0.004", "Inputs controller 2.02 64.000"},
       .dropped = {"Inputs controller too large: 65536 of 65536"}},
      {.name = "too large and cut short: the package ends there",
       .bytes = B().Header("mIMF", 1)
                    .RecordHeader("IC", 0x0201, 0xFFFFFFFF)
                    .Raw("abc")
                    .Image("GC", 0x0105, 4)
                    .bytes,
       .result = RESULT_READ_FAILURE,
       .requiredHwVersion = 1,
       .rows = {"Inputs controller 2.01 4194303.999"},
       .dropped = {"Inputs controller cut short: 15 of 4294967295"}},
      {.name = "trailing bytes ignored",
       .bytes = B().Header("mIMF", 1).Image("GC", 0x0105, 4).Raw("GC\x01").bytes,
       .loadedCount = 1,
       .requiredHwVersion = 1,
       .rows = {"General application 1.05 0.004"},
       .generalApp = "v0105 4 bytes row 0"},
      {.name = "second record of a tag",
       .bytes = B().Header("mIMF", 1).Image("GC", 0x0105, 4).Image("GC", 0x0106, 5).bytes,
       .loadedCount = 2,
       .requiredHwVersion = 1,
       .rows = {"General application 1.05 0.004", "General application 1.06 0.005"},
       .generalApp = "v0106 5 bytes row 1"},
  };
  // Every field is compared for every case, so a case that expects nothing in a slot also proves
  // the reader wrote nothing there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Read(c.bytes);
    EXPECT_EQ(ResultText(outcome.result), ResultText(c.result));
    EXPECT_EQ(outcome.package.loadedCount, c.loadedCount);
    EXPECT_EQ(outcome.package.requiredHwVersion, c.requiredHwVersion);
    EXPECT_EQ(outcome.package.driverMinorRange, c.driverMinorRange);
    EXPECT_EQ(outcome.rows, c.rows);
    EXPECT_EQ(Describe(outcome.package.slots[SLOT_GENERAL_APP]), c.generalApp);
    EXPECT_EQ(Describe(outcome.package.slots[SLOT_INPUTS_CTRL]), c.inputsCtrl);
    EXPECT_EQ(outcome.dropped, c.dropped);
  }
}

TEST(PackageReader, FilesShorterThanTheHeaderFailToRead) {
  const std::vector<std::uint8_t> header = PackageBuilder().Header("mIMF", 0x0102).bytes;
  // Every length from zero up to one byte below a full header fails, with no hardware version and
  // no rows. The header is judged only when it is complete.
  for (std::size_t length = 0; length < FILE_HEADER_SIZE; ++length) {
    SCOPED_TRACE(length);
    const Outcome outcome = Read({header.begin(), header.begin() + length});
    EXPECT_EQ(ResultText(outcome.result), RESULT_READ_FAILURE);
    EXPECT_EQ(outcome.package.requiredHwVersion, 0u);
    EXPECT_TRUE(outcome.rows.empty());
  }
}

TEST(PackageReader, ImageBytesAreKeptExactly) {
  const std::vector<std::uint8_t> ic{0xDE, 0xAD, 0xBE, 0xEF, 0x00};
  // The check below expects the builder's generated data to count up from zero, wrapping every 256
  // bytes, and 700 bytes cross that wrap. The IC data is given explicitly and ends in a zero byte,
  // which must come through too.
  const Outcome outcome =
      Read(PackageBuilder().Header("mIMF", 1).Image("GC", 1, 700).Image("IC", 2, ic).bytes);
  const ImageSlot& gc = outcome.package.slots[SLOT_GENERAL_APP];
  ASSERT_TRUE(gc.IsLoaded());
  for (std::uint32_t i = 0; i < gc.size; ++i) ASSERT_EQ(gc.data[i], static_cast<std::uint8_t>(i));
  const ImageSlot& slot = outcome.package.slots[SLOT_INPUTS_CTRL];
  ASSERT_TRUE(slot.IsLoaded());
  EXPECT_EQ(std::vector<std::uint8_t>(slot.data.get(), slot.data.get() + slot.size), ic);
}

TEST(PackageReader, ReadingReplacesTheWholePackage) {
  ImagePackage package;
  RecordedRows rows;
  const std::vector<std::uint8_t> first =
      PackageBuilder().Header("MIMF", 0x0014000A).Image("GC", 1, 4).Image("IC", 2, 4).bytes;
  MemorySource firstSource(first.data(), first.size());
  ASSERT_EQ(ReadPackage(firstSource, package, rows), nullptr);

  const std::vector<std::uint8_t> second = PackageBuilder().Header("mIMF", 3).bytes;
  MemorySource secondSource(second.data(), second.size());
  // The second read fails, yet it clears the driver range, both slots and the count left from the
  // first. It also sets the new header's hardware version, 3.
  EXPECT_EQ(ResultText(ReadPackage(secondSource, package, rows)), RESULT_READ_FAILURE);
  EXPECT_EQ(package.loadedCount, 0);
  EXPECT_EQ(package.driverMinorRange, 0u);
  EXPECT_EQ(package.requiredHwVersion, 3u);
  EXPECT_FALSE(package.slots[0].IsLoaded());
  EXPECT_FALSE(package.slots[1].IsLoaded());
}

// A record size larger than the file is judged before any buffer is asked for, so a hostile
// size costs nothing.
TEST(PackageReader, OversizedRecordIsCutShortWithoutAllocating) {
  // All three sizes exceed the 12 bytes left after the GC record header; 13 is one byte over. The
  // only buffer is then the IC's own 4 bytes. The read still succeeds because the IC loaded, and
  // the cut-short GC still gets its row.
  for (const std::uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu, 13u}) {
    SCOPED_TRACE(size);
    gLargestNothrowArray = 0;
    const Outcome outcome = Read(PackageBuilder()
                                     .Header("mIMF", 1)
                                     .Image("IC", 0x0201, 4)
                                     .RecordHeader("GC", 0x0105, size)
                                     .Raw("twelve bytes")
                                     .bytes);
    EXPECT_EQ(gLargestNothrowArray, 4u);
    EXPECT_EQ(ResultText(outcome.result), "success");
    EXPECT_EQ(outcome.rows.size(), 2u);
    EXPECT_EQ(Describe(outcome.package.slots[SLOT_GENERAL_APP]), "empty");
    EXPECT_EQ(outcome.package.loadedCount, 1);
  }
}

// Memory follows what can be sent: a record too large for its start command gets no buffer,
// even when all of its data is there.
TEST(PackageReader, RecordTooLargeToSendIsNotAllocated) {
  // GENERAL_APP_SIZE_LIMIT bytes are all present. The GC still gets no buffer, so the only
  // allocation is the IC's 4 bytes, and the IC lands at row 1 after the GC's row.
  const std::vector<std::uint8_t> data(GENERAL_APP_SIZE_LIMIT);
  gLargestNothrowArray = 0;
  const Outcome outcome = Read(
      PackageBuilder().Header("mIMF", 1).Image("GC", 0x0105, data).Image("IC", 0x0201, 4).bytes);
  EXPECT_EQ(gLargestNothrowArray, 4u);
  EXPECT_EQ(ResultText(outcome.result), "success");
  EXPECT_EQ(Describe(outcome.package.slots[SLOT_GENERAL_APP]), "empty");
  EXPECT_EQ(Describe(outcome.package.slots[SLOT_INPUTS_CTRL]), "v0201 4 bytes row 1");
}

TEST(PackageReader, FailedAllocationIsHandledLikeACutShortRecord) {
  // From 1000 bytes on, allocation fails: the IC's 999 bytes are granted and the GC's 1000 are
  // not.
  gFailNothrowArrayFrom = 1000;
  const Outcome outcome = Read(
      PackageBuilder().Header("mIMF", 1).Image("IC", 0x0201, 999).Image("GC", 0x0105, 1000).bytes);
  // Restored right after the read and before any check, so the remaining tests allocate normally.
  gFailNothrowArrayFrom = SIZE_MAX;
  EXPECT_EQ(ResultText(outcome.result), "success");
  EXPECT_EQ(outcome.rows, (std::vector<std::string>{"Inputs controller 2.01 0.976",
                                                    "General application 1.05 0.977"}));
  EXPECT_EQ(Describe(outcome.package.slots[SLOT_GENERAL_APP]), "empty");
  EXPECT_EQ(Describe(outcome.package.slots[SLOT_INPUTS_CTRL]), "v0201 999 bytes row 0");
  EXPECT_EQ(outcome.dropped,
            std::vector<std::string>{"General application no memory: 1000 of 1000"});
}

// A source that promises more than it delivers, as a file cut while it is read would.
class ShortSource final : public ByteSource {
 public:
  // bytes_ is declared before inner_, so inner_ is built after bytes_ already holds the data. In
  // the other order inner_ would point at the empty vector.
  explicit ShortSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    return inner_.Read(buffer, count);
  }
  // Always reports 1 MiB left, so a check of the announced size against the remaining bytes
  // passes. The shortfall shows only when Read returns fewer bytes than asked.
  std::uint64_t Remaining() const override { return 1u << 20; }

 private:
  std::vector<std::uint8_t> bytes_;
  MemorySource inner_{bytes_.data(), bytes_.size()};
};

TEST(PackageReader, DataEndingEarlierThanPromisedEmptiesTheSlot) {
  ShortSource source(
      PackageBuilder().Header("mIMF", 1).RecordHeader("GC", 0x0105, 64).Raw("abc").bytes);
  ImagePackage package;
  RecordedRows rows;
  EXPECT_EQ(ResultText(ReadPackage(source, package, rows)), RESULT_READ_FAILURE);
  // 64 bytes are announced but three delivered. The row still shows 64 / 1024 as "0.062", the slot
  // is emptied, and as the only record it fails the read.
  EXPECT_EQ(rows.rows, std::vector<std::string>{"General application 1.05 0.062"});
  EXPECT_EQ(Describe(package.slots[SLOT_GENERAL_APP]), "empty");
  EXPECT_EQ(rows.dropped, std::vector<std::string>{"General application cut short: 3 of 64"});
}

TEST(PackageReader, RowBeyondWhatASlotCanNameLeavesTheSlotWithoutRow) {
  PackageBuilder builder;
  builder.Header("mIMF", 1);
  // INT16_MAX + 1 IC records fill rows 0 to 32767. The GC then lands on row 32768, beyond
  // INT16_MAX. The rows list records it, but its slot keeps -1 as its row while its data still
  // loads.
  for (int i = 0; i <= INT16_MAX; ++i) builder.Image("IC", 1, 1);
  builder.Image("GC", 2, 1);
  const Outcome outcome = Read(builder.bytes);
  EXPECT_EQ(outcome.rows.size(), INT16_MAX + 2u);
  EXPECT_EQ(outcome.package.slots[SLOT_INPUTS_CTRL].listRow, INT16_MAX);
  EXPECT_EQ(outcome.package.slots[SLOT_GENERAL_APP].listRow, -1);
  EXPECT_TRUE(outcome.package.slots[SLOT_GENERAL_APP].IsLoaded());
}

TEST(PackageReader, ListTexts) {
  struct VersionCase {
    std::uint16_t version = 0;
    const char* text = "";
  };
  // The high byte and the low byte are each printed in decimal, the low one padded to two digits:
  // 0x0105 gives "1.05" and 0xFFFF gives "255.255".
  const VersionCase versions[] = {
      {.version = 0x0105, .text = "1.05"},
      {.version = 0x0A0C, .text = "10.12"},
      {.version = 0x0000, .text = "0.00"},
      {.version = 0xFFFF, .text = "255.255"},
  };
  for (const VersionCase& c : versions) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(device::FormatVersionNumber(c.version), c.text);
  }
  struct SizeCase {
    std::uint32_t size = 0;
    const char* text = "";
  };
  // Sizes are bytes divided by 1024 with three decimals: 1536 gives "1.500" and 0xFFFFFFFF gives
  // "4194303.999".
  const SizeCase sizes[] = {
      {.size = 1536, .text = "1.500"},
      {.size = 1, .text = "0.001"},
      {.size = 1048576, .text = "1024.000"},
      {.size = 0xFFFFFFFF, .text = "4194303.999"},
  };
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatImageSize(c.size), c.text);
  }
  EXPECT_STREQ(SlotTypeName(SLOT_GENERAL_APP), "General application");
  EXPECT_STREQ(SlotTypeName(SLOT_INPUTS_CTRL), "Inputs controller");
}

TEST(PackageReader, SizeKeepsItsDecimalPointInACommaLocale) {
  // The fixture switches to an installed locale with a decimal comma when one exists. An empty
  // name means none was found, and the test is skipped.
  const testing::fixtures::CommaLocale comma;
  if (comma.name().empty()) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(FormatImageSize(1536), "1.500") << comma.name();
}

class PackageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests out of each other's
    // directories. TearDown removes the directory with everything in it.
    dir_ = std::filesystem::temp_directory_path() /
           ("veltra-package-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PackageFileTest, OpensRegularFilesOnly) {
  const std::filesystem::path path = dir_ / "pkg.bin";
  const std::vector<std::uint8_t> bytes =
      PackageBuilder().Header("mIMF", 1).Image("GC", 1, 10).bytes;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::unique_ptr<ByteSource> file = OpenPackageFile(path.string().c_str());
  ASSERT_NE(file, nullptr);
  // Remaining follows the read position: the full size after opening, eight less after the header.
  // A 64-byte Read returns only what is left.
  EXPECT_EQ(file->Remaining(), bytes.size());
  std::uint8_t header[8];
  EXPECT_EQ(file->Read(header, sizeof header), 8u);
  EXPECT_EQ(file->Remaining(), bytes.size() - 8);
  std::uint8_t rest[64];
  EXPECT_EQ(file->Read(rest, sizeof rest), bytes.size() - 8);
  EXPECT_EQ(file->Remaining(), 0u);
}

// Only a regular file opens; anything else is named for what it is, and a named pipe without a
// writer does not hold the open up.
TEST_F(PackageFileTest, NamesWhatAPathIsWhenItIsNoFile) {
  const std::filesystem::path fifo = dir_ / "pipe.bin";
  // The pipe gets no writer; its case must come back as OpenProblem::Fifo.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name = "";
    std::string path;
    OpenProblem problem = OpenProblem::None;
  };
  const Case cases[] = {
      {.name = "missing", .path = (dir_ / "missing.bin").string(), .problem = OpenProblem::Missing},
      {.name = "under a missing folder",
       .path = (dir_ / "none" / "pkg.bin").string(),
       .problem = OpenProblem::Missing},
      {.name = "a directory", .path = dir_.string(), .problem = OpenProblem::Directory},
      {.name = "a named pipe", .path = fifo.string(), .problem = OpenProblem::Fifo},
      {.name = "a device", .path = "/dev/null", .problem = OpenProblem::Device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenProblem problem = OpenProblem::None;
    // Each refusal returns nullptr and reports its kind through the optional out-pointer. A path
    // under a missing folder counts as Missing, and /dev/null as Device.
    EXPECT_EQ(OpenPackageFile(c.path.c_str(), &problem), nullptr);
    EXPECT_EQ(problem, c.problem);
  }
}

// A file passes over data by seeking: what is passed over is never read.
TEST_F(PackageFileTest, SkipsWithoutReading) {
  const std::filesystem::path path = dir_ / "sparse.bin";
  std::ofstream(path, std::ios::binary) << "head";
  // resize_file extends the four written bytes with zeros to 5 GiB plus 12 bytes, more than 32
  // bits can count.
  std::filesystem::resize_file(path, (std::uint64_t{5} << 30) + 12);
  std::unique_ptr<ByteSource> file = OpenPackageFile(path.string().c_str());
  ASSERT_NE(file, nullptr);
  std::uint8_t bytes[4];
  ASSERT_EQ(file->Read(bytes, 4), 4u);
  // Skipping 5 GiB returns the full count and leaves 8 bytes, that is 5 GiB + 12 − 4 − 5 GiB. The
  // next four bytes read are zeros.
  EXPECT_EQ(file->Skip(std::uint64_t{5} << 30), std::uint64_t{5} << 30);
  EXPECT_EQ(file->Remaining(), 8u);
  ASSERT_EQ(file->Read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, bytes + 4), std::string(4, '\0'));
  // No further than the end.
  EXPECT_EQ(file->Skip(100), 4u);
  EXPECT_EQ(file->Remaining(), 0u);
}

}  // namespace
}  // namespace firmware
