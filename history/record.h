#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The burn record: one row for every image that a run of `veltra burn` meant to burn on an
// instrument, whatever came of it. This header holds the row and the helpers that fill it; the
// stores that keep rows are in history/store.h.
namespace history {

enum class Slot : std::uint8_t { General, Inputs };

enum class Outcome : std::uint8_t {
  Burnt,        // the instrument took the image and was read back with its version
  Failed,       // the procedure ended with an error
  Unconfirmed,  // the instrument took the image, but could not be read back afterwards
  Interrupted,  // the run was asked to stop before or during this image
  Skipped,      // not burnt: incompatible, refused by the version gate, not worth burning ...
};

// One image on one instrument. Every text is stored as given; timestamps are UTC in ISO 8601
// with milliseconds ("2025-03-01T09:30:12.345Z", as NowUtc makes them).
struct Row {
  // 32 hexadecimal digits, unique across every station: made by Store::Write when empty. A row
  // sent twice to a shared record is taken once by it.
  std::string id;
  std::string started;
  std::string ended;
  std::string station;          // the host name (StationName)
  std::string program;          // name and version: "veltra 1.36"
  std::string uid;              // as `veltra list` shows it: "VSIM001.03.00012345"
  std::uint32_t hwVersion = 0;  // 0: not reported
  Slot slot = Slot::General;
  std::string versionBefore;  // the instrument's version of this slot before the burn
  std::string imageVersion;   // the version the package carries for the slot
  std::string versionAfter;   // read back afterwards; empty when it could not be
  std::string package;        // the package file's path
  std::string packageSha256;  // 64 lowercase hexadecimal digits
  std::string imageSha256;
  Outcome outcome = Outcome::Failed;
  int exitCode = 0;  // the exit code of this instrument's burn
  std::string log;   // the instrument's story as the window's log shows it ("\r\n" ends a line)

  friend bool operator==(const Row&, const Row&) = default;
};

[[nodiscard]] const char* SlotText(Slot slot);           // "general", "inputs"
[[nodiscard]] const char* OutcomeText(Outcome outcome);  // "burnt", "failed", ...
[[nodiscard]] std::optional<Slot> ParseSlot(std::string_view text);
[[nodiscard]] std::optional<Outcome> ParseOutcome(std::string_view text);

// The calendar time now, in the record's form. Only the record reads the calendar: every wait
// of the tool still goes through platform::Clock.
[[nodiscard]] std::string NowUtc();

// Reads an ISO 8601 date or date-time ("2025-03-01", "2025-03-01T09:30", "2025-03-01 09:30:12",
// with optional fractions of a second and "Z" or an offset such as "+01:00"; without either it
// is taken as UTC) and writes it in the record's form. False when the text is none of these or
// names no real day and time.
[[nodiscard]] bool CanonicalTime(std::string_view text, std::string& canonical);

// The host name, or "unknown" when the system does not say.
[[nodiscard]] std::string StationName();

// SHA-256 in 64 lowercase hexadecimal digits, of bytes in memory or of a whole file read in
// pieces. The file's version is false, with a message, when the file cannot be read.
[[nodiscard]] std::string Sha256Hex(const void* data, std::size_t size);
[[nodiscard]] bool Sha256File(const std::string& path, std::string& hex, std::string& message);

// 128 random bits in 32 lowercase hexadecimal digits: a row's id.
[[nodiscard]] std::string NewRowId();

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD and NUL bytes left out,
// so that a shared record, which keeps only valid text, takes every row.
[[nodiscard]] std::string ValidText(std::string_view text);

}  // namespace history
