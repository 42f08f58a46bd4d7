#include "history/store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "history/shared_record.h"
#include "history/station_file.h"

namespace history {

namespace {

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsShared(const std::string& url) {
  return StartsWith(url, "postgresql://") || StartsWith(url, "postgres://");
}

// "scheme://..." with a scheme this record does not know.
bool UnknownScheme(const std::string& url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// The file an SQLite URL names: "sqlite:PATH", "sqlite://PATH" or the path itself.
std::string FileOf(const std::string& url) {
  if (!StartsWith(url, "sqlite:")) return url;
  std::string path = url.substr(7);
  if (StartsWith(path, "//")) path.erase(0, 2);
  return path;
}

// The row as both stores keep it: an id, times in the record's form, valid text.
bool Normalise(Row& row, std::string& message) {
  if (row.id.empty()) row.id = NewRowId();
  std::string started, ended;
  if (!CanonicalTime(row.started, started) || !CanonicalTime(row.ended, ended)) {
    message = "the row's times are not ISO 8601 times: '" + row.started + "', '" + row.ended + "'";
    return false;
  }
  row.started = started;
  row.ended = ended;
  for (std::string* text :
       {&row.id, &row.station, &row.program, &row.uid, &row.versionBefore, &row.imageVersion,
        &row.versionAfter, &row.package, &row.packageSha256, &row.imageSha256, &row.log}) {
    *text = ValidText(*text);
  }
  return true;
}

}  // namespace

std::string DefaultStationFile() {
  // A relative XDG_DATA_HOME is to be ignored, as the base directory rules say.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/veltra/history.db";
  const char* home = std::getenv("HOME");
  std::string folder = home != nullptr ? home : "";
  if (folder.empty()) {
    const passwd* user = getpwuid(getuid());
    if (user != nullptr && user->pw_dir != nullptr) folder = user->pw_dir;
  }
  if (folder.empty()) return std::string();
  return folder + "/.local/share/veltra/history.db";
}

Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const StoreOptions& options, std::string& message) {
  message.clear();
  std::unique_ptr<Store> store(new Store());
  if (UnknownScheme(options.url) && !IsShared(options.url) && !StartsWith(options.url, "sqlite:")) {
    message = "unknown kind of burn record '" + options.url.substr(0, options.url.find("://")) +
              "': name an SQLite file or a postgresql:// URL";
    return nullptr;
  }
  std::string stationPath =
      IsShared(options.url) || options.url.empty() ? options.stationFile : FileOf(options.url);
  if (stationPath.empty()) stationPath = DefaultStationFile();
  if (stationPath.empty()) {
    message = "no folder for the burn record: neither XDG_DATA_HOME nor HOME is set";
    return nullptr;
  }

  if (!IsShared(options.url)) {
    store->station_ = StationFile::Open(stationPath, options.access, message);
    if (!store->station_) return nullptr;
    store->name_ = stationPath;
    return store;
  }

  store->shared_ = SharedRecord::Open(options.url, options.access, message);
  if (!store->shared_) return nullptr;
  store->name_ = store->shared_->Name();
  // The station's file keeps every row before it is sent: without it a row could be lost. A
  // listing makes no file, but marks what it sends in one that is there.
  struct stat info {};
  if (options.access == Access::Read && ::stat(stationPath.c_str(), &info) != 0) return store;
  std::string stationProblem;
  store->station_ = StationFile::Open(stationPath, Access::Write, stationProblem);
  if (!store->station_) {
    if (options.access == Access::Write) {
      message =
          stationProblem + " (it keeps the rows that " + store->name_ + " cannot take at once)";
      return nullptr;
    }
    return store;
  }

  // Rows of earlier runs that the shared record did not take then.
  std::vector<Row> waiting;
  if (!store->station_->Waiting(store->name_, waiting, stationProblem)) {
    message = stationProblem;
    return options.access == Access::Write ? nullptr : std::move(store);
  }
  std::size_t sent = 0;
  std::string why;
  for (const Row& row : waiting) {
    const SharedRecord::Sent result = store->shared_->Insert(row, why);
    if (result == SharedRecord::Sent::Unreachable) break;
    if (result == SharedRecord::Sent::Taken && store->station_->MarkSent(row.id, why)) ++sent;
  }
  if (sent != 0) {
    message = "sent " + std::to_string(sent) + " burn row(s) of earlier runs to " + store->name_;
  }
  if (sent != waiting.size()) {
    if (!message.empty()) message += "; ";
    message += std::to_string(waiting.size() - sent) + " burn row(s) still wait on this station (" +
               why + ")";
  }
  return store;
}

WriteResult Store::Write(Row& row, std::string& message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  message.clear();
  if (!Normalise(row, message)) return WriteResult::Lost;
  if (!shared_) {
    return station_->Insert(row, std::string(), message) ? WriteResult::Written : WriteResult::Lost;
  }
  // Kept on the station first: whatever becomes of the send, the row is not lost.
  std::string stationProblem = "the station's file is not open";
  const bool kept = station_ && station_->Insert(row, shared_->Name(), stationProblem);
  std::string sendProblem;
  if (shared_->Insert(row, sendProblem) == SharedRecord::Sent::Taken) {
    if (!kept) {
      message = "the station keeps no copy: " + stationProblem;
    } else if (!station_->MarkSent(row.id, stationProblem)) {
      // It is then sent once more by a later run, and the shared record keeps it once.
      message = stationProblem;
    }
    return WriteResult::Written;
  }
  if (!kept) {
    message = sendProblem + "; and " + stationProblem;
    return WriteResult::Lost;
  }
  message = sendProblem + "; the row is kept on this station and sent by the next run";
  return WriteResult::Deferred;
}

bool Store::List(const Filter& filter, std::vector<Row>& rows, std::string& message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (shared_) return shared_->List(filter, rows, message);
  return station_->List(filter, rows, message);
}

}  // namespace history
