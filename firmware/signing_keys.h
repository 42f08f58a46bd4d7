#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "firmware/signature_block.h"

// Ed25519 keys and signatures (RFC 8032), through libgcrypt, and the key files in the formats
// OpenSSL writes: a private key as PEM PKCS#8, a public key as PEM SubjectPublicKeyInfo.
namespace firmware {

// A private key: the 32-byte secret seed and the public key that belongs to it.
struct PrivateKey {
  std::array<std::uint8_t, 32> seed{};
  PublicKey publicKey{};

  PrivateKey() = default;
  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  // The seed does not outlive its use in memory.
  ~PrivateKey();
};

// A new key pair from libgcrypt's random numbers of its strongest level.
[[nodiscard]] bool GenerateKey(PrivateKey& key);
// The signature of `message` by `key`; false when the library refuses.
[[nodiscard]] bool SignMessage(const PrivateKey& key, std::span<const std::uint8_t> message,
                               Signature& signature);
// True when `signature` is a valid signature of `message` by `key`.
[[nodiscard]] bool VerifyMessage(const PublicKey& key, const Signature& signature,
                                 std::span<const std::uint8_t> message);
// The same for a message in pieces, one after the other, where each lies.
using MessagePieces = std::span<const std::span<const std::uint8_t>>;
[[nodiscard]] bool VerifyMessage(const PublicKey& key, const Signature& signature,
                                 MessagePieces message);

// Key files. The parsers take the PEM text of a file and accept exactly the Ed25519 forms that
// OpenSSL writes; anything else is no key.
[[nodiscard]] std::string PublicKeyPem(const PublicKey& key);
[[nodiscard]] std::string PrivateKeyPem(const PrivateKey& key);
[[nodiscard]] bool ParsePublicKeyPem(std::string_view text, PublicKey& key);
// Also works out the public key that belongs to the seed.
[[nodiscard]] bool ParsePrivateKeyPem(std::string_view text, PrivateKey& key);

// Reads a key file of at most a few KiB; false with the reason when it cannot.
[[nodiscard]] bool ReadKeyFile(const std::string& path, std::string& text, std::string& problem);

// How people tell keys apart: the first 8 bytes of the public key in hexadecimal.
[[nodiscard]] std::string KeyId(const PublicKey& key);
[[nodiscard]] std::string HexText(std::span<const std::uint8_t> bytes);

}  // namespace firmware
