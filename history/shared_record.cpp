/*
 * Keeps burn rows in a shared PostgreSQL database through one libpq connection. Open builds the
 * connection from fixed defaults overridden by the URL and renames the record after what the
 * server reports. PrepareTables then checks the layout version, creating the tables under an
 * advisory lock when writing. Insert sends one row as text parameters and counts an existing id as
 * taken, while List selects rows with optional filters and parses them back into Row. Once a
 * failed insert finds the connection dropped, lost_ makes every later Insert return Unreachable
 * without contacting the server, and missing_ makes List return nothing.
 */
#include "history/shared_record.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "history/station_file.h"

namespace history {

namespace {

// Connection settings the URL may override: a server out of reach is given up on after a while
// instead of holding the burn, and a link that dies quietly is noticed by the keepalives.
constexpr const char* kDefaultKeys[] = {"connect_timeout",  "application_name",
                                        "keepalives_idle",  "keepalives_interval",
                                        "keepalives_count", "tcp_user_timeout"};
// Paired by index with kDefaultKeys; both arrays must keep the same length and order.
constexpr const char* kDefaultValues[] = {"10", "veltra", "10", "5", "3", "30000"};

// Every site's veltra takes this lock while it makes the tables, so that two stations that
// start at once do not both create them.
constexpr const char* kSchemaLock = "8462395531077324801";

constexpr const char* kCreate = R"sql(
BEGIN;
SELECT pg_advisory_xact_lock(%LOCK%);
CREATE TABLE IF NOT EXISTS veltra_schema (version integer PRIMARY KEY);
CREATE TABLE IF NOT EXISTS burns (
  id text PRIMARY KEY,
  started timestamptz NOT NULL,
  ended timestamptz NOT NULL,
  station text NOT NULL,
  program text NOT NULL,
  uid text NOT NULL,
  hw_version integer NOT NULL,
  slot text NOT NULL CHECK (slot IN ('general', 'inputs')),
  version_before text NOT NULL,
  image_version text NOT NULL,
  version_after text NOT NULL,
  package text NOT NULL,
  package_sha256 text NOT NULL,
  image_sha256 text NOT NULL,
  outcome text NOT NULL
    CHECK (outcome IN ('burnt', 'failed', 'unconfirmed', 'interrupted', 'skipped')),
  exit_code integer NOT NULL,
  log text NOT NULL
);
CREATE INDEX IF NOT EXISTS burns_started ON burns (started);
CREATE INDEX IF NOT EXISTS burns_uid ON burns (uid);
INSERT INTO veltra_schema (version) VALUES (1) ON CONFLICT DO NOTHING;
COMMIT;
)sql";

// The columns as kRowColumns names them, with the times in the record's form.
constexpr const char* kSelectColumns =
    "id, to_char(started AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "to_char(ended AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), station, program, "
    "uid, hw_version, slot, version_before, image_version, version_after, package, "
    "package_sha256, image_sha256, outcome, exit_code, log";

// The SQLSTATE PostgreSQL reports for a table that does not exist, used to tell a fresh database
// from a failing one.
constexpr const char* kUndefinedTable = "42P01";

// A result that clears itself.
class Result {
 public:
  // Takes ownership of the result; copying is deleted so PQclear runs exactly once per result.
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  [[nodiscard]] bool Is(ExecStatusType status) const { return PQresultStatus(result_) == status; }
  [[nodiscard]] bool State(const char* sqlState) const {
    // PQresultErrorField gives null when the field is absent, as for a successful result, so that
    // case counts as no match.
    const char* state = PQresultErrorField(result_, PG_DIAG_SQLSTATE);
    return state != nullptr && std::strcmp(state, sqlState) == 0;
  }
  [[nodiscard]] int Rows() const { return PQntuples(result_); }
  [[nodiscard]] std::string Text(int row, int column) const {
    // PQgetlength gives the exact byte count, so the value is copied by length rather than up to a
    // terminator.
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<std::size_t>(PQgetlength(result_, row, column)));
  }

 private:
  PGresult* result_;
};

// libpq's messages end in a line break and may span lines; a message here is one line.
std::string OneLine(const char* text) {
  std::string line;
  for (const char* c = text; *c != '\0'; ++c) {
    const bool space = *c == '\n' || *c == '\t' || *c == '\r';
    // Line breaks, tabs and carriage returns become one space, never at the start and never after
    // a space: "a\n\tb\n" gives "a b" once the trailing space is trimmed.
    if (space && (line.empty() || line.back() == ' ')) continue;
    line += space ? ' ' : *c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string Compose(const char* user, const char* host, const char* port, const char* database) {
  const auto given = [](const char* value) { return value != nullptr && *value != '\0'; };
  std::string name = "postgresql://";
  if (given(user)) name += std::string(user) + "@";
  if (given(host)) name += host;
  if (given(port)) name += std::string(":") + port;
  name += "/";
  if (given(database)) name += database;
  return name;
}

}  // namespace

SharedRecord::~SharedRecord() {
  // Runs whether or not Open succeeded, so a failed Open that drops its record also disconnects.
  PQfinish(connection_);
}

std::string SharedRecord::PrintableUrl(const std::string& url) {
  char* error = nullptr;
  // Only user, host, port and dbname are copied out, so a password in the URL never reaches the
  // printable name.
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  PQfreemem(error);
  // Compose never returns empty, so an empty result means libpq could not parse the URL.
  if (options == nullptr) return std::string();
  const char* user = nullptr;
  const char* host = nullptr;
  const char* port = nullptr;
  const char* database = nullptr;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    const std::string_view keyword = option->keyword;
    if (keyword == "user") user = option->val;
    if (keyword == "host") host = option->val;
    if (keyword == "port") port = option->val;
    if (keyword == "dbname") database = option->val;
  }
  std::string name = Compose(user, host, port, database);
  // Compose has copied the option strings into `name` before the options are freed.
  PQconninfoFree(options);
  return name;
}

std::unique_ptr<SharedRecord> SharedRecord::Open(const std::string& url, Access access,
                                                 std::string& message) {
  const std::string printable = PrintableUrl(url);
  if (printable.empty()) {
    message = "the burn record's URL is no PostgreSQL URL that libpq reads";
    return nullptr;
  }
  // The defaults first, then the URL, which overrides them; the text is always UTF-8.
  constexpr std::size_t kDefaults = std::size(kDefaultKeys);
  // Three slots beyond the defaults: the URL, the client encoding, and the null key that ends the
  // arrays for libpq.
  const char* keys[kDefaults + 3] = {};
  const char* values[kDefaults + 3] = {};
  for (std::size_t i = 0; i < kDefaults; ++i) {
    keys[i] = kDefaultKeys[i];
    values[i] = kDefaultValues[i];
  }
  keys[kDefaults] = "dbname";
  values[kDefaults] = url.c_str();
  keys[kDefaults + 1] = "client_encoding";
  values[kDefaults + 1] = "UTF8";

  std::unique_ptr<SharedRecord> record(new SharedRecord());
  record->name_ = printable;
  // With expand_dbname set, the URL in dbname is parsed and its settings override the earlier
  // defaults, while client_encoding, coming after it, overrides the URL.
  record->connection_ = PQconnectdbParams(keys, values, 1);
  if (record->connection_ == nullptr || PQstatus(record->connection_) != CONNECTION_OK) {
    // name_ was set to the printable URL above so this message names the record; a null connection
    // yields the out-of-memory text in Problem.
    message = record->Problem("cannot reach");
    return nullptr;
  }
  // Named by what the connection found, so that two spellings of one record wait as one.
  record->name_ = Compose(PQuser(record->connection_), PQhost(record->connection_),
                          PQport(record->connection_), PQdb(record->connection_));
  // Notices of tables that already exist are of no interest to a burn.
  PQsetNoticeProcessor(
      record->connection_, [](void*, const char*) {}, nullptr);
  // On failure the unique_ptr destroys the record, and its destructor closes the connection.
  if (!record->PrepareTables(access, message)) return nullptr;
  return record;
}

bool SharedRecord::PrepareTables(Access access, std::string& message) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // An empty table gives a NULL maximum, read as empty text and parsed as 0, which passes the
    // check.
    const Result version(PQexec(connection_, "SELECT max(version) FROM veltra_schema"));
    if (version.Is(PGRES_TUPLES_OK)) {
      const long found = std::strtol(version.Text(0, 0).c_str(), nullptr, 10);
      if (found > kSchemaVersion) {
        message = name_ + " was made by a later veltra (record layout " + std::to_string(found) +
                  "); this one knows layout " + std::to_string(kSchemaVersion);
        return false;
      }
      return true;
    }
    // Only a missing table on the first attempt leads to creation; any other error, or a second
    // failure after creating, ends with the read problem below.
    if (!version.State(kUndefinedTable) || attempt > 0) break;
    if (access == Access::Read) {
      missing_ = true;
      // A reader creates nothing: List then returns an empty list.
      return true;
    }
    std::string create = kCreate;
    // The lock key is substituted as text; the placeholder is six characters long.
    create.replace(create.find("%LOCK%"), 6, kSchemaLock);
    const Result created(PQexec(connection_, create.c_str()));
    if (!created.Is(PGRES_COMMAND_OK)) {
      message = Problem("cannot create the tables of");
      // The message is taken before ROLLBACK so it reports the create error; the rollback closes
      // the transaction that the script's BEGIN left open when a later statement failed.
      PQclear(PQexec(connection_, "ROLLBACK"));
      return false;
    }
  }
  message = Problem("cannot read");
  return false;
}

std::string SharedRecord::Problem(const char* what) {
  return std::string(what) + " the burn record " + name_ + ": " +
         (connection_ != nullptr ? OneLine(PQerrorMessage(connection_)) : "out of memory");
}

SharedRecord::Sent SharedRecord::Insert(const Row& row, std::string& message) {
  if (lost_) {
    message = "the connection to " + name_ + " was lost earlier in this run";
    return Sent::Unreachable;
  }
  const std::string hwVersion = std::to_string(row.hwVersion);
  const std::string exitCode = std::to_string(row.exitCode);
  // The order must match kRowColumns, since $1 to $17 take these values by position; numbers go as
  // decimal text, which the server converts.
  const char* values[] = {row.id.c_str(),
                          row.started.c_str(),
                          row.ended.c_str(),
                          row.station.c_str(),
                          row.program.c_str(),
                          row.uid.c_str(),
                          hwVersion.c_str(),
                          SlotText(row.slot),
                          row.versionBefore.c_str(),
                          row.imageVersion.c_str(),
                          row.versionAfter.c_str(),
                          row.package.c_str(),
                          row.packageSha256.c_str(),
                          row.imageSha256.c_str(),
                          OutcomeText(row.outcome),
                          exitCode.c_str(),
                          row.log.c_str()};
  const std::string sql = std::string("INSERT INTO burns (") + kRowColumns +
                          ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, "
                          "$15, $16, $17) ON CONFLICT (id) DO NOTHING";
  const Result inserted(PQexecParams(connection_, sql.c_str(), static_cast<int>(std::size(values)),
                                     nullptr, values, nullptr, nullptr, 0));
  // ON CONFLICT DO NOTHING also succeeds when the id is already there, so a row sent twice counts
  // as taken.
  if (inserted.Is(PGRES_COMMAND_OK)) return Sent::Taken;
  message = Problem("cannot write to");
  // A failure on a connection that is no longer OK is taken as a lost link rather than a refusal,
  // and lost_ keeps it so for the rest of the run.
  if (PQstatus(connection_) != CONNECTION_OK) {
    lost_ = true;
    return Sent::Unreachable;
  }
  return Sent::Refused;
}

bool SharedRecord::List(const Filter& filter, std::vector<Row>& rows, std::string& message) {
  rows.clear();
  if (missing_) return true;
  const std::string sql = std::string("SELECT ") + kSelectColumns + R"sql( FROM burns
      WHERE ($1::text = '' OR upper(left(uid, length($1::text))) = upper($1::text))
        AND ($2::timestamptz IS NULL OR started >= $2::timestamptz)
        AND ($3::text = '' OR outcome = $3::text)
      ORDER BY started DESC, ended DESC, id)sql";
  // An empty `since` is sent as SQL NULL so the started test is skipped; the uid prefix matches
  // case-insensitively, and empty texts skip their tests.
  const char* values[] = {filter.uidPrefix.c_str(),
                          filter.since.empty() ? nullptr : filter.since.c_str(),
                          filter.outcome ? OutcomeText(*filter.outcome) : ""};
  const Result result(
      PQexecParams(connection_, sql.c_str(), 3, nullptr, values, nullptr, nullptr, 0));
  if (!result.Is(PGRES_TUPLES_OK)) {
    message = Problem("cannot read");
    return false;
  }
  for (int i = 0; i < result.Rows(); ++i) {
    Row row;
    row.id = result.Text(i, 0);
    row.started = result.Text(i, 1);
    row.ended = result.Text(i, 2);
    row.station = result.Text(i, 3);
    row.program = result.Text(i, 4);
    row.uid = result.Text(i, 5);
    // Columns come back as text: numbers are parsed, and a slot or outcome the enums do not know
    // falls back to General or Failed.
    row.hwVersion =
        static_cast<std::uint32_t>(std::strtoul(result.Text(i, 6).c_str(), nullptr, 10));
    row.slot = ParseSlot(result.Text(i, 7)).value_or(Slot::General);
    row.versionBefore = result.Text(i, 8);
    row.imageVersion = result.Text(i, 9);
    row.versionAfter = result.Text(i, 10);
    row.package = result.Text(i, 11);
    row.packageSha256 = result.Text(i, 12);
    row.imageSha256 = result.Text(i, 13);
    row.outcome = ParseOutcome(result.Text(i, 14)).value_or(Outcome::Failed);
    row.exitCode = static_cast<int>(std::strtol(result.Text(i, 15).c_str(), nullptr, 10));
    row.log = result.Text(i, 16);
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace history
