#include "firmware/signing_keys.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace firmware {

namespace {

// The DER of the two key files is a fixed prefix followed by the 32 key bytes: OpenSSL writes an
// Ed25519 key in no other way, so nothing more of ASN.1 is needed to read or write them.
// SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (key) }.
constexpr std::uint8_t kPublicKeyDerPrefix[] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
// PKCS#8: SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 },
//                   OCTET STRING { OCTET STRING (seed) } }.
constexpr std::uint8_t kPrivateKeyDerPrefix[] = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                 0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr const char* kPublicKeyTitle = "PUBLIC KEY";
constexpr const char* kPrivateKeyTitle = "PRIVATE KEY";
// A key file is a few hundred bytes; a larger one is no key.
constexpr std::size_t kMaxKeyFileSize = 16384;

void Wipe(std::uint8_t* bytes, std::size_t size) {
  volatile std::uint8_t* p = bytes;
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// libgcrypt must be told its version and that its set-up is over before anything else. Key
// material goes into ordinary memory: the secure pool would need privileges a service tool does
// not have, and the seed is wiped after use anyway.
bool LibraryReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

// Owns an S-expression of libgcrypt.
class Sexp {
 public:
  Sexp() = default;
  ~Sexp() { gcry_sexp_release(value_); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t* out() { return &value_; }
  gcry_sexp_t get() const { return value_; }

 private:
  gcry_sexp_t value_ = nullptr;
};

// A private key as libgcrypt takes it, from the seed alone.
bool BuildPrivateKey(const std::array<std::uint8_t, 32>& seed, Sexp& key) {
  return gcry_sexp_build(key.out(), nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                         static_cast<int>(seed.size()), seed.data()) == 0;
}

// The public key that belongs to a seed, as libgcrypt computes it.
bool DerivePublicKey(const std::array<std::uint8_t, 32>& seed, PublicKey& publicKey) {
  Sexp key;
  if (!BuildPrivateKey(seed, key)) return false;
  gcry_ctx_t context = nullptr;
  if (gcry_mpi_ec_new(&context, key.get(), nullptr) != 0) return false;
  gcry_mpi_t point = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
  bool done = false;
  if (point != nullptr) {
    unsigned int bits = 0;
    const void* bytes = gcry_mpi_get_opaque(point, &bits);
    if (bytes != nullptr && bits == publicKey.size() * 8) {
      std::memcpy(publicKey.data(), bytes, publicKey.size());
      done = true;
    }
    gcry_mpi_release(point);
  }
  gcry_ctx_release(context);
  return done;
}

// Owns a number of libgcrypt.
class Mpi {
 public:
  explicit Mpi(gcry_mpi_t value = nullptr) : value_(value) {}
  ~Mpi() { gcry_mpi_release(value_); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  gcry_mpi_t get() const { return value_; }

 private:
  gcry_mpi_t value_;
};

// Owns a point of libgcrypt.
class Point {
 public:
  explicit Point(gcry_mpi_point_t value = gcry_mpi_point_new(0)) : value_(value) {}
  ~Point() { gcry_mpi_point_release(value_); }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
  gcry_mpi_point_t get() const { return value_; }

 private:
  gcry_mpi_point_t value_;
};

// The Ed25519 curve with its group order L and base point B, as libgcrypt defines them.
class Curve {
 public:
  Curve() {
    if (gcry_mpi_ec_new(&context_, nullptr, "Ed25519") != 0) context_ = nullptr;
    if (context_ != nullptr) order_ = gcry_mpi_ec_get_mpi("n", context_, 1);
  }
  ~Curve() {
    gcry_mpi_release(order_);
    gcry_ctx_release(context_);
  }
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;
  [[nodiscard]] bool Ready() const { return context_ != nullptr && order_ != nullptr; }
  gcry_ctx_t get() const { return context_; }
  // The group order L.
  gcry_mpi_t Order() const { return order_; }
  // [scalar]B.
  void MulBase(gcry_mpi_t scalar, const Point& result) {
    const Point base(gcry_mpi_ec_get_point("g", context_, 1));
    gcry_mpi_ec_mul(result.get(), scalar, base.get(), context_);
  }
  // The 32-byte encoding of a point (y, and the sign of x in the top bit), made by the library:
  // it encodes the public point of a context, so the point is put there first.
  bool Encode(const Point& point, std::uint8_t* out) {
    if (gcry_mpi_ec_set_point("q", point.get(), context_) != 0) return false;
    const Mpi encoded(gcry_mpi_ec_get_mpi("q@eddsa", context_, 1));
    unsigned int bits = 0;
    const void* bytes =
        encoded.get() != nullptr ? gcry_mpi_get_opaque(encoded.get(), &bits) : nullptr;
    if (bytes == nullptr || bits != 256) return false;
    std::memcpy(out, bytes, 32);
    return true;
  }
  // The point of a 32-byte encoding; false when it is none.
  bool Decode(const std::uint8_t* encoding, const Point& point) {
    const Mpi value(gcry_mpi_set_opaque_copy(nullptr, encoding, 256));
    return value.get() != nullptr &&
           gcry_mpi_ec_decode_point(point.get(), value.get(), context_) == 0;
  }

 private:
  gcry_ctx_t context_ = nullptr;
  gcry_mpi_t order_ = nullptr;
};

// A little-endian number of `size` bytes, as the scheme writes scalars. Secret numbers live in
// numbers the library treats as secret, for which it multiplies in constant time.
gcry_mpi_t LittleEndianNumber(const std::uint8_t* bytes, std::size_t size, bool secret) {
  std::uint8_t bigEndian[64];
  for (std::size_t i = 0; i < size; ++i) bigEndian[i] = bytes[size - 1 - i];
  gcry_mpi_t scanned = nullptr;
  if (gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, bigEndian, size, nullptr) != 0) return nullptr;
  if (!secret) return scanned;
  gcry_mpi_t kept = gcry_mpi_snew(static_cast<unsigned int>(size * 8));
  gcry_mpi_set(kept, scanned);
  gcry_mpi_release(scanned);
  return kept;
}

// A number below 2^256 as 32 little-endian bytes.
bool LittleEndianBytes(gcry_mpi_t number, std::uint8_t* out) {
  std::uint8_t bigEndian[32];
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, bigEndian, sizeof bigEndian, &written, number) != 0) {
    return false;
  }
  std::memset(out, 0, 32);
  for (std::size_t i = 0; i < written; ++i) out[i] = bigEndian[written - 1 - i];
  return true;
}

// SHA-512 of the prefix's parts and then the message's pieces, taken as a little-endian number
// modulo L. The message is hashed where it lies, however large.
gcry_mpi_t HashToScalar(std::initializer_list<std::span<const std::uint8_t>> prefix,
                        MessagePieces message, Curve& curve, bool secret) {
  gcry_md_hd_t hash = nullptr;
  if (gcry_md_open(&hash, GCRY_MD_SHA512, secret ? GCRY_MD_FLAG_SECURE : 0) != 0) return nullptr;
  for (const std::span<const std::uint8_t> part : prefix) {
    gcry_md_write(hash, part.data(), part.size());
  }
  for (const std::span<const std::uint8_t> piece : message) {
    gcry_md_write(hash, piece.data(), piece.size());
  }
  const Mpi wide(LittleEndianNumber(gcry_md_read(hash, GCRY_MD_SHA512), 64, secret));
  gcry_md_close(hash);
  if (wide.get() == nullptr) return nullptr;
  gcry_mpi_t reduced = secret ? gcry_mpi_snew(256) : gcry_mpi_new(256);
  gcry_mpi_mod(reduced, wide.get(), curve.Order());
  return reduced;
}

// PEM: the DER in base64 between the BEGIN and END lines of `title`, as libgpg-error writes and
// reads it.
std::string Pem(const char* title, const std::uint8_t* der, std::size_t size) {
  gpgrt_stream_t stream = gpgrt_fopenmem(0, "w+b");
  if (stream == nullptr) return {};
  gpgrt_b64state_t encoder = gpgrt_b64enc_start(stream, title);
  const bool written = encoder != nullptr && gpgrt_b64enc_write(encoder, der, size) == 0;
  const bool finished = encoder != nullptr && gpgrt_b64enc_finish(encoder) == 0;
  void* text = nullptr;
  std::size_t length = 0;
  if (gpgrt_fclose_snatch(stream, &text, &length) != 0) return {};
  std::string pem = written && finished && text != nullptr
                        ? std::string(static_cast<const char*>(text), length)
                        : std::string();
  gpgrt_free(text);
  return pem;
}

// The DER of the first PEM block of `text`, which must be `title`'s and end with its END line.
bool Der(std::string_view text, const char* title, std::vector<std::uint8_t>& der) {
  const std::string begin = std::string("-----BEGIN ") + title + "-----";
  if (text.size() > kMaxKeyFileSize || text.find(begin) == std::string_view::npos) return false;
  std::string buffer(text);
  gpgrt_b64state_t decoder = gpgrt_b64dec_start(title);
  if (decoder == nullptr) return false;
  std::size_t length = 0;
  const bool decoded = gpgrt_b64dec_proc(decoder, buffer.data(), buffer.size(), &length) == 0;
  // Finishing fails on base64 that stops in the middle of a group.
  const bool finished = gpgrt_b64dec_finish(decoder) == 0;
  if (!decoded || !finished || length > buffer.size()) return false;
  der.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  return true;
}

// The 32 key bytes after `prefix`, when the DER is exactly the prefix and 32 bytes.
template <std::size_t N>
bool KeyBytes(const std::vector<std::uint8_t>& der, const std::uint8_t (&prefix)[N],
              std::uint8_t* key) {
  if (der.size() != N + 32 || !std::equal(prefix, prefix + N, der.begin())) return false;
  std::copy(der.begin() + N, der.end(), key);
  return true;
}

}  // namespace

PrivateKey::~PrivateKey() {
  Wipe(seed.data(), seed.size());
}

bool GenerateKey(PrivateKey& key) {
  if (!LibraryReady()) return false;
  gcry_randomize(key.seed.data(), key.seed.size(), GCRY_VERY_STRONG_RANDOM);
  return DerivePublicKey(key.seed, key.publicKey);
}

// Signing and verifying follow RFC 8032, section 5.1, on libgcrypt's SHA-512, numbers and curve
// points. libgcrypt's own EdDSA calls cannot take a package: they carry the message inside an
// S-expression, whose data lengths are 16-bit, so a message over 65535 bytes makes the library
// abort.
bool SignMessage(const PrivateKey& key, std::span<const std::uint8_t> message,
                 Signature& signature) {
  const std::span<const std::uint8_t> pieces[] = {message};
  Curve curve;
  if (!LibraryReady() || !curve.Ready()) return false;
  // The seed's hash: its first half, pruned, is the secret scalar a; its second half keys the
  // nonce.
  std::uint8_t expanded[64];
  gcry_md_hash_buffer(GCRY_MD_SHA512, expanded, key.seed.data(), key.seed.size());
  expanded[0] &= 0xF8;
  expanded[31] &= 0x7F;
  expanded[31] |= 0x40;
  const Mpi a(LittleEndianNumber(expanded, 32, true));
  const Mpi r(
      HashToScalar({std::span<const std::uint8_t>(expanded + 32, 32)}, pieces, curve, true));
  Wipe(expanded, sizeof expanded);
  if (a.get() == nullptr || r.get() == nullptr) return false;
  // R = [r]B, k = H(R || A || M), S = (r + k * a) mod L.
  const Point commitment;
  curve.MulBase(r.get(), commitment);
  if (!curve.Encode(commitment, signature.data())) return false;
  const Mpi k(HashToScalar({std::span<const std::uint8_t>(signature.data(), 32),
                            std::span<const std::uint8_t>(key.publicKey)},
                           pieces, curve, false));
  if (k.get() == nullptr) return false;
  const Mpi s(gcry_mpi_snew(256));
  gcry_mpi_mulm(s.get(), k.get(), a.get(), curve.Order());
  gcry_mpi_addm(s.get(), s.get(), r.get(), curve.Order());
  return LittleEndianBytes(s.get(), signature.data() + 32);
}

bool VerifyMessage(const PublicKey& key, const Signature& signature,
                   std::span<const std::uint8_t> message) {
  const std::span<const std::uint8_t> pieces[] = {message};
  return VerifyMessage(key, signature, MessagePieces(pieces));
}

bool VerifyMessage(const PublicKey& key, const Signature& signature, MessagePieces message) {
  Curve curve;
  if (!LibraryReady() || !curve.Ready()) return false;
  const Point publicPoint;
  const Point commitment;
  if (!curve.Decode(key.data(), publicPoint) || !curve.Decode(signature.data(), commitment)) {
    return false;
  }
  // S must be below L, or one signature would have many encodings.
  const Mpi s(LittleEndianNumber(signature.data() + 32, 32, false));
  if (s.get() == nullptr || gcry_mpi_cmp(s.get(), curve.Order()) >= 0) return false;
  const Mpi k(HashToScalar(
      {std::span<const std::uint8_t>(signature.data(), 32), std::span<const std::uint8_t>(key)},
      message, curve, false));
  if (k.get() == nullptr) return false;
  // [S]B must be R + [k]A; the points are compared by their encodings.
  const Point left;
  curve.MulBase(s.get(), left);
  const Point kA;
  gcry_mpi_ec_mul(kA.get(), k.get(), publicPoint.get(), curve.get());
  const Point right;
  gcry_mpi_ec_add(right.get(), commitment.get(), kA.get(), curve.get());
  std::uint8_t leftBytes[32];
  std::uint8_t rightBytes[32];
  return curve.Encode(left, leftBytes) && curve.Encode(right, rightBytes) &&
         std::memcmp(leftBytes, rightBytes, sizeof leftBytes) == 0;
}

std::string PublicKeyPem(const PublicKey& key) {
  std::vector<std::uint8_t> der(std::begin(kPublicKeyDerPrefix), std::end(kPublicKeyDerPrefix));
  der.insert(der.end(), key.begin(), key.end());
  return Pem(kPublicKeyTitle, der.data(), der.size());
}

std::string PrivateKeyPem(const PrivateKey& key) {
  std::uint8_t der[sizeof kPrivateKeyDerPrefix + 32];
  std::memcpy(der, kPrivateKeyDerPrefix, sizeof kPrivateKeyDerPrefix);
  std::memcpy(der + sizeof kPrivateKeyDerPrefix, key.seed.data(), key.seed.size());
  std::string pem = Pem(kPrivateKeyTitle, der, sizeof der);
  Wipe(der, sizeof der);
  return pem;
}

bool ParsePublicKeyPem(std::string_view text, PublicKey& key) {
  std::vector<std::uint8_t> der;
  return LibraryReady() && Der(text, kPublicKeyTitle, der) &&
         KeyBytes(der, kPublicKeyDerPrefix, key.data());
}

bool ParsePrivateKeyPem(std::string_view text, PrivateKey& key) {
  std::vector<std::uint8_t> der;
  const bool parsed = LibraryReady() && Der(text, kPrivateKeyTitle, der) &&
                      KeyBytes(der, kPrivateKeyDerPrefix, key.seed.data());
  Wipe(der.data(), der.size());
  return parsed && DerivePublicKey(key.seed, key.publicKey);
}

bool ReadKeyFile(const std::string& path, std::string& text, std::string& problem) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    problem = "cannot be read";
    return false;
  }
  text.clear();
  char buffer[4096];
  std::size_t got = 0;
  while (text.size() <= kMaxKeyFileSize && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    problem = "cannot be read";
    return false;
  }
  if (text.size() > kMaxKeyFileSize) {
    problem = "is too large to be a key file";
    return false;
  }
  return true;
}

std::string KeyId(const PublicKey& key) {
  return HexText(std::span<const std::uint8_t>(key.data(), 8));
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

}  // namespace firmware
