// Fuzz target of the firmware package reader and inspector: any bytes as a package file. The
// inspector must say what the reader makes of the file: the same verdict, the same rows, the
// same images.
#include <cstddef>
#include <cstdint>

#include "firmware/package_inspect.h"
#include "firmware/package_reader.h"

namespace {

// Checks what the reader promises about rows while it reads: contiguous, in file order.
class CheckedRows final : public firmware::RowSink {
 public:
  int AddRow(int row, int slotIndex, const firmware::ImageSlot& slot) override {
    if (row != count || slotIndex < 0 || slotIndex >= firmware::SLOT_COUNT || slot.size == 0) {
      __builtin_trap();
    }
    ++count;
    return row;
  }
  int count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  firmware::MemorySource source(data, size);
  firmware::ImagePackage package;
  CheckedRows rows;
  const char* result = firmware::ReadPackage(source, package, rows);

  // Success exactly when an image was read whole; a read image never exceeds the input.
  if ((result == nullptr) != (package.loadedCount != 0)) __builtin_trap();
  if (package.loadedCount > rows.count) __builtin_trap();
  std::size_t loadedBytes = 0;
  for (const firmware::ImageSlot& slot : package.slots) {
    if (!slot.IsLoaded()) continue;
    if (slot.size == 0 || slot.listRow >= rows.count) __builtin_trap();
    // Only a row index that a slot cannot hold leaves it without one.
    if (slot.listRow < 0 && rows.count <= INT16_MAX) __builtin_trap();
    // Touch every byte, so the sanitizer sees a buffer shorter than its size.
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < slot.size; ++i)
      sum = static_cast<std::uint8_t>(sum + slot.data[i]);
    (void)sum;
    loadedBytes += slot.size;
  }
  if (loadedBytes > size) __builtin_trap();

  // Reading the signatures as well changes no image, and they are what the inspector sees.
  firmware::MemorySource again(data, size);
  firmware::ImagePackage sealed;
  firmware::PackageSeal seal;
  CheckedRows moreRows;
  if (firmware::ReadPackage(again, sealed, moreRows, &seal) != result) __builtin_trap();
  for (int index = 0; index < firmware::SLOT_COUNT; ++index) {
    if (sealed.slots[index].size != package.slots[index].size) __builtin_trap();
  }
  if (seal.signatures.records.size() > firmware::MAX_SIGNATURE_RECORDS) __builtin_trap();

  const firmware::PackageReport report = firmware::InspectPackage({data, size});
  if (report.signatures.records.size() != seal.signatures.records.size() ||
      report.signatures.problem != seal.signatures.problem) {
    __builtin_trap();
  }
  if (report.readable != (result == nullptr) || report.size != size) __builtin_trap();
  int reportedRows = 0;
  const firmware::RecordReport* kept[firmware::SLOT_COUNT] = {};
  for (const firmware::RecordReport& record : report.records) {
    if (record.slot >= 0 && record.size != 0) ++reportedRows;
    if (!record.loaded) continue;
    if (kept[record.slot] != nullptr) __builtin_trap();  // one image a slot at most
    kept[record.slot] = &record;
  }
  if (reportedRows != rows.count) __builtin_trap();
  for (int index = 0; index < firmware::SLOT_COUNT; ++index) {
    const firmware::ImageSlot& slot = package.slots[index];
    if ((kept[index] != nullptr) != slot.IsLoaded()) __builtin_trap();
    if (kept[index] != nullptr &&
        (kept[index]->version != slot.version || kept[index]->size != slot.size)) {
      __builtin_trap();
    }
  }
  return 0;
}
