#pragma once

#include <memory>
#include <string>
#include <vector>

#include "history/store.h"

struct pg_conn;

namespace history {

// A burn record that a site shares, in PostgreSQL: the table `burns`, and `veltra_schema` with
// the layout's version. One connection; the caller keeps it to one thread at a time.
class SharedRecord {
 public:
  ~SharedRecord();
  SharedRecord(const SharedRecord&) = delete;
  SharedRecord& operator=(const SharedRecord&) = delete;

  // Connects and, with Access::Write, creates the tables when missing. Null with a message when
  // the server cannot be reached, the tables cannot be made, or a later veltra made them.
  [[nodiscard]] static std::unique_ptr<SharedRecord> Open(const std::string& url, Access access,
                                                          std::string& message);

  // The record as connected to, without a password: "postgresql://user@host:port/database". It
  // also marks, in the station's file, the rows that wait for this record.
  [[nodiscard]] const std::string& Name() const { return name_; }

  enum class Sent : std::uint8_t {
    Taken,        // inserted, or there already under its id
    Refused,      // the server answered with an error
    Unreachable,  // the connection is lost: no further row is tried in this run
  };
  [[nodiscard]] Sent Insert(const Row& row, std::string& message);
  [[nodiscard]] bool List(const Filter& filter, std::vector<Row>& rows, std::string& message);

  // The URL as people may see it, without a password; empty when it is no PostgreSQL URL.
  [[nodiscard]] static std::string PrintableUrl(const std::string& url);

 private:
  SharedRecord() = default;
  [[nodiscard]] bool PrepareTables(Access access, std::string& message);
  [[nodiscard]] std::string Problem(const char* what);

  pg_conn* connection_ = nullptr;
  std::string name_;
  bool lost_ = false;
  bool missing_ = false;  // opened for reading, and nobody made the tables yet
};

}  // namespace history
