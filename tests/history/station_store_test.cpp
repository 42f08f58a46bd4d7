// The burn record in the station's SQLite file: every field kept, filters, writers side by side,
// and stores that cannot be written.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/store.h"
#include "tests/history/history_fixture.h"

namespace {

using history::Access;
using history::Outcome;
using history::Row;
using history::Store;
using history::WriteResult;
using history_test::FullRow;
using history_test::Listed;
using history_test::TempFolder;

// Opens a store and records a non-fatal failure with the open's message when the result is null.
// The null pointer is still returned, so each caller follows with ASSERT_TRUE before using it.
std::unique_ptr<Store> OpenOrFail(const history::StoreOptions& options) {
  std::string message;
  std::unique_ptr<Store> store = Store::Open(options, message);
  EXPECT_NE(store, nullptr) << message;
  return store;
}

// Sets an environment variable for the test's duration.
class ScopedVariable {
 public:
  // Notes whether the variable existed, and its old text, before changing it, so the destructor
  // can put it back. A null value removes the variable rather than setting it empty.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    had_ = std::getenv(name) != nullptr;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the environment as it was at construction: the old text if the variable existed,
  // otherwise no variable at all.
  ~ScopedVariable() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copying is deleted so that one variable is never restored by two objects.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // The caller's pointer is kept as it is and read again in the destructor, so it must outlive the
  // object, as the string literals passed here do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(StationStore, KeepsEveryFieldOfARow) {
  TempFolder folder;
  const std::string file = folder / "history.db";
  Row row = FullRow();
  {
    const std::unique_ptr<Store> store = OpenOrFail({.url = file});
    ASSERT_TRUE(store);
    std::string message;
    ASSERT_EQ(store->Write(row, message), WriteResult::Written) << message;
  }
  // The id the row carries after the write has 32 characters.
  EXPECT_EQ(row.id.size(), 32u);
  // Read by another opening, as `veltra history` reads what a burn wrote.
  const std::unique_ptr<Store> reader = OpenOrFail({.url = file, .access = Access::Read});
  ASSERT_TRUE(reader);
  const std::vector<Row> rows = Listed(*reader);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], row);
}

TEST(StationStore, KeepsTimesInTheRecordsFormAndTextThatIsUtf8) {
  TempFolder folder;
  const std::unique_ptr<Store> store = OpenOrFail({.url = "sqlite:" + (folder / "h.db")});
  ASSERT_TRUE(store);
  Row row = FullRow();
  // The +01:00 offset is taken off, so this time comes back as 09:30:12 UTC with milliseconds
  // added. The ended time, which has no zone and no seconds, comes back as 09:31:00.000Z.
  row.started = "2025-03-01T10:30:12+01:00";
  row.ended = "2025-03-01 09:31";
  // A lone 0xFF byte is not UTF-8. It comes back as the replacement character U+FFFD (bytes EF BF
  // BD), and the text around it is kept.
  row.log = "Device answer: \xFF\r\n";
  std::string message;
  ASSERT_EQ(store->Write(row, message), WriteResult::Written) << message;
  const std::vector<Row> rows = Listed(*store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].started, "2025-03-01T09:30:12.000Z");
  EXPECT_EQ(rows[0].ended, "2025-03-01T09:31:00.000Z");
  EXPECT_EQ(rows[0].log, "Device answer: \xEF\xBF\xBD\r\n");

  // A row with no end time is refused as Lost, and the list still holding one row shows that
  // nothing of it was kept.
  Row timeless = FullRow();
  timeless.ended = "";
  EXPECT_EQ(store->Write(timeless, message), WriteResult::Lost);
  EXPECT_EQ(Listed(*store).size(), 1u);
}

TEST(StationStore, ListsNewestFirstAndFilters) {
  TempFolder folder;
  const std::unique_ptr<Store> store = OpenOrFail({.url = folder / "h.db"});
  ASSERT_TRUE(store);
  history_test::ExpectListsNewestFirstAndFilters(*store);
}

TEST(StationStore, WritersSideBySideKeepEveryRow) {
  TempFolder folder;
  // The folder "new" does not exist yet either, so the writers also race to make it.
  const std::string file = folder / "new/history.db";
  constexpr int kWriters = 4;
  constexpr int kRowsEach = 25;
  // Each writer opens the file itself, as parallel burns in separate processes do, and all of
  // them start on a file that is not there yet.
  std::vector<std::thread> writers;
  // Each thread touches only its own slot of ids and failures, so these vectors need no lock. They
  // are read only after every thread has joined.
  std::vector<std::vector<std::string>> ids(kWriters);
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::string message;
      const std::unique_ptr<Store> store = Store::Open({.url = file}, message);
      if (!store) {
        ADD_FAILURE() << message;
        // A writer that cannot open counts all of its rows as failed, so the comparison below
        // shows which writer it was.
        failures[w] = kRowsEach;
        return;
      }
      for (int i = 0; i < kRowsEach; ++i) {
        Row row = FullRow();
        row.uid = "W" + std::to_string(w);
        if (store->Write(row, message) != WriteResult::Written) ++failures[w];
        // The id is kept even when the write failed, so a lost row shows up as a difference
        // between the listed and written sets.
        ids[w].push_back(row.id);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));

  const std::unique_ptr<Store> store = OpenOrFail({.url = file});
  ASSERT_TRUE(store);
  std::set<std::string> listed;
  for (const Row& row : Listed(*store)) listed.insert(row.id);
  std::set<std::string> written;
  for (const auto& each : ids) written.insert(each.begin(), each.end());
  // All 100 ids (4 writers × 25 rows) must differ; a repeated id would make the set smaller.
  EXPECT_EQ(written.size(), std::size_t{kWriters * kRowsEach});
  EXPECT_EQ(listed, written);
}

TEST(StationStore, DefaultFileFollowsTheDataFolderAndIsMadeWithIt) {
  TempFolder folder;
  const std::string home = folder / "home/.local/share/veltra/history.db";
  struct Case {
    const char* name = "";
    std::optional<std::string> dataHome;
    std::string expected;
  };
  const Case cases[] = {
      {.name = "XDG_DATA_HOME",
       .dataHome = folder / "data",
       .expected = folder / "data/veltra/history.db"},
      {.name = "not set", .expected = home},
      {.name = "relative, so ignored", .dataHome = "relative", .expected = home},
  };
  // Both variables are set inside each case and restored at the end of its pass, so no case sees
  // the values of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedVariable homeVariable("HOME", (folder / "home").c_str());
    const ScopedVariable data("XDG_DATA_HOME", c.dataHome ? c.dataHome->c_str() : nullptr);
    EXPECT_EQ(history::DefaultStationFile(), c.expected);
  }

  const ScopedVariable data("XDG_DATA_HOME", (folder / "data").c_str());
  const std::string expected = folder / "data/veltra/history.db";
  // Reading makes nothing; writing makes the folder and the file.
  const std::unique_ptr<Store> reader = OpenOrFail({.access = Access::Read});
  ASSERT_TRUE(reader);
  EXPECT_TRUE(Listed(*reader).empty());
  EXPECT_FALSE(std::filesystem::exists(folder / "data"));
  // Empty options mean the default file with write access. This opening makes folder/data/veltra
  // and the file, and the store's name is that plain path.
  const std::unique_ptr<Store> writer = OpenOrFail({});
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Name(), expected);
  EXPECT_TRUE(std::filesystem::is_regular_file(expected));
}

TEST(StationStore, StoresThatCannotBeWrittenRefuseToOpen) {
  TempFolder folder;
  // A file sits where the store's folder would go, so that folder cannot be made.
  std::ofstream(folder / "plain-file") << "not a folder";
  std::ofstream(folder / "not-a-db") << std::string(4096, 'x');
  {
    // A record made by a later veltra is not misread.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "later.db").c_str(), &db), SQLITE_OK);
    // A schema table holding version 2, a layout newer than this store reads.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE veltra_schema (version INTEGER NOT NULL);"
                           "INSERT INTO veltra_schema VALUES (2);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  struct Case {
    const char* name = "";
    std::string url;
    const char* says = "";
  };
  // Each case must fail to open and name its cause in the message, for example "plain-file" for
  // the blocked folder or "unknown kind" for a mysql url. The PostgreSQL case points its host at a
  // socket folder with no server and a 2-second connect timeout, so the open fails quickly.
  const Case cases[] = {
      {.name = "folder is a file", .url = folder / "plain-file/history.db", .says = "plain-file"},
      {.name = "not a database", .url = folder / "not-a-db", .says = "not-a-db"},
      {.name = "later layout", .url = folder / "later.db", .says = "later veltra"},
      {.name = "unknown kind", .url = "mysql://bench/record", .says = "unknown kind"},
      {.name = "shared record out of reach",
       .url = "postgresql://veltra@/veltra?host=" + (folder / "no-server") + "&connect_timeout=2",
       .says = "cannot reach the burn record postgresql://veltra@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_EQ(Store::Open({.url = c.url, .stationFile = folder / "station.db"}, message), nullptr);
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

}  // namespace
