// The burn record a site shares, on a real PostgreSQL server that each test starts for itself:
// every field kept, the tables made when missing, and rows that a lost connection could not
// send, sent once by the next run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/store.h"
#include "platform/clock.h"
#include "tests/history/history_fixture.h"
#include "tests/history/postgres_server.h"

namespace {

using history::Access;
using history::Row;
using history::Store;
using history::WriteResult;
using history_test::FullRow;
using history_test::Listed;
using history_test::PostgresServer;
using history_test::TempFolder;

class SharedRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // Like the tests of the Windows build under Wine: skipped without the server's programs,
    // failed in CI, which must run them.
    if (PostgresServer::FindPrograms().empty()) {
      if (std::getenv("CI") != nullptr) {
        FAIL() << "the PostgreSQL server programs are missing (scripts/deps installs them)";
      }
      GTEST_SKIP() << "no PostgreSQL server programs in /usr/lib/postgresql/*/bin";
    }
    server_ = std::make_unique<PostgresServer>();
    std::string message;
    ASSERT_TRUE(server_->Start(message)) << message;
  }

  std::unique_ptr<Store> Open(Access access = Access::Write) {
    std::string message;
    std::unique_ptr<Store> store =
        Store::Open({.url = server_->Url(), .stationFile = station_, .access = access}, message);
    EXPECT_TRUE(store) << message;
    return store;
  }

  TempFolder folder_;
  const std::string station_ = folder_ / "station.db";
  std::unique_ptr<PostgresServer> server_;
};

TEST_F(SharedRecord, KeepsEveryFieldAndACopyOnTheStation) {
  // Listing a record nobody has written yet makes nothing.
  {
    const std::unique_ptr<Store> reader = Open(Access::Read);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(Listed(*reader).empty());
  }
  const std::unique_ptr<Store> store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Name().rfind("postgresql://veltra@", 0), 0u) << store->Name();
  Row row = FullRow();
  row.log += "Device answer: \xFF\r\n";  // not UTF-8, which the server would refuse as it is
  std::string message;
  ASSERT_EQ(store->Write(row, message), WriteResult::Written) << message;

  const std::vector<Row> shared = Listed(*Open(Access::Read));
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0], row);
  std::string note;
  const std::unique_ptr<Store> station = Store::Open({.url = station_}, note);
  ASSERT_TRUE(station) << note;
  const std::vector<Row> kept = Listed(*station);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], row);
  // A row whose sending reached the server but whose answer did not still waits on the
  // station; the next run sends it again, and the shared record keeps it once.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(station_.c_str(), &db), SQLITE_OK);
    const std::string waits = "UPDATE burns SET send_to = '" + store->Name() + "'";
    EXPECT_EQ(sqlite3_exec(db, waits.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::unique_ptr<Store> next =
      Store::Open({.url = server_->Url(), .stationFile = station_}, note);
  ASSERT_TRUE(next) << note;
  EXPECT_EQ(note, "sent 1 burn row(s) of earlier runs to " + store->Name());
  EXPECT_EQ(Listed(*next).size(), 1u);
  ASSERT_TRUE(Store::Open({.url = server_->Url(), .stationFile = station_}, note));
  EXPECT_EQ(note, "");
}

TEST_F(SharedRecord, ListsNewestFirstAndFilters) {
  const std::unique_ptr<Store> store = Open();
  ASSERT_TRUE(store);
  history_test::ExpectListsNewestFirstAndFilters(*store);
}

TEST_F(SharedRecord, RowsALostConnectionFailedAreSentOnceByTheNextRun) {
  constexpr int kWriters = 4;
  // Rows before the server is killed, and after it, so that the kill falls among them.
  constexpr int kRowsBefore = 20;
  constexpr int kRowsAfter = 20;
  constexpr int kMostRowsEach = 1000;
  constexpr std::uint64_t kWaitLimitMs = 60000;
  platform::SystemClock clock;

  struct Writer {
    std::atomic<int> rows{0};
    std::map<std::string, WriteResult> results;
    bool opened = false;
  };
  Writer writers[kWriters];
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Each writer opens the record itself, as parallel runs on several stations would, and the
  // first of them makes the tables.
  for (Writer& writer : writers) {
    threads.emplace_back([&] {
      const std::unique_ptr<Store> store = Open();
      writer.opened = store != nullptr;
      for (int i = 0; store && !stop && i < kMostRowsEach; ++i) {
        Row row = FullRow();
        row.uid = "W" + std::to_string(&writer - writers) + "." + std::to_string(i);
        std::string message;
        const WriteResult result = store->Write(row, message);
        writer.results[row.id] = result;
        ++writer.rows;
      }
    });
  }
  const auto total = [&] {
    int sum = 0;
    for (const Writer& writer : writers) sum += writer.rows;
    return sum;
  };
  const auto waitFor = [&](auto reached) {
    const std::uint64_t start = clock.NowMs();
    while (!reached() && clock.NowMs() - start < kWaitLimitMs) clock.Sleep(2);
    return reached();
  };
  const bool started = waitFor([&] {
    for (const Writer& writer : writers) {
      if (writer.rows == 0) return false;
    }
    return total() >= kRowsBefore;
  });
  std::string message;
  const bool killed = started && server_->Kill(message);
  const int atKill = total();
  const bool wroteAfter = killed && waitFor([&] { return total() >= atKill + kRowsAfter; });
  stop = true;
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(started) << "the writers did not get going";
  ASSERT_TRUE(killed) << message;
  ASSERT_TRUE(wroteAfter) << "the writers stopped writing when the server went away";

  std::set<std::string> ids;
  std::map<WriteResult, int> counts;
  for (const Writer& writer : writers) {
    EXPECT_TRUE(writer.opened);
    for (const auto& [id, result] : writer.results) {
      ids.insert(id);
      ++counts[result];
    }
  }
  EXPECT_EQ(counts[WriteResult::Lost], 0);
  EXPECT_GE(counts[WriteResult::Written], kRowsBefore / 2);
  EXPECT_GE(counts[WriteResult::Deferred], kRowsAfter);

  // The next run sends what waits, once.
  ASSERT_TRUE(server_->Start(message)) << message;
  const std::unique_ptr<Store> next =
      Store::Open({.url = server_->Url(), .stationFile = station_}, message);
  ASSERT_TRUE(next) << message;
  EXPECT_NE(message.find("sent " + std::to_string(counts[WriteResult::Deferred]) + " burn row"),
            std::string::npos)
      << message;
  std::multiset<std::string> listed;
  for (const Row& row : Listed(*next)) listed.insert(row.id);
  EXPECT_EQ(listed.size(), ids.size());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), ids);

  // And the run after that finds nothing waiting.
  ASSERT_TRUE(Store::Open({.url = server_->Url(), .stationFile = station_}, message));
  EXPECT_EQ(message, "");
}

}  // namespace
