/*
 * Reads and writes the "SG" signature records that may end a package. ReadSignatureBlock walks the
 * records from the first header on, with `offset` always at the file position of the next header;
 * signedSize, each record's offset and the block's end all come from it. A malformed tail stops
 * the walk, and `problem` and `end` then mark the bad record. Both AppendSignatureRecord overloads
 * write the same header layout, so a record read and appended again keeps its format and data. Key
 * and SignatureBytes split a format-1 record's 96 bytes and return zeros for any other record.
 */
#include "firmware/signature_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/bytes.h"
#include "firmware/package_reader.h"

namespace firmware {

PublicKey SignatureRecord::Key() const {
  PublicKey key{};
  // IsEd25519 guarantees 96 bytes of data, so the copy stays in range; any other record yields an
  // all-zero key.
  if (IsEd25519()) std::copy_n(data.begin(), key.size(), key.begin());
  return key;
}

Signature SignatureRecord::SignatureBytes() const {
  Signature signature{};
  // The signature is bytes 32 to 95 of the data.
  if (IsEd25519()) std::copy_n(data.begin() + PUBLIC_KEY_SIZE, signature.size(), signature.begin());
  return signature;
}

bool IsSignatureTag(const std::uint8_t* tag) {
  return std::memcmp(tag, TAG_SIGNATURE, sizeof TAG_SIGNATURE) == 0;
}

void ReadSignatureBlock(ByteSource& source, const std::uint8_t* firstHeader, std::uint64_t offset,
                        SignatureBlock& block) {
  block = SignatureBlock{};
  // Everything before the first header is what each record signs.
  block.signedSize = offset;
  std::uint8_t header[RECORD_HEADER_SIZE];
  std::memcpy(header, firstHeader, sizeof header);
  for (;;) {
    // `offset` has not yet passed the bad record, so `end` marks where it begins.
    const auto fail = [&](std::string why) {
      block.problem = std::move(why);
      block.end = offset;
    };
    if (!IsSignatureTag(header)) {
      char tag[32];
      std::snprintf(tag, sizeof tag, "%02X %02X", header[0], header[1]);
      return fail(std::string("a record with the tag bytes ") + tag + " follows the signatures");
    }
    const std::uint16_t format = device::LoadLe16(header + 2);
    const std::uint32_t size = device::LoadLe32(header + 4);
    // Format 1 must be exactly 96 bytes; other formats are only capped.
    if (format == SIGNATURE_FORMAT_ED25519 && size != ED25519_RECORD_SIZE) {
      return fail("a signature record of format 1 holds " + std::to_string(size) +
                  " bytes instead of " + std::to_string(ED25519_RECORD_SIZE));
    }
    if (size > MAX_SIGNATURE_RECORD_SIZE) {
      return fail("a signature record claims " + std::to_string(size) + " bytes, more than " +
                  std::to_string(MAX_SIGNATURE_RECORD_SIZE));
    }
    // Checked before any data is read, so a 17th record is refused without allocating for it.
    if (block.records.size() == MAX_SIGNATURE_RECORDS) {
      return fail("more than " + std::to_string(MAX_SIGNATURE_RECORDS) + " signature records");
    }
    SignatureRecord record{.offset = offset, .format = format, .data = {}};
    // Bounded by the 4096-byte cap above, whatever the header claims.
    record.data.resize(size);
    const std::size_t got = source.Read(record.data.data(), size);
    if (got < size) {
      return fail("a signature record is cut short: " + std::to_string(got) + " of " +
                  std::to_string(size) + " bytes present");
    }
    // A 96-byte record whose header starts at 1000 puts the next header at 1104.
    offset += RECORD_HEADER_SIZE + size;
    block.records.push_back(std::move(record));
    block.end = offset;
    const std::size_t next = source.Read(header, sizeof header);
    // Zero bytes is a clean end: the records are kept and `problem` stays empty.
    if (next == 0) return;
    if (next < sizeof header) {
      return fail(std::to_string(next) + " bytes after the last signature make no record");
    }
  }
}

void AppendSignatureRecord(std::vector<std::uint8_t>& package, const PublicKey& key,
                           const Signature& signature) {
  SignatureRecord record{.format = SIGNATURE_FORMAT_ED25519, .data = {}};
  record.data.insert(record.data.end(), key.begin(), key.end());
  record.data.insert(record.data.end(), signature.begin(), signature.end());
  AppendSignatureRecord(package, record);
}

void AppendSignatureRecord(std::vector<std::uint8_t>& package, const SignatureRecord& record) {
  std::uint8_t header[RECORD_HEADER_SIZE];
  std::memcpy(header, TAG_SIGNATURE, sizeof TAG_SIGNATURE);
  device::StoreLe16(header + 2, record.format);
  // The size is written as 32 bits; the reader refuses anything over 4096.
  device::StoreLe32(header + 4, static_cast<std::uint32_t>(record.data.size()));
  package.insert(package.end(), header, header + sizeof header);
  package.insert(package.end(), record.data.begin(), record.data.end());
}

}  // namespace firmware
