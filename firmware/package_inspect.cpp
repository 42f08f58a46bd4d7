#include "firmware/package_inspect.h"

#include <cstdio>
#include <cstring>

#include "device/bytes.h"
#include "firmware/package_reader.h"
#include "firmware/upload.h"

namespace firmware {

namespace {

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

int SlotOfTag(const std::uint8_t* tag) {
  if (std::memcmp(tag, TAG_GENERAL_APP, sizeof TAG_GENERAL_APP) == 0) return SLOT_GENERAL_APP;
  if (std::memcmp(tag, TAG_INPUTS_CTRL, sizeof TAG_INPUTS_CTRL) == 0) return SLOT_INPUTS_CTRL;
  return -1;
}

}  // namespace

PackageReport InspectPackage(std::span<const std::uint8_t> file) {
  PackageReport report;
  if (file.size() < FILE_HEADER_SIZE) {
    report.magic = Printable(file.data(), file.size());
    report.verdict = RESULT_READ_FAILURE;
    return report;
  }
  report.headerComplete = true;
  report.magic = Printable(file.data(), 4);
  report.value = device::LoadLe32(file.data() + 4);
  if (std::memcmp(file.data(), MAGIC_DRIVER_RANGE, 4) == 0) {
    report.driverMinorLow = static_cast<std::uint16_t>(report.value);
    report.driverMinorEnd = static_cast<std::uint16_t>(report.value >> 16);
  } else if (std::memcmp(file.data(), MAGIC_HW_VERSION, 4) == 0) {
    report.requiredHwVersion = static_cast<std::uint16_t>(report.value);
  }
  if (report.requiredHwVersion == 0 && report.driverMinorLow == 0 && report.driverMinorEnd == 0) {
    report.verdict = RESULT_BAD_FORMAT;
    return report;
  }

  // A later record of a slot replaces the image of an earlier one, as it does in the reader, and
  // one cut short empties the slot.
  int lastOfSlot[SLOT_COUNT] = {-1, -1};
  const auto dropEarlier = [&](int slot, const char* why) {
    if (lastOfSlot[slot] < 0) return;
    RecordReport& earlier = report.records[static_cast<std::size_t>(lastOfSlot[slot])];
    earlier.loaded = false;
    earlier.note = why;
    lastOfSlot[slot] = -1;
  };
  std::size_t offset = FILE_HEADER_SIZE;
  while (file.size() - offset >= RECORD_HEADER_SIZE) {
    const std::uint8_t* header = file.data() + offset;
    RecordReport record{.offset = offset,
                        .tag = Printable(header, 2),
                        .slot = SlotOfTag(header),
                        .version = device::LoadLe16(header + 2),
                        .size = device::LoadLe32(header + 4)};
    offset += RECORD_HEADER_SIZE;
    if (record.slot < 0) {
      record.note = "unknown tag: the package ends here";
      report.records.push_back(record);
      break;
    }
    if (record.size == 0) {
      record.note = "no data: only its version is kept";
      report.records.push_back(record);
      continue;
    }
    if (record.size > file.size() - offset) {
      record.note = "cut short: " + std::to_string(file.size() - offset) + " of " +
                    std::to_string(record.size) + " bytes present; the package ends here";
      dropEarlier(record.slot, "emptied by a later record of the same slot that is cut short");
      report.records.push_back(record);
      offset = file.size();
      break;
    }
    record.loaded = true;
    const std::uint32_t limit =
        record.slot == SLOT_GENERAL_APP ? GENERAL_APP_SIZE_LIMIT : INPUTS_CTRL_SIZE_LIMIT;
    if (record.size >= limit) record.note = "too large to be sent: the upload refuses it";
    dropEarlier(record.slot, "replaced by a later record of the same slot");
    offset += record.size;
    lastOfSlot[record.slot] = static_cast<int>(report.records.size());
    report.records.push_back(record);
  }
  report.trailingBytes = file.size() - offset;
  for (const RecordReport& r : report.records) report.readable = report.readable || r.loaded;
  if (!report.readable) report.verdict = RESULT_READ_FAILURE;
  return report;
}

}  // namespace firmware
