// `veltra history` and the record's options as a user types them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "history/store.h"
#include "tests/cli/run_in.h"
#include "tests/history/history_fixture.h"

namespace {

using history::Row;
using history_test::FullRow;
using history_test::TempFolder;
using nlohmann::json;

using cli_test::RunResult;

// Runs the command line with these arguments through cli_test::RunIn, passing an empty first
// argument, and hands back the exit code and the standard output and error text the tests check.
RunResult RunVeltra(std::vector<std::string> args) {
  return cli_test::RunIn({}, std::move(args));
}

// A record of three burns: two on one instrument, one on another.
class HistoryCommand : public ::testing::Test {
 protected:
  // Each row is pushed into rows_ only after Write returns, so rows_ holds the row as it stood
  // once stored. The tests compare the command's output against these rows.
  void SetUp() override {
    std::string message;
    // The store is only needed to fill the file. It goes out of scope when SetUp ends, and the
    // tests read the record through the command line.
    const std::unique_ptr<history::Store> store = history::Store::Open({.url = file_}, message);
    ASSERT_TRUE(store) << message;
    Row first = FullRow();
    // Set apart from FullRow's Unconfirmed outcome and exit code 9, so this is the only burnt row
    // and the --outcome burnt filter picks out this row alone.
    first.outcome = history::Outcome::Burnt;
    first.exitCode = 0;
    Row second = FullRow();
    // One day after the first row, so it lists first. The empty versionAfter shows as "-" in the
    // After column of the table.
    second.started = "2025-03-02T10:00:00.000Z";
    second.ended = "2025-03-02T10:00:30.000Z";
    second.slot = history::Slot::General;
    second.versionAfter = "";
    Row other = FullRow();
    // An older start and a UID outside the VSIM prefix keep this row out of the --device vsim and
    // --since 2025-03-01 selection. An hwVersion of 0 prints as "-" in the HW column, where 0x1A
    // prints as 0x1A.
    other.started = "2025-02-20T07:00:00.000Z";
    other.uid = "ABC002.01.00000007";
    other.hwVersion = 0;
    for (Row* row : {&first, &second, &other}) {
      ASSERT_EQ(store->Write(*row, message), history::WriteResult::Written) << message;
      rows_.push_back(*row);
    }
  }

  TempFolder folder_;
  const std::string file_ = folder_ / "history.db";
  std::vector<Row> rows_;  // as written: first, second, other
};

// Rows come newest start first: second (03-02), first (03-01), other (02-20). Times drop the T and
// the milliseconds, and the columns are padded to fixed widths.
TEST_F(HistoryCommand, ListsNewestFirstForPeople) {
  const RunResult run = RunVeltra({"history", "--history", file_});
  ASSERT_EQ(run.exit, cli::EXIT_OK) << run.err;
  EXPECT_EQ(run.out,
            "Started (UTC)        UID                    HW     Slot     Before  Image   After   "
            "Outcome      Exit Station\n"
            "2025-03-02 10:00:00  VSIM001.03.00012345    0x1A   general  1.35    1.36    -       "
            "unconfirmed  9    bench-3.line-a\n"
            "2025-03-01 09:30:12  VSIM001.03.00012345    0x1A   inputs   1.35    1.36    1.36    "
            "burnt        0    bench-3.line-a\n"
            "2025-02-20 07:00:00  ABC002.01.00000007     -      inputs   1.35    1.36    1.36    "
            "unconfirmed  9    bench-3.line-a\n");
}

TEST_F(HistoryCommand, JsonCarriesEveryField) {
  // --json before or after the subcommand, and the store named by the variable.
  setenv("VELTRA_HISTORY", file_.c_str(), 1);
  const RunResult run =
      RunVeltra({"history", "--json", "--device", "vsim", "--since", "2025-03-01"});
  unsetenv("VELTRA_HISTORY");
  ASSERT_EQ(run.exit, cli::EXIT_OK) << run.err;
  // The output holds one JSON object per line. Here that is second, then first, then a summary
  // whose count is the two burns that passed the UID prefix and date filters.
  std::istringstream lines(run.out);
  std::string line;
  std::vector<json> events;
  while (std::getline(lines, line)) events.push_back(json::parse(line));
  ASSERT_EQ(events.size(), 3u);
  const Row& row = rows_[0];
  const json& burn = events[1];
  EXPECT_EQ(burn["event"], "burn");
  EXPECT_EQ(burn["id"], row.id);
  EXPECT_EQ(burn["started"], row.started);
  EXPECT_EQ(burn["ended"], row.ended);
  EXPECT_EQ(burn["station"], row.station);
  EXPECT_EQ(burn["program"], row.program);
  EXPECT_EQ(burn["uid"], row.uid);
  EXPECT_EQ(burn["hw_version"], row.hwVersion);
  EXPECT_EQ(burn["slot"], "inputs");
  EXPECT_EQ(burn["version_before"], row.versionBefore);
  EXPECT_EQ(burn["image_version"], row.imageVersion);
  EXPECT_EQ(burn["version_after"], row.versionAfter);
  EXPECT_EQ(burn["package"], row.package);
  EXPECT_EQ(burn["package_sha256"], row.packageSha256);
  EXPECT_EQ(burn["image_sha256"], row.imageSha256);
  EXPECT_EQ(burn["outcome"], "burnt");
  EXPECT_EQ(burn["exit_code"], 0);
  EXPECT_EQ(burn["log"], row.log);
  // Seventeen record fields plus "event" make 18 keys, so any extra or missing field fails here.
  EXPECT_EQ(burn.size(), 18u);
  EXPECT_EQ(events[0]["id"], rows_[1].id);
  EXPECT_EQ(events[2]["event"], "summary");
  EXPECT_EQ(events[2]["count"], 2);
}

// Only the burnt row is listed. The package path holds a comma and quotes, so it is wrapped in
// quotes with inner quotes doubled, and the log holds CR LF, so it is quoted too. hw_version
// prints in decimal: 0x1A becomes 26.
TEST_F(HistoryCommand, CsvQuotesWhatNeedsIt) {
  const RunResult run = RunVeltra({"history", "--history", file_, "--csv", "--outcome", "burnt"});
  ASSERT_EQ(run.exit, cli::EXIT_OK) << run.err;
  const Row& row = rows_[0];
  EXPECT_EQ(run.out,
            "id,started,ended,station,program,uid,hw_version,slot,version_before,image_version,"
            "version_after,package,package_sha256,image_sha256,outcome,exit_code,log\n" +
                row.id + "," + row.started + "," + row.ended +
                ",bench-3.line-a,veltra 1.36,VSIM001.03.00012345,26,inputs,1.35,1.36,1.36,"
                "\"/srv/packages/Ümlaut, \"\"quoted\"\"/UpdateAppImg.bin\"," +
                row.packageSha256 + "," + row.imageSha256 + ",burnt,0,\"" + row.log + "\"\n");
}

TEST_F(HistoryCommand, RefusesWhatItCannotDo) {
  struct Case {
    const char* name = "";
    std::vector<std::string> args;
    int exit = cli::EXIT_USAGE;
    const char* says = "";
  };
  const Case cases[] = {
      {.name = "no date", .args = {"--since", "last week"}, .says = "no ISO 8601 date"},
      {.name = "no outcome", .args = {"--outcome", "fine"}, .says = "--outcome"},
      {.name = "empty selector", .args = {"--device", ""}, .says = "names no instrument"},
      {.name = "two formats", .args = {"--json", "--csv"}, .says = "exclude each other"},
      {.name = "nothing to list", .args = {"--no-history"}, .says = "--no-history"},
      {.name = "record unreadable",
       .args = {"--history", folder_ / "history.db/inside"},
       .exit = cli::EXIT_FILE_ERROR,
       .says = "history.db/inside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"history"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Usage cases get a valid --history appended, so the only fault in the command is the one
    // under test. The unreadable case names its own path beneath the record file and expects a
    // file error that mentions it.
    if (c.exit == cli::EXIT_USAGE) args.insert(args.end(), {"--history", file_});
    const RunResult run = RunVeltra(args);
    EXPECT_EQ(run.exit, c.exit);
    // Each case needs only a fragment of the error text, and the full text is printed when that
    // fragment is missing.
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// The options are given before the "list" subcommand here, and the refusal comes with the usage
// exit code.
TEST(HistoryOptions, ASinglePlaceForTheRecord) {
  // --history and --no-history contradict each other.
  const RunResult both = RunVeltra({"--history", "/tmp/h.db", "--no-history", "list"});
  EXPECT_EQ(both.exit, cli::EXIT_USAGE);
  EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
  // A record that is missing lists nothing and is not made by listing.
  TempFolder folder;
  const RunResult empty = RunVeltra({"history", "--history", folder / "none.db"});
  EXPECT_EQ(empty.exit, cli::EXIT_OK) << empty.err;
  EXPECT_EQ(empty.out, "No burn in the record " + (folder / "none.db") + " matches.\n");
  // Listing a record that is missing reports no match and leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(folder / "none.db"));
}

}  // namespace
