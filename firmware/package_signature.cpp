/*
 * Rebuilds the bytes a package's signatures cover from the package held in memory, then checks
 * Ed25519 signatures on them or adds one. MakeSignedPieces does the rebuilding for every caller:
 * it turns the seal's file header and slot order back into record headers, and it points spans at
 * the slots' own buffers. SignedBytes flattens those spans, while CheckTrust, CheckOwnKeys and
 * StillVerifies hash them where they lie. A package counts as whole only when the rebuilt size
 * equals the block's signedSize. Accepted keeps the seal and the verifying record so that
 * StillVerifies can repeat the check right before sending.
 */
#include "firmware/package_signature.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>

#include "device/bytes.h"

namespace firmware {

namespace {

// The reader's rows are not needed to sign a package.
class NoRows final : public RowSink {
 public:
  // Hands back the requested index, so the reader takes every row as inserted and goes on.
  int AddRow(int row, int, const ImageSlot&) override { return row; }
};

// Shared by CheckTrust and SignPackage for the case where the rebuilt bytes do not match the size
// before the signatures.
constexpr const char* kNotAllSigned =
    "it holds records the updater passes over or replaces (an empty, repeated or too large image "
    "record, or bytes after the images), which a signature would cover but the updater could "
    "never check";

}  // namespace

bool MakeSignedPieces(const ImagePackage& package, const PackageSeal& seal,
                      SignedPieces& signedPieces) {
  // Reset first, so a false return leaves no pieces behind.
  signedPieces = SignedPieces{};
  bool seen[SLOT_COUNT] = {};
  for (const int slot : seal.order) {
    // A slot named twice fails, since a slot holds only one image; so does a slot that is out of
    // range or no longer loaded.
    if (slot < 0 || slot >= SLOT_COUNT || seen[slot] || !package.slots[slot].IsLoaded()) {
      return false;
    }
    seen[slot] = true;
  }
  std::vector<std::uint8_t>& headers = signedPieces.headers;
  headers.assign(seal.fileHeader, seal.fileHeader + FILE_HEADER_SIZE);
  for (const int slot : seal.order) {
    const ImageSlot& image = package.slots[slot];
    // Any slot other than the general application gets the "IC" tag.
    const std::uint8_t* tag = slot == SLOT_GENERAL_APP ? TAG_GENERAL_APP : TAG_INPUTS_CTRL;
    // Header layout: two tag bytes, the version as 16 bits little-endian, the size as 32 bits
    // little-endian; version 0x0102 with size 0x1000 gives 'G','C',02,01,00,10,00,00.
    std::uint8_t header[RECORD_HEADER_SIZE] = {tag[0], tag[1]};
    device::StoreLe16(header + 2, image.version);
    device::StoreLe32(header + 4, image.size);
    headers.insert(headers.end(), header, header + sizeof header);
  }
  // The spans into the headers are taken once the headers no longer grow.
  signedPieces.pieces.emplace_back(headers.data(), FILE_HEADER_SIZE);
  // With two images of 100 and 200 bytes the size comes to 8 + (8+100) + (8+200) = 324.
  signedPieces.size = FILE_HEADER_SIZE;
  std::size_t next = FILE_HEADER_SIZE;
  for (const int slot : seal.order) {
    const ImageSlot& image = package.slots[slot];
    signedPieces.pieces.emplace_back(headers.data() + next, RECORD_HEADER_SIZE);
    signedPieces.pieces.emplace_back(image.data.get(), image.size);
    next += RECORD_HEADER_SIZE;
    signedPieces.size += RECORD_HEADER_SIZE + image.size;
  }
  return true;
}

bool SignedBytes(const ImagePackage& package, const PackageSeal& seal,
                 std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  SignedPieces signedPieces;
  if (!MakeSignedPieces(package, seal, signedPieces)) return false;
  bytes.reserve(signedPieces.size);
  for (const std::span<const std::uint8_t> piece : signedPieces.pieces) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return true;
}

// The folder keeps its trailing separator, so "/opt/tool/updater" gives "/opt/tool/keys". A path
// with no separator gives plain "keys", relative to the working directory.
std::string KeyFolderPath(const std::string& programPath) {
#ifdef _WIN32
  const std::string::size_type separator = programPath.find_last_of("\\/");
#else
  const std::string::size_type separator = programPath.find_last_of('/');
#endif
  const std::string folder =
      separator == std::string::npos ? std::string() : programPath.substr(0, separator + 1);
  return folder + "keys";
}

TrustedKey LoadTrustedKey(const std::string& path) {
  TrustedKey trusted{.name = path};
  std::string text;
  std::string problem;
  // A file that cannot be read is reported first. After that, a file not parsed as a public key is
  // told apart only by the text of a private key's END line.
  if (!ReadKeyFile(path, text, problem)) {
    trusted.problem = problem;
  } else if (ParsePublicKeyPem(text, trusted.key)) {
    trusted.usable = true;
  } else if (text.find("PRIVATE KEY-----") != std::string::npos) {
    trusted.problem = "holds a private key, not a public key";
  } else {
    trusted.problem = "holds no Ed25519 public key in PEM";
  }
  return trusted;
}

void AddKeyFolder(const std::string& folder, std::vector<TrustedKey>& keys) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<std::string> names;
  // An error opening or stepping through the folder ends the loop quietly, so a missing folder
  // adds nothing and names found before an error are kept.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // The extension is compared in lower case, so "SITE.PUB" counts. Only entries known to be
    // directories are left out.
    std::string extension = entry->path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::error_code kind;
    if (extension != ".pub" || entry->is_directory(kind)) continue;
    names.push_back(entry->path().string());
  }
  // Sorting the full paths fixes the key order, which is what TrustCheck::key indexes.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) keys.push_back(LoadTrustedKey(name));
}

std::string KeyNames(const std::vector<TrustedKey>& keys) {
  std::string text;
  for (const TrustedKey& key : keys) {
    if (!text.empty()) text += ", ";
    text += key.name + " (" + (key.usable ? KeyId(key.key) : key.problem) + ")";
  }
  return text;
}

TrustCheck CheckTrust(const ImagePackage& package, const PackageSeal& seal,
                      const std::vector<TrustedKey>& keys) {
  TrustCheck check;
  const SignatureBlock& block = seal.signatures;
  // A damaged block is refused before any signature is tried.
  if (!block.problem.empty()) {
    check.reason = "its signature records are damaged: " + block.problem;
    return check;
  }
  if (block.records.empty()) {
    check.reason = "it carries no signature";
    return check;
  }
  SignedPieces bytes;
  // When the package is not whole, trusted keys are still matched but never verified, which leads
  // to the kNotAllSigned reason.
  const bool whole = MakeSignedPieces(package, seal, bytes) && bytes.size == block.signedSize;
  bool trustedKeyFailed = false;
  std::string others;
  for (std::size_t record = 0; record < block.records.size(); ++record) {
    const SignatureRecord& signature = block.records[record];
    // Records of other formats are passed over; if only these exist, the last reason applies.
    if (!signature.IsEd25519()) continue;
    const PublicKey key = signature.Key();
    bool trustedKey = false;
    for (std::size_t index = 0; index < keys.size(); ++index) {
      // Unusable keys never match. A key listed twice is tried once for each entry.
      if (!keys[index].usable || keys[index].key != key) continue;
      trustedKey = true;
      // The first record and key that verify win, and their indices are returned.
      if (whole && VerifyMessage(key, signature.SignatureBytes(), bytes.pieces)) {
        check.trusted = true;
        check.record = record;
        check.key = index;
        return check;
      }
      trustedKeyFailed = true;
    }
    // Ids of keys that match no trusted key are gathered for the message.
    if (!trustedKey) others += (others.empty() ? "" : ", ") + KeyId(key);
  }
  // Reasons go by priority: a trusted key that failed comes before untrusted signers, which come
  // before no checkable format.
  if (trustedKeyFailed) {
    check.reason = whole ? "its signature by a trusted key does not verify: the package changed "
                           "after it was signed"
                         : std::string(kNotAllSigned);
  } else if (!others.empty()) {
    check.reason = "it is signed only by keys that are not trusted: " + others;
  } else {
    check.reason = "it carries no signature of a format this updater checks";
  }
  return check;
}

std::vector<bool> CheckOwnKeys(const ImagePackage& package, const PackageSeal& seal) {
  const SignatureBlock& block = seal.signatures;
  SignedPieces bytes;
  // Gives one entry per record in block order; when the package is not whole, every entry is
  // false.
  const bool whole = MakeSignedPieces(package, seal, bytes) && bytes.size == block.signedSize;
  std::vector<bool> verifies;
  for (const SignatureRecord& record : block.records) {
    verifies.push_back(whole && record.IsEd25519() &&
                       VerifyMessage(record.Key(), record.SignatureBytes(), bytes.pieces));
  }
  return verifies;
}

AcceptedSignature Accepted(const PackageSeal& seal, const TrustCheck& check) {
  AcceptedSignature accepted;
  // An untrusted check, or a record index out of range, leaves required false, which StillVerifies
  // treats as nothing to check.
  if (!check.trusted || check.record >= seal.signatures.records.size()) return accepted;
  accepted.required = true;
  // The whole seal is copied, so the later check rebuilds from the same header and order even if
  // the package's slots have changed.
  accepted.seal = seal;
  accepted.key = seal.signatures.records[check.record].Key();
  accepted.signature = seal.signatures.records[check.record].SignatureBytes();
  return accepted;
}

bool StillVerifies(const ImagePackage& package, const AcceptedSignature& accepted) {
  if (!accepted.required) return true;
  SignedPieces bytes;
  // Verifies on the current slots, so an image replaced after the check makes this false.
  return MakeSignedPieces(package, accepted.seal, bytes) &&
         bytes.size == accepted.seal.signatures.signedSize &&
         VerifyMessage(accepted.key, accepted.signature, bytes.pieces);
}

bool SignPackage(ByteSource& source, const PrivateKey& key, std::vector<std::uint8_t>& file,
                 bool& replaced, std::string& problem) {
  // Taken before reading, since reading consumes the source.
  const std::uint64_t size = source.Remaining();
  ImagePackage package;
  PackageSeal seal;
  NoRows rows;
  if (const char* result = ReadPackage(source, package, rows, &seal)) {
    problem = std::string("the updater cannot read it (") + result + ")";
    return false;
  }
  const SignatureBlock& block = seal.signatures;
  if (!block.problem.empty()) {
    problem = "its signature records are damaged: " + block.problem;
    return false;
  }
  // Signed as it stands, when every byte before the signatures is what the updater reads.
  const std::uint64_t signedSize = block.Present() ? block.signedSize : size;
  if (!SignedBytes(package, seal, file) || file.size() != signedSize) {
    problem = kNotAllSigned;
    return false;
  }
  replaced = std::any_of(block.records.begin(), block.records.end(), [&](const auto& record) {
    return record.IsEd25519() && record.Key() == key.publicKey;
  });
  if (!replaced && block.records.size() >= MAX_SIGNATURE_RECORDS) {
    problem = "it already carries " + std::to_string(MAX_SIGNATURE_RECORDS) + " signatures";
    return false;
  }
  Signature signature{};
  // The signature covers only the signed part, so it must be made before any record is appended to
  // `file`.
  if (!SignMessage(key, file, signature)) {
    problem = "the signature could not be made";
    return false;
  }
  // Records keep their order. Each format-1 record by this key is rewritten in place with the new
  // signature, and every other record is copied as read.
  for (const SignatureRecord& record : block.records) {
    if (record.IsEd25519() && record.Key() == key.publicKey) {
      AppendSignatureRecord(file, key.publicKey, signature);
    } else {
      AppendSignatureRecord(file, record);
    }
  }
  // A new signer's record goes last.
  if (!replaced) AppendSignatureRecord(file, key.publicKey, signature);
  return true;
}

}  // namespace firmware
