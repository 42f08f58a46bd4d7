/*
 * Turns a burn's per-image results into burn-record rows when the build has VELTRA_BURN_RECORD,
 * and otherwise provides an Open that yields no record. Open hashes the package file and opens the
 * store once. The returned StoreRecord then writes every image row on its own, with the same
 * station, program and package hash each time.
 */
#include "cli/burn_record.h"

#include "device/version.h"

#if VELTRA_BURN_RECORD
#include "history/record.h"
#include "history/store.h"
#endif

namespace cli {

#if VELTRA_BURN_RECORD

namespace {

constexpr const char* kProgram = "veltra 1.36";

class StoreRecord final : public BurnRecord {
 public:
  StoreRecord(std::unique_ptr<history::Store> store, std::string package, std::string packageSha)
      : store_(std::move(store)),
        package_(std::move(package)),
        packageSha_(std::move(packageSha)),
        station_(history::StationName()) {}

  void Write(const std::vector<ImageRow>& rows, int exitCode, Output& output) override {
    for (const ImageRow& image : rows) {
      history::Row row;
      row.started = image.started;
      row.ended = image.ended;
      row.station = station_;
      row.program = kProgram;
      row.uid = image.uid;
      row.hwVersion = image.hwVersion;
      // Slot 0 is recorded as General; any other index is recorded as Inputs.
      row.slot = image.slot == 0 ? history::Slot::General : history::Slot::Inputs;
      row.versionBefore = device::FormatVersionNumber(image.versionBefore);
      row.imageVersion = device::FormatVersionNumber(image.imageVersion);
      // A version that was not read back is stored as an empty string, not as a formatted number.
      row.versionAfter = image.versionAfter == device::VERSION_NOT_READ
                             ? std::string()
                             : device::FormatVersionNumber(image.versionAfter);
      row.package = package_;
      row.packageSha256 = packageSha_;
      row.imageSha256 = history::Sha256Hex(image.image, image.imageSize);
      // An outcome text the record does not know is stored as Failed.
      row.outcome = history::ParseOutcome(image.outcome).value_or(history::Outcome::Failed);
      row.exitCode = exitCode;
      row.log = image.log;
      std::string message;
      // A failed row only produces a warning, and the loop goes on to the next image.
      if (store_->Write(row, message) != history::WriteResult::Written) {
        output.Say("warning: the burn record: " + message);
      }
    }
  }

 private:
  std::unique_ptr<history::Store> store_;
  std::string package_;
  std::string packageSha_;
  std::string station_;
};

}  // namespace

std::unique_ptr<BurnRecord> BurnRecord::Open(const std::string& url, const std::string& packagePath,
                                             std::string& message, std::string& note) {
  std::string sha;
  // The package is hashed before the store is opened, so an unreadable package returns null with
  // Sha256File's message.
  if (!history::Sha256File(packagePath, sha, message)) return nullptr;
  std::unique_ptr<history::Store> store = history::Store::Open({.url = url}, message);
  if (!store) return nullptr;
  // Whatever Open said on success is passed on as the note, and message is cleared, so a non-null
  // result always comes with an empty message.
  note = message;
  message.clear();
  return std::make_unique<StoreRecord>(std::move(store), packagePath, sha);
}

std::string BurnRecord::Now() {
  return history::NowUtc();
}

#else

std::unique_ptr<BurnRecord> BurnRecord::Open(const std::string&, const std::string&,
                                             std::string& message, std::string& note) {
  // Null with an empty message tells the caller that this build keeps no record, which is
  // different from a record that failed to open.
  message.clear();
  note.clear();
  return nullptr;
}

std::string BurnRecord::Now() {
  return {};
}

#endif

}  // namespace cli
