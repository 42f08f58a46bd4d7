#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware/image_package.h"
#include "firmware/package_reader.h"
#include "firmware/signature_block.h"
#include "firmware/signing_keys.h"

// Whether a package is signed by a key the tool trusts. The signature is always checked on the
// package in memory, on the bytes made again from its header and its images: what verifies is
// exactly what will be sent.
namespace firmware {

// The bytes a package's signatures sign, made again from the package read with `seal`: the file
// header, then each image record with its data, in file order. False when an image of that order
// is no longer held, or a slot comes twice (its first image is gone).
[[nodiscard]] bool SignedBytes(const ImagePackage& package, const PackageSeal& seal,
                               std::vector<std::uint8_t>& bytes);

// The same bytes as pieces where they lie: `headers` holds the file header and the record
// headers, the images are the slots' own buffers. Checking a signature this way copies no image.
struct SignedPieces {
  std::vector<std::uint8_t> headers;
  std::vector<std::span<const std::uint8_t>> pieces;
  std::uint64_t size = 0;
};
[[nodiscard]] bool MakeSignedPieces(const ImagePackage& package, const PackageSeal& seal,
                                    SignedPieces& signedPieces);

// A public key the tool trusts, from a key file.
struct TrustedKey {
  std::string name;  // the file it came from, as given
  bool usable = false;
  PublicKey key{};
  std::string problem;  // why the file holds no usable key
};

// The folder "keys" beside the program.
[[nodiscard]] std::string KeyFolderPath(const std::string& programPath);
// Reads a public key file. A file that holds no key is kept, unusable, with the reason.
[[nodiscard]] TrustedKey LoadTrustedKey(const std::string& path);
// Adds each "*.pub" file in `folder`, in name order; a folder that does not exist adds none. A
// file that holds no key is added all the same: it switches the check on and verifies nothing,
// so a damaged key file refuses every package instead of letting every package through.
void AddKeyFolder(const std::string& folder, std::vector<TrustedKey>& keys);

// The names of the keys and their ids, for a message: "keys/site.pub (a4dc4baef7c0aeee)".
[[nodiscard]] std::string KeyNames(const std::vector<TrustedKey>& keys);

struct TrustCheck {
  bool trusted = false;
  std::size_t record = 0;  // the signature record that verified
  std::size_t key = 0;     // the trusted key it verified with
  std::string reason;      // why the package is refused, for people
};

// Whether a signature record of the package verifies with one of `keys`. The signature records
// must end the file whole; a package with none, or only by other keys, is refused.
[[nodiscard]] TrustCheck CheckTrust(const ImagePackage& package, const PackageSeal& seal,
                                    const std::vector<TrustedKey>& keys);

// Whether each signature record verifies with the key it carries: true or false for a format-1
// record, and false for others, which are never checked.
[[nodiscard]] std::vector<bool> CheckOwnKeys(const ImagePackage& package, const PackageSeal& seal);

// A package that a trusted key accepted when it was read, to be checked once more on the bytes
// in memory right before they are sent.
struct AcceptedSignature {
  bool required = false;  // false when no key was trusted: there is nothing to check
  PackageSeal seal;
  PublicKey key{};
  Signature signature{};
};

[[nodiscard]] AcceptedSignature Accepted(const PackageSeal& seal, const TrustCheck& check);
// True when nothing is required, or the accepted signature still verifies on the package.
[[nodiscard]] bool StillVerifies(const ImagePackage& package, const AcceptedSignature& accepted);

// Reads a package from `source` and makes the file signed by `key` as well: its signed part as
// it stands, the signature records it has, and one by `key`, which takes the place of an earlier
// one by the same key. False with the reason when the package cannot be signed: it is not
// readable, its signature records are damaged, or it holds records the updater passes over or
// replaces (an empty, repeated or too large image record, or anything after the images), which
// a signature would cover but the updater could never check.
[[nodiscard]] bool SignPackage(ByteSource& source, const PrivateKey& key,
                               std::vector<std::uint8_t>& file, bool& replaced,
                               std::string& problem);

}  // namespace firmware
