#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware/package_reader.h"

// What a package file holds, record by record, read with the reader's own rules, and what the
// reader tolerates or refuses in it: for people who build packages and want to know why an
// image does not appear.
namespace firmware {

struct RecordReport {
  std::uint64_t offset = 0;  // of the record header in the file
  std::string tag;           // the two tag bytes as text, escaped when not printable
  int slot = -1;             // SLOT_GENERAL_APP, SLOT_INPUTS_CTRL, or -1 for an unknown tag
  std::uint16_t version = 0;
  std::uint32_t size = 0;
  bool loaded = false;  // the reader takes this image
  std::string note;     // why not, or what else the reader makes of it; empty when all is well
};

struct PackageReport {
  std::uint64_t size = 0;  // of the whole file
  bool headerComplete = false;
  std::string magic;  // the four magic bytes as text, escaped when not printable
  std::uint32_t value = 0;
  std::uint16_t requiredHwVersion = 0;  // "mIMF"
  std::uint16_t driverMinorLow = 0;     // "MIMF": lowest accepted driver minor
  std::uint16_t driverMinorEnd = 0;     // "MIMF": first refused driver minor
  bool readable = false;                // the reader reports success
  std::string verdict;                  // the reader's result text, empty when readable
  std::vector<RecordReport> records;    // the image records, and one of an unknown tag
  SignatureBlock signatures;            // the signature records after the images
  std::uint64_t trailingBytes = 0;      // bytes after the last record that the reader passes over
};

// Reads the package through `source` as the reader would, holding only the headers: the data
// of every record is passed over, so a file of any size costs the same small memory.
[[nodiscard]] PackageReport InspectPackage(ByteSource& source);
[[nodiscard]] PackageReport InspectPackage(std::span<const std::uint8_t> file);

}  // namespace firmware
