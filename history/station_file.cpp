/*
 * Keeps a station's own burn record in an SQLite file, including rows that still wait to be sent
 * to a shared record named in their send_to column. Open creates missing parent folders for
 * writing and opens the file. Prepare then sets the busy timeout and either switches to WAL and
 * creates the tables, retrying while another connection holds the file, or, for reading, checks
 * that the tables exist. Reading a file that does not exist or has no tables leaves db_ null; List
 * and Waiting then give empty lists, MarkSent does nothing and Insert fails. When the tables
 * exist, Prepare refuses a layout version newer than kSchemaVersion.
 */
#include "history/station_file.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace history {

namespace {

// How long a write waits for another process's or thread's transaction before it fails. Rows
// are small and written in one short transaction each, so a wait this long means a stuck writer.
constexpr int kBusyTimeoutMs = 30000;
// How often the one step that does not wait by itself is tried again meanwhile.
constexpr int kBusyRetryMs = 20;

// Masks extended result codes down to their primary code, so every BUSY and LOCKED variant counts.
bool IsBusy(int result) {
  return (result & 0xFF) == SQLITE_BUSY || (result & 0xFF) == SQLITE_LOCKED;
}

// BEGIN IMMEDIATE takes the write lock at once, so two processes creating the file take turns; the
// version row is added only when the table has none.
constexpr const char* kCreate = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS veltra_schema (version INTEGER NOT NULL);
INSERT INTO veltra_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM veltra_schema);
CREATE TABLE IF NOT EXISTS burns (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  started TEXT NOT NULL,
  ended TEXT NOT NULL,
  station TEXT NOT NULL,
  program TEXT NOT NULL,
  uid TEXT NOT NULL,
  hw_version INTEGER NOT NULL,
  slot TEXT NOT NULL CHECK (slot IN ('general', 'inputs')),
  version_before TEXT NOT NULL,
  image_version TEXT NOT NULL,
  version_after TEXT NOT NULL,
  package TEXT NOT NULL,
  package_sha256 TEXT NOT NULL,
  image_sha256 TEXT NOT NULL,
  outcome TEXT NOT NULL
    CHECK (outcome IN ('burnt', 'failed', 'unconfirmed', 'interrupted', 'skipped')),
  exit_code INTEGER NOT NULL,
  log TEXT NOT NULL,
  send_to TEXT
);
CREATE INDEX IF NOT EXISTS burns_started ON burns (started);
CREATE INDEX IF NOT EXISTS burns_waiting ON burns (send_to) WHERE send_to IS NOT NULL;
COMMIT;
)sql";

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    (void)sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  [[nodiscard]] bool ok() const { return statement_ != nullptr; }
  // Binding to a statement that failed to prepare does nothing; reading it then fails.
  void Bind(int index, const std::string& text) {
    if (statement_ == nullptr) return;
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as the std::string built
    // from SlotText may be destroyed before Step.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  void Bind(int index, std::int64_t value) {
    if (statement_ != nullptr) sqlite3_bind_int64(statement_, index, value);
  }
  [[nodiscard]] int Step() { return sqlite3_step(statement_); }
  [[nodiscard]] std::string Text(int column) const {
    // The text is fetched before its byte count, the order SQLite needs for the count to describe
    // the same text; a NULL column gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text == nullptr
               ? std::string()
               : std::string(text,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  [[nodiscard]] std::int64_t Int(int column) const {
    return sqlite3_column_int64(statement_, column);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Reads a row whose columns are kRowColumns from the first on.
Row ReadRow(const Statement& statement) {
  // Column indices follow kRowColumns; a slot or outcome text the enums do not know falls back to
  // General or Failed.
  Row row;
  row.id = statement.Text(0);
  row.started = statement.Text(1);
  row.ended = statement.Text(2);
  row.station = statement.Text(3);
  row.program = statement.Text(4);
  row.uid = statement.Text(5);
  row.hwVersion = static_cast<std::uint32_t>(statement.Int(6));
  row.slot = ParseSlot(statement.Text(7)).value_or(Slot::General);
  row.versionBefore = statement.Text(8);
  row.imageVersion = statement.Text(9);
  row.versionAfter = statement.Text(10);
  row.package = statement.Text(11);
  row.packageSha256 = statement.Text(12);
  row.imageSha256 = statement.Text(13);
  row.outcome = ParseOutcome(statement.Text(14)).value_or(Outcome::Failed);
  row.exitCode = static_cast<int>(statement.Int(15));
  row.log = statement.Text(16);
  return row;
}

// Every row a statement selects, in order; false when it could not be prepared or read.
bool ReadRows(Statement& select, std::vector<Row>& rows) {
  if (!select.ok()) return false;
  int step = SQLITE_ROW;
  while ((step = select.Step()) == SQLITE_ROW) rows.push_back(ReadRow(select));
  // The loop stops at the first result that is not a row; only SQLITE_DONE means every row was
  // read, and on an error `rows` keeps those already read.
  return step == SQLITE_DONE;
}

// Creates the folders of `path` that are missing, private to the user as a data folder is.
bool MakeParentFolders(const std::string& path, std::string& message) {
  // The search starts at index 1 so a leading slash makes no empty folder name, and the last
  // component, the file itself, is never made: "a/b/record.db" creates "a" and "a/b".
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // An existing folder is not an error; 0700 keeps new folders private to the user.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      message = "cannot create the folder " + folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

StationFile::~StationFile() {
  sqlite3_close_v2(db_);
}

std::unique_ptr<StationFile> StationFile::Open(const std::string& path, Access access,
                                               std::string& message) {
  std::unique_ptr<StationFile> file(new StationFile(path));
  if (access == Access::Read) {
    struct stat info {};
    // Only a missing file is taken as an empty record, with db_ left null; any other stat failure
    // goes on to the open, which reports it.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return file;
  } else if (!MakeParentFolders(path, message)) {
    return nullptr;
  }
  const int flags =
      access == Access::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &file->db_, flags, nullptr) != SQLITE_OK) {
    message = file->Problem("cannot open");
    return nullptr;
  }
  if (!file->Prepare(access, message)) return nullptr;
  return file;
}

bool StationFile::Prepare(Access access, std::string& message) {
  // Set before anything else so every later statement waits up to 30 seconds for another writer
  // instead of failing at once.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (access == Access::Write) {
    // Readers then never stop a writer, and writers take turns on one short lock. Changing the
    // journal mode of a file that another connection is making or changing at the same moment
    // fails at once instead of waiting for the busy timeout, so that step is tried again.
    int result = SQLITE_BUSY;
    // result starts as BUSY so SetUp runs at least once; the first try does not sleep, and at 20
    // ms apart the loop makes at most 1500 tries.
    for (int waited = 0; waited < kBusyTimeoutMs && IsBusy(result); waited += kBusyRetryMs) {
      if (waited != 0) sqlite3_sleep(kBusyRetryMs);
      result = SetUp();
    }
    if (result != SQLITE_OK) {
      message = Problem("cannot write");
      return false;
    }
  } else {
    Statement tables(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'burns'");
    if (!tables.ok() || tables.Step() != SQLITE_ROW) {
      message = Problem("cannot read");
      return false;
    }
    if (tables.Int(0) == 0) {
      // A file without a record yet lists no rows.
      sqlite3_close_v2(db_);
      // With db_ null, List and Waiting give empty lists, MarkSent does nothing and Insert reports
      // the file as missing.
      db_ = nullptr;
      return true;
    }
  }
  Statement version(db_, "SELECT max(version) FROM veltra_schema");
  if (!version.ok() || version.Step() != SQLITE_ROW) {
    message = Problem("cannot read");
    return false;
  }
  // A NULL maximum from an empty table reads as 0 and is accepted.
  if (version.Int(0) > kSchemaVersion) {
    message = path_ + " was written by a later veltra (record layout " +
              std::to_string(version.Int(0)) + "); this one knows layout " +
              std::to_string(kSchemaVersion);
    return false;
  }
  return true;
}

int StationFile::SetUp() {
  {
    Statement mode(db_, "PRAGMA journal_mode=WAL");
    if (!mode.ok()) return sqlite3_errcode(db_);
    const int step = mode.Step();
    if (step != SQLITE_ROW) return step;
    if (mode.Text(0) != "wal") return SQLITE_ERROR;
  }
  const int created = sqlite3_exec(db_, kCreate, nullptr, nullptr, nullptr);
  // The rollback ends the transaction BEGIN IMMEDIATE may have left open when a later statement
  // failed; the returned code still comes from the script, so IsBusy sees it.
  if (created != SQLITE_OK) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return created;
}

std::string StationFile::Problem(const char* what) const {
  return std::string(what) + " the burn record " + path_ + ": " +
         (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
}

bool StationFile::Insert(const Row& row, const std::string& sendTo, std::string& message) {
  if (db_ == nullptr) {
    message = "the burn record " + path_ + " is missing and was opened for reading";
    return false;
  }
  Statement insert(db_, std::string("INSERT INTO burns (") + kRowColumns +
                            ", send_to) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                            "?12, ?13, ?14, ?15, ?16, ?17, ?18)");
  if (!insert.ok()) {
    message = Problem("cannot write");
    return false;
  }
  insert.Bind(1, row.id);
  insert.Bind(2, row.started);
  insert.Bind(3, row.ended);
  insert.Bind(4, row.station);
  insert.Bind(5, row.program);
  insert.Bind(6, row.uid);
  insert.Bind(7, std::int64_t{row.hwVersion});
  insert.Bind(8, std::string(SlotText(row.slot)));
  insert.Bind(9, row.versionBefore);
  insert.Bind(10, row.imageVersion);
  insert.Bind(11, row.versionAfter);
  insert.Bind(12, row.package);
  insert.Bind(13, row.packageSha256);
  insert.Bind(14, row.imageSha256);
  insert.Bind(15, std::string(OutcomeText(row.outcome)));
  insert.Bind(16, std::int64_t{row.exitCode});
  insert.Bind(17, row.log);
  // Left unbound, ?18 is NULL, so the row waits for no shared record; Waiting finds only rows
  // bound to a name.
  if (!sendTo.empty()) insert.Bind(18, sendTo);
  // id is UNIQUE in this table, so inserting a duplicate id makes the step fail and returns false.
  if (insert.Step() != SQLITE_DONE) {
    message = Problem("cannot write");
    return false;
  }
  return true;
}

bool StationFile::MarkSent(const std::string& id, std::string& message) {
  if (db_ == nullptr) return true;
  // An id that is not in the file changes no row and still counts as done.
  Statement update(db_, "UPDATE burns SET send_to = NULL WHERE id = ?1");
  if (!update.ok()) {
    message = Problem("cannot write");
    return false;
  }
  update.Bind(1, id);
  if (update.Step() != SQLITE_DONE) {
    message = Problem("cannot write");
    return false;
  }
  return true;
}

bool StationFile::Waiting(const std::string& sendTo, std::vector<Row>& rows, std::string& message) {
  rows.clear();
  if (db_ == nullptr) return true;
  Statement select(
      db_, std::string("SELECT ") + kRowColumns + " FROM burns WHERE send_to = ?1 ORDER BY seq");
  select.Bind(1, sendTo);
  if (ReadRows(select, rows)) return true;
  message = Problem("cannot read");
  return false;
}

bool StationFile::List(const Filter& filter, std::vector<Row>& rows, std::string& message) {
  rows.clear();
  if (db_ == nullptr) return true;
  Statement select(db_, std::string("SELECT ") + kRowColumns + R"sql( FROM burns
      WHERE (?1 = '' OR upper(substr(uid, 1, length(?1))) = upper(?1))
        AND (?2 = '' OR started >= ?2)
        AND (?3 = '' OR outcome = ?3)
      ORDER BY started DESC, seq DESC)sql");
  select.Bind(1, filter.uidPrefix);
  // An empty `since` skips the time test; otherwise comparing text orders by time when both sides
  // are in the record's fixed-width UTC form.
  select.Bind(2, filter.since);
  select.Bind(3, std::string(filter.outcome ? OutcomeText(*filter.outcome) : ""));
  if (ReadRows(select, rows)) return true;
  message = Problem("cannot read");
  return false;
}

}  // namespace history
