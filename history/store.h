#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/record.h"

// Where burn rows are kept.
//
// The station's own record is an SQLite file, by default $XDG_DATA_HOME/veltra/history.db
// (~/.local/share/veltra/history.db when XDG_DATA_HOME is not set), created with its folder when
// missing. A site shares one record in PostgreSQL (`postgresql://...`): every row is then written
// to the station's file first and sent to the shared record after, so that a shared record out
// of reach loses no row. Such a row waits in the station's file and is sent the next time any
// run opens that shared record; the shared record takes a row's id once, so a row sent twice
// (its first send reached the server, the answer did not) is kept once.
//
// How `veltra burn` uses it:
//   1. Before the first instrument, unless --no-history: Store::Open with the URL of --history
//      (or VELTRA_HISTORY; empty for the default file) and Access::Write. When it returns null,
//      the burn refuses to start: it says the message and ends with exit 8, for a production
//      line must not burn without its record. A message that comes with a store is a note for
//      the user (rows of an earlier run sent, or still waiting).
//   2. For each instrument and each image the burn meant to burn, whatever came of it (burnt,
//      failed, unconfirmed, interrupted, or skipped: incompatible, refused by the version gate,
//      not started), one Row: `started` (NowUtc) when the image's step begins, `ended` when it
//      is over, the instrument's identity before and its versions after, the package's path
//      and Sha256File, the image's Sha256Hex, the outcome and exit code, and the log texts the
//      instrument's story gave. Then Write, once. Write may be called from several threads at
//      once (one Store for the whole run, shared by the burns side by side).
//   3. Write never ends a burn already under way: Deferred and Lost are said as a warning, and
//      the burn goes on; its exit code is the instruments' own.
namespace history {

enum class Access : std::uint8_t {
  Write,  // create the file, its folder or the shared record's tables when missing
  Read,   // create nothing: a missing record lists no rows
};

struct StoreOptions {
  // What --history or VELTRA_HISTORY names: empty for the default file, an SQLite file's path
  // (or `sqlite:PATH`), or a PostgreSQL URL (postgresql://user@host:port/database?...).
  std::string url;
  // The station's own file, which also keeps the rows a shared record could not take yet;
  // empty for the default file.
  std::string stationFile;
  Access access = Access::Write;
};

// What `veltra history` asks for; empty or unset fields do not filter.
struct Filter {
  std::string uidPrefix;  // the UID's first letters, in any case
  std::string since;      // rows started at or after this time, in the record's form
  std::optional<Outcome> outcome;
};

enum class WriteResult : std::uint8_t {
  Written,   // in the store that was named
  Deferred,  // the shared record did not take it: kept in the station's file, sent later
  Lost,      // written nowhere
};

// The default station file: $XDG_DATA_HOME/veltra/history.db, else under $HOME; empty when
// neither says where.
[[nodiscard]] std::string DefaultStationFile();

class StationFile;
class SharedRecord;

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens (and with Access::Write creates) the store, and sends the rows that wait for it. Null
  // with `message` saying why when it cannot be opened or written; otherwise `message` is empty
  // or a note for the user.
  [[nodiscard]] static std::unique_ptr<Store> Open(const StoreOptions& options,
                                                   std::string& message);

  // Keeps one row in one transaction. Makes the row's id when it has none, and replaces what is
  // not valid UTF-8 in its texts (see ValidText); `started` and `ended` must be times that
  // CanonicalTime reads, and are kept in its form. `message` says why a row was not Written.
  [[nodiscard]] WriteResult Write(Row& row, std::string& message);

  // The rows that match, newest first.
  [[nodiscard]] bool List(const Filter& filter, std::vector<Row>& rows, std::string& message);

  // The store for people: the file's path, or the shared record's URL without its password.
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  Store() = default;

  std::mutex mutex_;
  std::string name_;
  std::unique_ptr<StationFile> station_;
  std::unique_ptr<SharedRecord> shared_;  // null for an SQLite store
};

}  // namespace history
