#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/image_package.h"
#include "firmware/signature_block.h"

// The firmware package file and its reader, independent of any window: the main window hands in
// the opened file and receives the image rows through a sink.
namespace firmware {

// The two magics of the 8-byte file header and the two record tags.
constexpr std::uint8_t MAGIC_DRIVER_RANGE[4] = {'M', 'I', 'M', 'F'};  // value: driver minor range
constexpr std::uint8_t MAGIC_HW_VERSION[4] = {'m', 'I', 'M', 'F'};    // value: hardware version
constexpr std::uint8_t TAG_GENERAL_APP[2] = {'G', 'C'};
constexpr std::uint8_t TAG_INPUTS_CTRL[2] = {'I', 'C'};
constexpr std::size_t FILE_HEADER_SIZE = 8;
constexpr std::size_t RECORD_HEADER_SIZE = 8;

// Result texts of reading a package; success has none.
constexpr const char* RESULT_UNABLE_TO_OPEN = "Unable to open file";
constexpr const char* RESULT_READ_FAILURE = "Filure to read file";
constexpr const char* RESULT_BAD_FORMAT = "Error file format";

// An opened package file, read from front to back; the data of a record that is not kept is
// skipped rather than read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes; fewer only at the end of the data or on a read error.
  [[nodiscard]] virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
  // How many bytes the source can still supply. The reader never allocates more than this for
  // a record, since the record sizes come from an untrusted file.
  [[nodiscard]] virtual std::uint64_t Remaining() const = 0;
  // Passes over `count` bytes, at most Remaining(); returns how many were passed over. This one
  // reads them in small pieces; a file or memory moves its position instead.
  [[nodiscard]] virtual std::uint64_t Skip(std::uint64_t count);
};

// Why a path could not be opened as a package file.
enum class OpenProblem {
  None,
  Missing,     // nothing at that path
  Directory,   // a directory
  Fifo,        // a named pipe
  Device,      // a character or block device
  Socket,      // a Unix socket
  NotRegular,  // another kind of file
  Unreadable,  // a file that cannot be opened for reading (permissions, held by another program)
};

// Opens a package file for reading. On Windows the file is opened with no sharing, so the open
// fails while another process holds the file. POSIX has no mandatory exclusive open; there the
// file is opened plainly, without waiting for a writer, and anything but a regular file is
// refused. nullptr when the file cannot be opened, with the reason in `problem` when one is
// given. Closing is releasing the object.
[[nodiscard]] std::unique_ptr<ByteSource> OpenPackageFile(const char* path,
                                                          OpenProblem* problem = nullptr);

// A package already in memory, for tests, the fuzz target and tools.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  [[nodiscard]] std::uint64_t Remaining() const override { return size_ - position_; }
  [[nodiscard]] std::uint64_t Skip(std::uint64_t count) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Why a record that got a row holds no image.
enum class RecordFault {
  CutShort,  // the file ends inside its data; the package ends there
  TooLarge,  // larger than its slot's start command can announce; skipped, reading goes on
  NoMemory,  // no buffer could be had for it; the package ends there
};

// Receives one row per image record that holds data, in file order.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Inserts a row for the image in `slotIndex` at index `row` and fills its texts; returns the
  // index at which the row was inserted, or -1 when none could be made.
  virtual int AddRow(int row, int slotIndex, const ImageSlot& slot) = 0;
  // The record just given a row holds no image, for `fault`: it claims `size` bytes, of which
  // the file holds `present`. The window shows nothing more than the row; the command line says
  // why.
  virtual void RecordDropped(int slotIndex, RecordFault fault, std::uint32_t size,
                             std::uint64_t present) {
    static_cast<void>(slotIndex);
    static_cast<void>(fault);
    static_cast<void>(size);
    static_cast<void>(present);
  }
};

// What a package's signatures sign besides the images: the file header as it stands and the
// order of the images in the file. Together with the slots it makes the signed bytes again, so
// that a signature is checked on the very bytes that will be sent.
struct PackageSeal {
  std::uint8_t fileHeader[FILE_HEADER_SIZE] = {};
  std::vector<int> order;  // the slot of each image record read whole, in file order
  SignatureBlock signatures;
};

// Reads a package into `package`, replacing whatever it held, and reports the image rows to
// `rows`. With `seal`, also keeps what the signatures need and reads the signature records when
// the images end at one; the images read are the same either way. Returns nullptr when at least one
// image was read whole, otherwise RESULT_READ_FAILURE or RESULT_BAD_FORMAT.
//
// Memory follows what can be sent, never what a record claims: no buffer is larger than
// MaxImageSize of its slot, so a package never holds more than the two largest images.
// - A record whose size exceeds what the source can still supply is cut short: its row is
//   added, its slot is emptied, and reading ends there, all without allocating its buffer. A
//   buffer that cannot be allocated is treated the same way.
// - A record larger than its slot's start command can announce keeps its row but not its
//   image: its data is skipped, its slot is emptied, and reading goes on with the next record.
[[nodiscard]] const char* ReadPackage(ByteSource& source, ImagePackage& package, RowSink& rows,
                                      PackageSeal* seal = nullptr);

// Type name of a slot in the image list: "General application", "Inputs controller".
[[nodiscard]] const char* SlotTypeName(int slotIndex);
// "%.3f" of the size in KiB, with a decimal point whatever the process locale.
[[nodiscard]] std::string FormatImageSize(std::uint32_t size);

// "UpdateAppImg.bin" in the directory of `programPath` (after the whole path when it has no
// separator).
[[nodiscard]] std::string DefaultPackagePath(const std::string& programPath);

}  // namespace firmware
