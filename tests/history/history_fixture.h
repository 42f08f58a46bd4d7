/*
 * Shared helpers for the history tests. TempFolder makes a private folder with mkdtemp and deletes
 * it with its contents on destruction. FullRow gives a row with a distinct value in each field.
 * Listed wraps Store::List and records a failure when the listing fails.
 * ExpectListsNewestFirstAndFilters writes five rows into any store, then compares the ids each
 * filter lists against a table, so every store kind can be held to the same ordering and
 * filtering.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/record.h"
#include "history/store.h"

namespace history_test {

// A folder of the test's own, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veltra-history-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place through the string's writable buffer. If it fails,
    // path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // Joins with "/" and returns a std::string, so the result can go straight into string parameters
  // such as a store url or a command argument.
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A row with every field set to a value of its own, so that a field that is lost or swapped on
// the way shows.
inline history::Row FullRow() {
  // hwVersion 0x1A, a package path with non-ASCII text, a comma and quotes, and a log with CR LF
  // line ends exercise formatting and quoting. The outcome and exit code are left for tests to
  // override.
  return {.started = "2025-03-01T09:30:12.345Z",
          .ended = "2025-03-01T09:31:02.007Z",
          .station = "bench-3.line-a",
          .program = "veltra 1.36",
          .uid = "VSIM001.03.00012345",
          .hwVersion = 0x1A,
          .slot = history::Slot::Inputs,
          .versionBefore = "1.35",
          .imageVersion = "1.36",
          .versionAfter = "1.36",
          .package = "/srv/packages/Ümlaut, \"quoted\"/UpdateAppImg.bin",
          .packageSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
          .imageSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
          .outcome = history::Outcome::Unconfirmed,
          .exitCode = 9,
          .log = "Upload inputs ctrl. image.\r\nBurning...\r\nInstrument not found again!\r\n"};
}

// Every row the store lists for `filter`.
inline std::vector<history::Row> Listed(history::Store& store, const history::Filter& filter = {}) {
  std::vector<history::Row> rows;
  std::string message;
  // EXPECT rather than ASSERT, so a failed List still returns whatever rows holds and the caller's
  // own checks run.
  EXPECT_TRUE(store.List(filter, rows, message)) << message;
  return rows;
}

// Writes five burns out of order and checks what each filter lists: the same cases for every
// kind of store.
inline void ExpectListsNewestFirstAndFilters(history::Store& store) {
  using history::Outcome;
  using history::Row;
  struct Burn {
    const char* id;
    const char* started;
    const char* uid;
    Outcome outcome;
  };
  // Written out of order, one a millisecond after another.
  const Burn burns[] = {
      {"b", "2025-03-02T08:00:00.000Z", "VSIM001.03.00000002", Outcome::Failed},
      {"a", "2025-03-01T08:00:00.000Z", "VSIM001.03.00000001", Outcome::Burnt},
      {"d", "2025-03-03T08:00:00.000Z", "VSIM001.03.00000001", Outcome::Burnt},
      {"e", "2025-03-03T08:00:00.001Z", "ABC002.01.00000007", Outcome::Skipped},
      {"c", "2025-03-02T12:00:00.000Z", "VSIM001.03.00000001", Outcome::Interrupted},
  };
  for (const Burn& burn : burns) {
    Row row = FullRow();
    row.id = burn.id;
    // Each burn starts and ends at the same moment.
    row.started = row.ended = burn.started;
    row.uid = burn.uid;
    row.outcome = burn.outcome;
    std::string message;
    ASSERT_EQ(store.Write(row, message), history::WriteResult::Written) << message;
  }
  struct Case {
    const char* name = "";
    history::Filter filter;
    std::vector<std::string> ids;
  };
  // Traced on the burns above: "e" is one millisecond after "d" and lists first, so ordering keeps
  // milliseconds. "since" keeps "c", which starts exactly at the bound. "vsim" matches b, a, c and
  // d but not e. "all three" narrows the uid-1 rows a, c and d to c and d by date, then to d by
  // outcome.
  const Case cases[] = {
      {.name = "all", .ids = {"e", "d", "c", "b", "a"}},
      {.name = "whole UID", .filter = {.uidPrefix = "VSIM001.03.00000001"}, .ids = {"d", "c", "a"}},
      {.name = "prefix in any case", .filter = {.uidPrefix = "vsim"}, .ids = {"d", "c", "b", "a"}},
      {.name = "no such UID", .filter = {.uidPrefix = "XYZ"}},
      {.name = "since", .filter = {.since = "2025-03-02T12:00:00.000Z"}, .ids = {"e", "d", "c"}},
      {.name = "outcome", .filter = {.outcome = Outcome::Burnt}, .ids = {"d", "a"}},
      {.name = "all three",
       .filter = {.uidPrefix = "VSIM001.03.00000001",
                  .since = "2025-03-02T00:00:00.000Z",
                  .outcome = Outcome::Burnt},
       .ids = {"d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (const Row& row : Listed(store, c.filter)) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids);
  }
}

}  // namespace history_test
