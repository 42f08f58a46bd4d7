#pragma once

#include <memory>
#include <string>
#include <vector>

#include "history/store.h"

struct sqlite3;

namespace history {

// The columns of a row in the order both stores read and write them.
inline constexpr const char* kRowColumns =
    "id, started, ended, station, program, uid, hw_version, slot, version_before, image_version, "
    "version_after, package, package_sha256, image_sha256, outcome, exit_code, log";

// The record's layout; a record made by a later layout is refused rather than misread.
inline constexpr int kSchemaVersion = 1;

// A burn record in an SQLite file: the station's own, and the rows that wait for a shared
// record. Several processes and threads may write one file side by side: it runs in WAL mode
// and waits for another writer's lock instead of failing.
class StationFile {
 public:
  ~StationFile();
  StationFile(const StationFile&) = delete;
  StationFile& operator=(const StationFile&) = delete;

  // Null with a message when the file cannot be opened, or with Access::Write created.
  [[nodiscard]] static std::unique_ptr<StationFile> Open(const std::string& path, Access access,
                                                         std::string& message);

  // One row, in one transaction. `sendTo` names the shared record it still has to reach, or is
  // empty.
  [[nodiscard]] bool Insert(const Row& row, const std::string& sendTo, std::string& message);
  // The row reached its shared record.
  [[nodiscard]] bool MarkSent(const std::string& id, std::string& message);
  // The rows that wait for `sendTo`, oldest first.
  [[nodiscard]] bool Waiting(const std::string& sendTo, std::vector<Row>& rows,
                             std::string& message);
  [[nodiscard]] bool List(const Filter& filter, std::vector<Row>& rows, std::string& message);

 private:
  explicit StationFile(std::string path) : path_(std::move(path)) {}
  [[nodiscard]] bool Prepare(Access access, std::string& message);
  // WAL mode and the tables; an SQLite result code.
  [[nodiscard]] int SetUp();
  [[nodiscard]] std::string Problem(const char* what) const;

  std::string path_;
  sqlite3* db_ = nullptr;  // null: a file that is missing, opened for reading
};

}  // namespace history
