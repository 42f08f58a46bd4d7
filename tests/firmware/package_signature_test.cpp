// The signature records and the signature check, on packages in memory: which packages a trusted
// key accepts, that the images read do not depend on the signatures, the key files, and signing.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/package_builder.h"
#include "firmware/package_reader.h"
#include "firmware/package_signature.h"
#include "firmware/signing_keys.h"
#include "testing/fixtures/signed_packages.h"

namespace firmware_test {
namespace {

using firmware::PackageBuilder;

// A row sink that keeps nothing: AddRow returns the row number it was given, so these tests read
// packages without building any table of rows.
class NoRows final : public firmware::RowSink {
 public:
  int AddRow(int row, int, const firmware::ImageSlot&) override { return row; }
};

// Holds everything one read with signatures yields; the tests here expect result to stay null on a
// successful read.
struct Read {
  firmware::ImagePackage package;
  firmware::PackageSeal seal;
  const char* result = nullptr;
};

// Passing the seal pointer makes ReadPackage also collect the signature records into read.seal.
// The source points into bytes, so the caller's vector must outlive this call.
Read ReadBytes(const std::vector<std::uint8_t>& bytes) {
  Read read;
  firmware::MemorySource source(bytes.data(), bytes.size());
  NoRows rows;
  read.result = firmware::ReadPackage(source, read.package, rows, &read.seal);
  return read;
}

// Builds a key list with one usable entry holding the key's public half. CheckTrust reports the
// index of the accepting entry, so the position of entries in this list matters.
std::vector<firmware::TrustedKey> Trusting(const firmware::PrivateKey& key) {
  return {{.name = "trusted.pub", .usable = true, .key = key.publicKey}};
}

TEST(PackageSignature, OnlyWhatATrustedKeySignedIsAcceptedAndTheImagesStayTheSame) {
  const firmware::PrivateKey trusted = testing::fixtures::NewKey();
  const firmware::PrivateKey other = testing::fixtures::NewKey();
  // A key file that holds no key verifies nothing, beside the one that does.
  std::vector<firmware::TrustedKey> keys = Trusting(trusted);
  // Put at the front so the trusted key moves to index 1. An entry with a problem and no usable
  // key must be passed over, and the later check that key == 1 shows the search went past it.
  keys.insert(keys.begin(), {.name = "damaged.pub", .problem = "holds no Ed25519 public key"});
  for (const testing::fixtures::SignedPackageCase& c :
       testing::fixtures::SignedPackageCases(trusted, other)) {
    SCOPED_TRACE(c.name);
    Read read = ReadBytes(c.bytes);
    // Every fixture case must read without error, trusted or not, because refusal comes only from
    // CheckTrust and never from ReadPackage.
    ASSERT_EQ(read.result, nullptr);
    EXPECT_EQ(read.package.loadedCount, c.images);
    // Reading the signatures changes nothing of what a reader without them loads.
    firmware::ImagePackage plain;
    firmware::MemorySource source(c.bytes.data(), c.bytes.size());
    NoRows rows;
    // The same bytes are read again without a seal pointer. Matching size and version in every
    // slot shows that the signature records are not loaded as images.
    ASSERT_EQ(firmware::ReadPackage(source, plain, rows), nullptr);
    for (int slot = 0; slot < firmware::SLOT_COUNT; ++slot) {
      EXPECT_EQ(plain.slots[slot].size, read.package.slots[slot].size);
      EXPECT_EQ(plain.slots[slot].version, read.package.slots[slot].version);
    }

    // The whole key list goes in; reason is printed when the verdict differs from the case's
    // expectation.
    const firmware::TrustCheck check = firmware::CheckTrust(read.package, read.seal, keys);
    EXPECT_EQ(check.trusted, c.trusted) << check.reason;
    // Refused cases stop here, so no AcceptedSignature is ever built from a failed check.
    if (!check.trusted) continue;
    EXPECT_EQ(check.key, 1u);
    // Checked again before sending: it holds until a byte of an image in memory changes.
    const firmware::AcceptedSignature accepted = firmware::Accepted(read.seal, check);
    EXPECT_TRUE(firmware::StillVerifies(read.package, accepted));
    // Flipping the top bit of byte 7 of the inputs controller image must break the recheck. This
    // relies on each trusted fixture case having at least 8 bytes in that slot.
    read.package.slots[firmware::SLOT_INPUTS_CTRL].data[7] ^= 0x80;
    EXPECT_FALSE(firmware::StillVerifies(read.package, accepted));
  }
}

TEST(PackageSignature, RefusalsSayWhy) {
  const firmware::PrivateKey trusted = testing::fixtures::NewKey();
  const firmware::PrivateKey other = testing::fixtures::NewKey();
  struct Case {
    const char* name = "";
    // Position in SignedPackageCases; these cases depend on the fixture keeping its order.
    std::size_t index = 0;  // in SignedPackageCases
    const char* reason = "";
  };
  const Case cases[] = {
      {.name = "untrusted",
       .index = 1,
       .reason = "it is signed only by keys that are not trusted: "},
      {.name = "unsigned", .index = 2, .reason = "it carries no signature"},
      {.name = "changed",
       .index = 5,
       .reason = "its signature by a trusted key does not verify: the package changed after it "
                 "was signed"},
      {.name = "cut short",
       .index = 8,
       .reason = "its signature records are damaged: a signature record is cut short: 86 of 96 "
                 "bytes present"},
      {.name = "image after",
       .index = 11,
       .reason = "its signature records are damaged: a record with the tag bytes 49 43 follows "
                 "the signatures"},
  };
  const std::vector<testing::fixtures::SignedPackageCase> packages =
      testing::fixtures::SignedPackageCases(trusted, other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadBytes(packages[c.index].bytes);
    const firmware::TrustCheck check =
        firmware::CheckTrust(read.package, read.seal, Trusting(trusted));
    EXPECT_FALSE(check.trusted);
    // Only the prefix is compared, so a reason may go on after it, as the untrusted one does after
    // its colon.
    EXPECT_EQ(check.reason.substr(0, std::string(c.reason).size()), c.reason);
  }
}

// libgcrypt's own EdDSA takes messages of some tens of KiB at most; on those, the signatures made
// here must be its signatures byte for byte (Ed25519 signatures are deterministic).
TEST(SigningKeys, SignaturesAreTheLibrarysOwnWhereItCanMakeThem) {
  const firmware::PrivateKey key = testing::fixtures::NewKey();
  // Covers the empty message, a single byte, and 40000 bytes, which stays within the message sizes
  // the note above says libgcrypt accepts.
  for (const std::size_t size : {0u, 1u, 1000u, 40000u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> message(size);
    // Fills a varying pattern such as 7, 38, 69 for i = 0, 1, 2, wrapping modulo 256, so a
    // difference at any offset would change the signature.
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(i * 31 + 7);
    firmware::Signature ours{};
    ASSERT_TRUE(firmware::SignMessage(key, message, ours));

    gcry_sexp_t secret = nullptr;
    gcry_sexp_t data = nullptr;
    gcry_sexp_t result = nullptr;
    // libgcrypt gets only the 32-byte seed as d; the eddsa flag with sha512 asks for plain Ed25519
    // signing.
    ASSERT_EQ(
        gcry_sexp_build(&secret, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                        32, key.seed.data()),
        0u);
    ASSERT_EQ(gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                              static_cast<int>(size), message.data()),
              0u);
    ASSERT_EQ(gcry_pk_sign(&result, data, secret), 0u);
    firmware::Signature theirs{};
    // The result holds r and s as separate 32-byte values: r is copied to bytes 0 to 31 of the
    // 64-byte Signature and s to bytes 32 to 63.
    for (const char* token : {"r", "s"}) {
      // Element 1 of the found list is the value after the token name. The found part is a new
      // S-expression, so it is released after copying.
      gcry_sexp_t part = gcry_sexp_find_token(result, token, 0);
      std::size_t length = 0;
      const char* bytes = gcry_sexp_nth_data(part, 1, &length);
      ASSERT_EQ(length, 32u);
      std::copy(bytes, bytes + 32, theirs.begin() + (token[0] == 'r' ? 0 : 32));
      gcry_sexp_release(part);
    }
    gcry_sexp_release(result);
    gcry_sexp_release(data);
    gcry_sexp_release(secret);
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(firmware::VerifyMessage(key.publicKey, ours, message));
    // Byte 40 lies in the s half; a single flipped bit must make verification fail.
    ours[40] ^= 0x10;
    EXPECT_FALSE(firmware::VerifyMessage(key.publicKey, ours, message));
  }
}

TEST(SigningKeys, KeyFilesRoundTripAndNothingElseIsAKey) {
  const firmware::PrivateKey key = testing::fixtures::NewKey();
  const std::string publicPem = firmware::PublicKeyPem(key.publicKey);
  const std::string privatePem = firmware::PrivateKeyPem(key);
  // rfind with position 0 checks only whether the text starts with the header line.
  EXPECT_EQ(publicPem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << publicPem;
  firmware::PublicKey publicKey{};
  ASSERT_TRUE(firmware::ParsePublicKeyPem(publicPem, publicKey));
  EXPECT_EQ(publicKey, key.publicKey);
  // Comparing both seed and publicKey shows the private PEM carries enough to rebuild the whole
  // key.
  firmware::PrivateKey back;
  ASSERT_TRUE(firmware::ParsePrivateKeyPem(privatePem, back));
  EXPECT_EQ(back.seed, key.seed);
  EXPECT_EQ(back.publicKey, key.publicKey);

  struct Case {
    const char* name = "";
    std::string text;
  };
  const Case notPublic[] = {
      {.name = "a private key", .text = privatePem},
      {.name = "empty"},
      {.name = "base64 without its lines",
       .text = "MCowBQYDK2VwAyEAAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"},
      {.name = "a truncated key", .text = publicPem.substr(0, publicPem.find("=\n-----END") - 4)},
      {.name = "an X25519 key",
       .text = "-----BEGIN PUBLIC KEY-----\n"
               "MCowBQYDK2VuAyEAAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
               "-----END PUBLIC KEY-----\n"},
      {.name = "a key byte short",
       .text = "-----BEGIN PUBLIC KEY-----\n"
               "MCowBQYDK2VwAyEAAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==\n"
               "-----END PUBLIC KEY-----\n"},
  };
  for (const Case& c : notPublic) {
    SCOPED_TRACE(c.name);
    // publicKey is reused across cases; only the return value is checked, not what a failed parse
    // leaves in it.
    EXPECT_FALSE(firmware::ParsePublicKeyPem(c.text, publicKey));
  }
  // A public key PEM must not be accepted as a private key either.
  EXPECT_FALSE(firmware::ParsePrivateKeyPem(publicPem, back));
}

TEST(PackageSignature, SigningTwiceWithOneKeyReplacesItsRecord) {
  const firmware::PrivateKey first = testing::fixtures::NewKey();
  const firmware::PrivateKey second = testing::fixtures::NewKey();
  const std::vector<std::uint8_t> plain = PackageBuilder()
                                              .Header("MIMF", 0x00080002)
                                              .Image("IC", 0x0103, 70)
                                              .Image("GC", 0x0135, 200)
                                              .bytes;
  // replaced starts at the opposite of the expected value, so the comparison shows SignPackage
  // actually set it.
  const auto sign = [](const std::vector<std::uint8_t>& bytes, const firmware::PrivateKey& key,
                       bool expectReplaced) {
    firmware::MemorySource source(bytes.data(), bytes.size());
    std::vector<std::uint8_t> signedBytes;
    bool replaced = !expectReplaced;
    std::string problem;
    EXPECT_TRUE(firmware::SignPackage(source, key, signedBytes, replaced, problem)) << problem;
    EXPECT_EQ(replaced, expectReplaced);
    return signedBytes;
  };
  const std::vector<std::uint8_t> once = sign(plain, first, false);
  // A first signature grows the package by exactly 8 bytes plus one ED25519_RECORD_SIZE record.
  EXPECT_EQ(once.size(), plain.size() + 8 + firmware::ED25519_RECORD_SIZE);
  // Re-signing with the same key replaces its record instead of adding one; Ed25519 is
  // deterministic, so the bytes come out identical.
  EXPECT_EQ(sign(once, first, true), once);
  // The second key adds a record, then signing again with the first replaces the first record in
  // place. The read order stays first, second, and the second record survives.
  const std::vector<std::uint8_t> both = sign(sign(once, second, false), first, true);
  const Read read = ReadBytes(both);
  ASSERT_EQ(read.seal.signatures.records.size(), 2u);
  EXPECT_EQ(read.seal.signatures.records[0].Key(), first.publicKey);
  EXPECT_EQ(read.seal.signatures.records[1].Key(), second.publicKey);
  // CheckOwnKeys checks each record against the key it carries, giving one result per record in
  // record order.
  EXPECT_EQ(firmware::CheckOwnKeys(read.package, read.seal), (std::vector<bool>{true, true}));
}

// A signature would cover what the updater never checks: such packages are not signed.
TEST(PackageSignature, PackagesWithRecordsTheUpdaterPassesOverAreNotSigned) {
  const firmware::PrivateKey key = testing::fixtures::NewKey();
  // Signed, then one byte is dropped, so the package ends in a signature record that is cut short.
  std::vector<std::uint8_t> cutShort = PackageBuilder().Header("mIMF", 3).Image("GC", 1, 40).bytes;
  testing::fixtures::AppendSignature(cutShort, key);
  cutShort.pop_back();
  struct Case {
    const char* name = "";
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {.name = "a second record of a slot",
       .bytes = PackageBuilder().Header("mIMF", 3).Image("GC", 1, 40).Image("GC", 2, 40).bytes},
      {.name = "an empty record",
       .bytes = PackageBuilder().Header("mIMF", 3).Image("GC", 1, 40).Image("IC", 1, 0u).bytes},
      {.name = "an unknown record after the images",
       .bytes = PackageBuilder().Header("mIMF", 3).Image("GC", 1, 40).Image("XY", 1, 4).bytes},
      {.name = "bytes after the images",
       .bytes = PackageBuilder().Header("mIMF", 3).Image("GC", 1, 40).Raw("abc").bytes},
      {.name = "a signature cut short", .bytes = cutShort},
      {.name = "no image", .bytes = PackageBuilder().Header("mIMF", 3).bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    firmware::MemorySource source(c.bytes.data(), c.bytes.size());
    std::vector<std::uint8_t> signedBytes;
    bool replaced = false;
    std::string problem;
    // Each package must be refused with a non-empty explanation; what signedBytes holds after a
    // refusal is not checked.
    EXPECT_FALSE(firmware::SignPackage(source, key, signedBytes, replaced, problem));
    EXPECT_NE(problem, "");
  }
}

}  // namespace
}  // namespace firmware_test
