#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The signature records that may end a package file. Each one signs every byte of the file
// before the first of them (the header and the image records), so a package may carry several
// signers. A reader that knows nothing of them stops at the first, since its tag is neither "GC"
// nor "IC", and loads the same images.
namespace firmware {

class ByteSource;

// Record header as every record: tag "SG", the signature format in the version field, the size.
constexpr std::uint8_t TAG_SIGNATURE[2] = {'S', 'G'};
// Format 1: the signer's Ed25519 public key, then the Ed25519 signature.
constexpr std::uint16_t SIGNATURE_FORMAT_ED25519 = 1;
constexpr std::size_t PUBLIC_KEY_SIZE = 32;
constexpr std::size_t SIGNATURE_SIZE = 64;
constexpr std::uint32_t ED25519_RECORD_SIZE = PUBLIC_KEY_SIZE + SIGNATURE_SIZE;
// Limits that keep a damaged or hostile file from making the reader hold much: no signer needs
// more records, and no format is expected to need more bytes.
constexpr std::size_t MAX_SIGNATURE_RECORDS = 16;
constexpr std::uint32_t MAX_SIGNATURE_RECORD_SIZE = 4096;

using PublicKey = std::array<std::uint8_t, PUBLIC_KEY_SIZE>;
using Signature = std::array<std::uint8_t, SIGNATURE_SIZE>;

struct SignatureRecord {
  std::uint64_t offset = 0;  // of the record header in the file
  std::uint16_t format = 0;
  std::vector<std::uint8_t> data;  // as it stands in the file

  // A format-1 record of the right size; records of other formats are kept but never checked.
  [[nodiscard]] bool IsEd25519() const {
    return format == SIGNATURE_FORMAT_ED25519 && data.size() == ED25519_RECORD_SIZE;
  }
  [[nodiscard]] PublicKey Key() const;
  [[nodiscard]] Signature SignatureBytes() const;
};

// The signature records at the end of a package.
struct SignatureBlock {
  std::uint64_t signedSize = 0;  // bytes before the first "SG" record: what each record signs
  std::vector<SignatureRecord> records;
  // Why the end of the file is not a run of whole signature records (one cut short, another
  // record after them, bytes that make no record); empty when it is.
  std::string problem;
  std::uint64_t end = 0;  // where the last whole record ends, or the problem begins

  [[nodiscard]] bool Present() const { return !records.empty() || !problem.empty(); }
};

[[nodiscard]] bool IsSignatureTag(const std::uint8_t* tag);

// Reads the signature records to the end of the file. `source` stands right after the header of
// the first one, `firstHeader`, which begins at `offset` in the file.
void ReadSignatureBlock(ByteSource& source, const std::uint8_t* firstHeader, std::uint64_t offset,
                        SignatureBlock& block);

// Appends one format-1 record to a package's bytes.
void AppendSignatureRecord(std::vector<std::uint8_t>& package, const PublicKey& key,
                           const Signature& signature);
// Appends a record as read, of any format.
void AppendSignatureRecord(std::vector<std::uint8_t>& package, const SignatureRecord& record);

}  // namespace firmware
