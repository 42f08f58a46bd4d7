#pragma once

// Packages signed, unsigned, damaged and oddly signed, for the tests of every place that judges
// a package: the signature check itself, the window's load, veltra's burn, inspect and verify.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/package_builder.h"
#include "firmware/signature_block.h"
#include "firmware/signing_keys.h"

namespace test_support {

struct SignedPackageCase {
  const char* name = "";
  std::vector<std::uint8_t> bytes;
  bool trusted = false;  // accepted where `trusted` below is the one trusted key
  int images = 2;        // the images the reader loads from it, whatever its signatures
};

// The signature of `bytes` by `key`, appended as a signature record.
inline void AppendSignature(std::vector<std::uint8_t>& bytes, const firmware::PrivateKey& key) {
  firmware::Signature signature{};
  if (!firmware::SignMessage(key, bytes, signature)) return;
  firmware::AppendSignatureRecord(bytes, key.publicKey, signature);
}

// A package of two images, then whatever each case puts after or into it.
inline std::vector<SignedPackageCase> SignedPackageCases(const firmware::PrivateKey& trusted,
                                                         const firmware::PrivateKey& other) {
  const std::vector<std::uint8_t> header = firmware::PackageBuilder().Header("mIMF", 3).bytes;
  const std::vector<std::uint8_t> generalApp =
      firmware::PackageBuilder().Image("GC", 0x0135, 300).bytes;
  const std::vector<std::uint8_t> inputsCtrl =
      firmware::PackageBuilder().Image("IC", 0x0103, 40).bytes;
  std::vector<std::uint8_t> plain = header;
  plain.insert(plain.end(), generalApp.begin(), generalApp.end());
  plain.insert(plain.end(), inputsCtrl.begin(), inputsCtrl.end());
  const std::size_t signatureStart = plain.size() + 8 + firmware::PUBLIC_KEY_SIZE;

  const auto signedBy = [&](std::initializer_list<const firmware::PrivateKey*> keys) {
    std::vector<std::uint8_t> bytes = plain;
    const std::vector<std::uint8_t> part = bytes;
    for (const firmware::PrivateKey* key : keys) {
      firmware::Signature signature{};
      if (firmware::SignMessage(*key, part, signature)) {
        firmware::AppendSignatureRecord(bytes, key->publicKey, signature);
      }
    }
    return bytes;
  };
  const auto flipped = [&](std::size_t offset) {
    std::vector<std::uint8_t> bytes = signedBy({&trusted});
    bytes[offset] ^= 0x01;
    return bytes;
  };
  std::vector<std::uint8_t> cutShort = signedBy({&trusted});
  cutShort.resize(cutShort.size() - 10);
  std::vector<std::uint8_t> beforeImage = header;
  beforeImage.insert(beforeImage.end(), generalApp.begin(), generalApp.end());
  AppendSignature(beforeImage, trusted);
  beforeImage.insert(beforeImage.end(), inputsCtrl.begin(), inputsCtrl.end());
  std::vector<std::uint8_t> trailing = signedBy({&trusted});
  trailing.insert(trailing.end(), {1, 2, 3});

  return {
      {.name = "signed by the trusted key", .bytes = signedBy({&trusted}), .trusted = true},
      {.name = "signed by another key", .bytes = signedBy({&other})},
      {.name = "unsigned", .bytes = plain},
      // Bytes 6 and 7 of an "mIMF" header mean nothing to the reader, but they are signed.
      {.name = "header byte flipped", .bytes = flipped(6)},
      {.name = "record header byte flipped", .bytes = flipped(8 + 2)},
      {.name = "general image byte flipped", .bytes = flipped(8 + 8 + 150)},
      {.name = "inputs image byte flipped", .bytes = flipped(plain.size() - 1)},
      {.name = "signature byte flipped", .bytes = flipped(signatureStart + 5)},
      {.name = "signature record cut short", .bytes = cutShort},
      {.name = "two signatures, the second trusted",
       .bytes = signedBy({&other, &trusted}),
       .trusted = true},
      {.name = "two signatures, the first trusted",
       .bytes = signedBy({&trusted, &other}),
       .trusted = true},
      {.name = "signature before an image record", .bytes = beforeImage, .images = 1},
      {.name = "bytes after the signature", .bytes = trailing},
  };
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline firmware::PrivateKey NewKey() {
  firmware::PrivateKey key;
  if (!firmware::GenerateKey(key)) key = {};
  return key;
}

}  // namespace test_support
