#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/output.h"

// The burn's side of the burn record: one row for every image a burn meant to burn on an
// instrument, whatever came of it. Builds that keep no record (Windows) open none, and the burn
// goes on without rows.
namespace cli {

// One image on one instrument, as the burn saw it.
struct ImageRow {
  std::string started;
  std::string ended;
  std::string uid;
  std::uint16_t hwVersion = 0;
  int slot = 0;
  std::uint16_t versionBefore = 0;
  std::uint16_t imageVersion = 0;
  std::uint16_t versionAfter = 0;  // 0xFFFF: not read back
  const std::uint8_t* image = nullptr;
  std::size_t imageSize = 0;
  const char* outcome = "failed";  // burnt, failed, unconfirmed, interrupted, skipped
  std::string log;
};

class BurnRecord {
 public:
  virtual ~BurnRecord() = default;
  // Opens the record that `url` names (empty: the station's default file) for a burn of the
  // package at `packagePath`. Null with `message` when it cannot be written, or when this build
  // keeps no record (`message` then empty); `note` may hold a word for the user.
  [[nodiscard]] static std::unique_ptr<BurnRecord> Open(const std::string& url,
                                                        const std::string& packagePath,
                                                        std::string& message, std::string& note);
  // The calendar time now, in the record's form.
  [[nodiscard]] static std::string Now();
  // Writes one instrument's rows, each in a transaction of its own, with the instrument's exit
  // code. A row the record could not take is said as a warning; it never ends the burn.
  virtual void Write(const std::vector<ImageRow>& rows, int exitCode, Output& output) = 0;
};

}  // namespace cli
