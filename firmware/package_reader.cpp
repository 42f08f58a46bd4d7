#include "firmware/package_reader.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "device/bytes.h"

namespace firmware {

namespace {

// The slot a record tag fills, or -1 for a tag that ends the package.
int SlotOfTag(const std::uint8_t* tag) {
  if (std::memcmp(tag, TAG_GENERAL_APP, sizeof TAG_GENERAL_APP) == 0) return SLOT_GENERAL_APP;
  if (std::memcmp(tag, TAG_INPUTS_CTRL, sizeof TAG_INPUTS_CTRL) == 0) return SLOT_INPUTS_CTRL;
  return -1;
}

}  // namespace

std::uint64_t ByteSource::Skip(std::uint64_t count) {
  std::uint8_t discard[4096];
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t left = count - done;
    const std::size_t piece =
        left < sizeof discard ? static_cast<std::size_t>(left) : sizeof discard;
    const std::size_t got = Read(discard, piece);
    done += got;
    if (got < piece) break;
  }
  return done;
}

std::size_t MemorySource::Read(std::uint8_t* buffer, std::size_t count) {
  const std::size_t available = size_ - position_;
  const std::size_t taken = count < available ? count : available;
  if (taken != 0) std::memcpy(buffer, data_ + position_, taken);
  position_ += taken;
  return taken;
}

std::uint64_t MemorySource::Skip(std::uint64_t count) {
  const std::size_t available = size_ - position_;
  const std::size_t taken = count < available ? static_cast<std::size_t>(count) : available;
  position_ += taken;
  return taken;
}

const char* ReadPackage(ByteSource& source, ImagePackage& package, RowSink& rows,
                        PackageSeal* seal) {
  for (ImageSlot& slot : package.slots) slot.Empty();
  package.loadedCount = 0;
  package.driverMinorRange = 0;
  package.requiredHwVersion = 0;
  PackageSeal unused;
  PackageSeal& kept = seal != nullptr ? *seal : unused;
  kept = PackageSeal{};
  const std::uint64_t fileSize = source.Remaining();

  std::uint8_t header[FILE_HEADER_SIZE];
  if (source.Read(header, sizeof header) < sizeof header) return RESULT_READ_FAILURE;
  std::memcpy(kept.fileHeader, header, sizeof header);
  const std::uint32_t value = device::LoadLe32(header + 4);
  if (std::memcmp(header, MAGIC_DRIVER_RANGE, sizeof MAGIC_DRIVER_RANGE) == 0) {
    package.driverMinorRange = value;
  } else if (std::memcmp(header, MAGIC_HW_VERSION, sizeof MAGIC_HW_VERSION) == 0) {
    package.requiredHwVersion = value & 0xFFFF;
  }
  // A package must say which instruments it suits; one that does not is not read further.
  if (package.requiredHwVersion == 0 && package.driverMinorRange == 0) return RESULT_BAD_FORMAT;

  int nextRow = 0;
  for (;;) {
    std::uint8_t record[RECORD_HEADER_SIZE];
    if (source.Read(record, sizeof record) < sizeof record) break;
    const int slotIndex = SlotOfTag(record);
    if (slotIndex < 0) {
      // Signatures come after the images; only a caller that checks them needs them read.
      if (seal != nullptr && IsSignatureTag(record)) {
        const std::uint64_t offset = fileSize - source.Remaining() - sizeof record;
        ReadSignatureBlock(source, record, offset, kept.signatures);
      }
      break;
    }
    ImageSlot& slot = package.slots[slotIndex];
    slot.version = device::LoadLe16(record + 2);
    const std::uint32_t size = device::LoadLe32(record + 4);
    if (size == 0) continue;

    // The size is untrusted: a record claiming more than the file still holds is cut short,
    // and one claiming more than its start command can announce could never be sent. Both are
    // known before any buffer is allocated for them, so memory never follows the claim.
    slot.data.reset();
    const std::uint64_t present = source.Remaining();
    RecordFault fault = RecordFault::NoMemory;
    if (size > present) {
      fault = RecordFault::CutShort;
    } else if (size > MaxImageSize(slotIndex)) {
      fault = RecordFault::TooLarge;
    } else {
      slot.data.reset(new (std::nothrow) std::uint8_t[size]);
    }
    slot.size = size;
    const int inserted = rows.AddRow(nextRow, slotIndex, slot);
    // A file of many small records can make more rows than a slot can name; such a slot has
    // no row of its own rather than the wrapped index of another.
    slot.listRow = inserted <= INT16_MAX ? static_cast<std::int16_t>(inserted) : -1;
    nextRow = inserted + 1;

    // A record too large to send keeps its row but not its image; its data is passed over, and
    // the records after it are read as usual.
    if (fault == RecordFault::TooLarge) {
      slot.Empty();
      rows.RecordDropped(slotIndex, fault, size, present);
      if (source.Skip(size) < size) break;
      continue;
    }
    // A record cut short, or one whose buffer could not be had, keeps its row but not its
    // image. Nothing after it can be read in order, so the package ends there.
    if (!slot.IsLoaded()) {
      slot.Empty();
      rows.RecordDropped(slotIndex, fault, size, present);
      break;
    }
    const std::size_t got = source.Read(slot.data.get(), size);
    if (got < size) {
      slot.Empty();
      rows.RecordDropped(slotIndex, RecordFault::CutShort, size, got);
      break;
    }
    ++package.loadedCount;
    kept.order.push_back(slotIndex);
  }
  return package.loadedCount != 0 ? nullptr : RESULT_READ_FAILURE;
}

const char* SlotTypeName(int slotIndex) {
  return slotIndex == SLOT_GENERAL_APP ? "General application" : "Inputs controller";
}

std::string FormatImageSize(std::uint32_t size) {
  // Written with a decimal point whatever the process locale: a window toolkit may switch the C
  // locale to one whose separator is a comma, and printf would follow it.
  char text[32];
  const auto converted =
      std::to_chars(text, text + sizeof text, size * (1.0 / 1024), std::chars_format::fixed, 3);
  return std::string(text, converted.ptr);
}

}  // namespace firmware
