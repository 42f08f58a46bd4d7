/*
 * Works out what the package reader would make of a file without keeping any image data: the
 * header's magic and value, then one report per record with the reader's verdict. Records are read
 * in order until a short read, an unknown tag, a signature block or a cut-short record ends the
 * walk. Each slot's last whole record is remembered, so that a later record of that slot can mark
 * it not loaded. A running byte offset gives each record's position and the bytes left at the end.
 */
#include "firmware/package_inspect.h"

#include <cstdio>
#include <cstring>

#include "device/bytes.h"
#include "firmware/package_reader.h"

namespace firmware {

namespace {

// Bytes 0x20 to 0x7E are kept as they are and any other byte becomes four characters, so 0x01
// shows as \x01.
std::string Printable(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
      text += static_cast<char>(bytes[i]);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
      text += escaped;
    }
  }
  return text;
}

// Returns -1 for any tag that is not an image tag; the caller then checks for a signature tag.
int SlotOfTag(const std::uint8_t* tag) {
  if (std::memcmp(tag, TAG_GENERAL_APP, sizeof TAG_GENERAL_APP) == 0) return SLOT_GENERAL_APP;
  if (std::memcmp(tag, TAG_INPUTS_CTRL, sizeof TAG_INPUTS_CTRL) == 0) return SLOT_INPUTS_CTRL;
  return -1;
}

}  // namespace

PackageReport InspectPackage(ByteSource& source) {
  PackageReport report;
  report.size = source.Remaining();
  std::uint8_t header[FILE_HEADER_SIZE];
  const std::size_t got = source.Read(header, sizeof header);
  // A header cut short still shows whatever bytes arrived as its magic.
  if (got < sizeof header) {
    report.magic = Printable(header, got);
    report.verdict = RESULT_READ_FAILURE;
    return report;
  }
  report.headerComplete = true;
  report.magic = Printable(header, 4);
  report.value = device::LoadLe32(header + 4);
  if (std::memcmp(header, MAGIC_DRIVER_RANGE, 4) == 0) {
    report.driverMinorLow = static_cast<std::uint16_t>(report.value);
    report.driverMinorEnd = static_cast<std::uint16_t>(report.value >> 16);
  } else if (std::memcmp(header, MAGIC_HW_VERSION, 4) == 0) {
    report.requiredHwVersion = static_cast<std::uint16_t>(report.value);
  }
  // Refused when neither magic matches, or when the matching one carries zero. A range of 0 and a
  // hardware version of 0 both count as absent.
  if (report.requiredHwVersion == 0 && report.driverMinorLow == 0 && report.driverMinorEnd == 0) {
    report.verdict = RESULT_BAD_FORMAT;
    return report;
  }

  // A later record of a slot replaces the image of an earlier one, as it does in the reader, and
  // one that is cut short or too large empties the slot.
  int lastOfSlot[SLOT_COUNT] = {-1, -1};
  const auto dropEarlier = [&](int slot, const char* why) {
    if (lastOfSlot[slot] < 0) return;
    RecordReport& earlier = report.records[static_cast<std::size_t>(lastOfSlot[slot])];
    earlier.loaded = false;
    earlier.note = why;
    lastOfSlot[slot] = -1;
  };
  // The reader succeeds once any record was read whole, even when a later record of its slot
  // emptied the slot again.
  bool anyReadWhole = false;
  // The file position of the next record header. It gives each record's offset and, at the end,
  // the trailing bytes.
  std::uint64_t offset = FILE_HEADER_SIZE;
  for (;;) {
    std::uint8_t bytes[RECORD_HEADER_SIZE];
    if (source.Read(bytes, sizeof bytes) < sizeof bytes) break;
    RecordReport record{.offset = offset,
                        .tag = Printable(bytes, 2),
                        .slot = SlotOfTag(bytes),
                        .version = device::LoadLe16(bytes + 2),
                        .size = device::LoadLe32(bytes + 4)};
    // The signature check comes before the offset advances, because the block's offset is that of
    // this header.
    if (record.slot < 0 && IsSignatureTag(bytes)) {
      ReadSignatureBlock(source, bytes, offset, report.signatures);
      offset = report.signatures.end;
      break;
    }
    offset += RECORD_HEADER_SIZE;
    if (record.slot < 0) {
      record.note = "unknown tag: the package ends here";
      report.records.push_back(record);
      break;
    }
    // The slot's earlier image is left alone here, since the reader only replaces the version.
    if (record.size == 0) {
      record.note = "no data: only its version is kept";
      report.records.push_back(record);
      continue;
    }
    const std::uint64_t present = source.Remaining();
    if (record.size > present) {
      record.note = "cut short: " + std::to_string(present) + " of " + std::to_string(record.size) +
                    " bytes present; the package ends here";
      dropEarlier(record.slot, "emptied by a later record of the same slot that is cut short");
      report.records.push_back(record);
      // The rest of the file lies inside this record, so no trailing bytes remain.
      offset += present;
      break;
    }
    // The data itself is never needed here: passing over it keeps memory and time independent
    // of what the records claim.
    const std::uint64_t skipped = source.Skip(record.size);
    offset += skipped;
    if (skipped < record.size) {
      record.note = "cut short: " + std::to_string(skipped) + " of " + std::to_string(record.size) +
                    " bytes could be read; the package ends here";
      dropEarlier(record.slot, "emptied by a later record of the same slot that is cut short");
      report.records.push_back(record);
      break;
    }
    // Only checked once the data was passed over whole. A record that is both too large and cut
    // short reports cut short.
    if (record.size > MaxImageSize(record.slot)) {
      record.note = "too large: its start command announces at most " +
                    std::to_string(MaxImageSize(record.slot)) +
                    " bytes; not read, the package goes on after it";
      dropEarlier(record.slot, "emptied by a later record of the same slot that is too large");
      report.records.push_back(record);
      continue;
    }
    record.loaded = true;
    anyReadWhole = true;
    dropEarlier(record.slot, "replaced by a later record of the same slot");
    lastOfSlot[record.slot] = static_cast<int>(report.records.size());
    report.records.push_back(record);
  }
  // For example, a 100-byte file whose walk stopped at offset 92 has 8 trailing bytes.
  report.trailingBytes = report.size > offset ? report.size - offset : 0;
  report.readable = anyReadWhole;
  if (!report.readable) report.verdict = RESULT_READ_FAILURE;
  return report;
}

PackageReport InspectPackage(std::span<const std::uint8_t> file) {
  MemorySource source(file.data(), file.size());
  return InspectPackage(source);
}

}  // namespace firmware
