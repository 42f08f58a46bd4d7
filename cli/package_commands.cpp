// veltra package inspect and veltra package build: what a package holds, and a package written
// from image files.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/package_signing.h"
#include "device/version.h"
#include "firmware/package_reader.h"

namespace cli {

using nlohmann::json;

// Trusted keys are gathered first, so a --trust file that holds no usable key ends the command
// before the package is opened at all. The report comes from one read of the file, and
// ReportSignatures opens the package a second time to check signatures against the images.
int Runner::Inspect(const std::string& path, const std::vector<std::string>& trustFiles) {
  std::vector<firmware::TrustedKey> keys;
  std::string message;
  if (!TrustedKeys(environment_.programPath, trustFiles, keys, message)) {
    output_.Error(message, EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }
  // Opened and read as the window opens and reads a package, without its data in memory.
  firmware::OpenProblem problem = firmware::OpenProblem::None;
  std::unique_ptr<firmware::ByteSource> file = firmware::OpenPackageFile(path.c_str(), &problem);
  if (!file) {
    output_.Error(OpenProblemMessage(path, problem), EXIT_PACKAGE_UNREADABLE);
    return EXIT_PACKAGE_UNREADABLE;
  }
  // The report is taken whether or not the reader accepts the package: a refused one still carries
  // its size, magic, the records read so far and a verdict.
  const firmware::PackageReport report = firmware::InspectPackage(*file);
  // Closed before the signatures are checked on a second read: on Windows nobody else may
  // open the file while it is open.
  file.reset();
  json event = {{"event", "package"},
                {"path", path},
                {"size", report.size},
                {"magic", report.magic},
                {"readable", report.readable}};
  // Zero stands for a field not set, so only a nonzero hardware version, or a driver range with
  // any nonzero bound, becomes part of the event.
  if (report.requiredHwVersion != 0) event["hardware"] = report.requiredHwVersion;
  if (report.driverMinorLow != 0 || report.driverMinorEnd != 0) {
    event["driverRange"] = {report.driverMinorLow, report.driverMinorEnd};
  }
  if (!report.verdict.empty()) event["verdict"] = PlainVerdict(report.verdict);
  json records = json::array();
  for (const firmware::RecordReport& r : report.records) {
    json record = {{"offset", r.offset},
                   {"tag", r.tag},
                   {"version", device::FormatVersionNumber(r.version)},
                   {"size", r.size},
                   {"loaded", r.loaded}};
    // A negative slot is a record the reader could not place; the event then has no "slot" field,
    // and the line for people shows "?".
    if (r.slot >= 0) record["slot"] = SlotKey(r.slot);
    if (!r.note.empty()) record["note"] = r.note;
    records.push_back(record);
  }
  event["records"] = records;
  event["trailingBytes"] = report.trailingBytes;
  std::vector<std::string> signatureLines;
  // With a signature block or any trusted key this reads the package again; `message` is filled
  // only when the result is not EXIT_OK.
  const int trust = ReportSignatures(path, report.signatures, keys, event, signatureLines, message);
  output_.Event(event);
  if (!output_.json()) SayReport(path, report.size, report, signatureLines);
  // An unreadable package takes precedence over trust: its exit code is EXIT_PACKAGE_UNREADABLE,
  // and no trust message is said.
  if (!report.readable) return EXIT_PACKAGE_UNREADABLE;
  if (trust != EXIT_OK) output_.Error(message, trust);
  return trust;
}

// BuildPackage leaves in `message` either the error or the "Wrote ..." sentence, so the one string
// serves both outcomes.
int Runner::Build(const BuildRequest& request) {
  std::string message;
  const int code = BuildPackage(request, message);
  if (code != EXIT_OK) {
    output_.Error(message, code);
    return code;
  }
  output_.Event({{"event", "result"}, {"path", request.output}, {"written", true}});
  output_.Say(message);
  return EXIT_OK;
}

void Runner::SayReport(const std::string& path, std::uint64_t size,
                       const firmware::PackageReport& r,
                       const std::vector<std::string>& signatureLines) {
  output_.Say("Package:  " + path + " (" + std::to_string(size) + " bytes)");
  output_.Say("Magic:    " + r.magic);
  // A hardware version is shown in preference to a driver range; with neither set, no "Suits" line
  // is said.
  if (r.requiredHwVersion != 0) {
    output_.Say("Suits:    hardware version " + std::to_string(r.requiredHwVersion));
  } else if (r.driverMinorLow != 0 || r.driverMinorEnd != 0) {
    output_.Say("Suits:    driver minor " + std::to_string(r.driverMinorLow) + " up to " +
                std::to_string(r.driverMinorEnd) + " (not included)");
  }
  for (const firmware::RecordReport& record : r.records) {
    char line[200];
    // The fixed buffer holds the padded columns; snprintf cuts a line that would not fit, while
    // the note is appended after it as a string and is never cut.
    std::snprintf(line, sizeof line, "Record at %-8" PRIu64 " %-8s %-9s version %-7s %u bytes",
                  record.offset, record.tag.c_str(), record.slot < 0 ? "?" : SlotKey(record.slot),
                  device::FormatVersionNumber(record.version).c_str(), record.size);
    output_.Say(std::string(line) + (record.note.empty() ? "" : "  [" + record.note + "]"));
  }
  for (const std::string& line : signatureLines) output_.Say(line);
  if (r.trailingBytes != 0) {
    output_.Say(std::to_string(r.trailingBytes) + " bytes at the end are not read");
  }
  // PlainVerdict turns the reader's result codes into a sentence, and passes any other verdict
  // through unchanged.
  output_.Say(r.readable ? "The updater reads this package."
                         : "The updater refuses this package: " + PlainVerdict(r.verdict));
}

}  // namespace cli
