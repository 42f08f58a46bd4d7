#include "firmware/signing_keys.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace firmware {

namespace {

// The DER of the two key files is a fixed prefix followed by the 32 key bytes: OpenSSL writes an
// Ed25519 key in no other way, so nothing more of ASN.1 is needed to read or write them.
// SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (key) }.
constexpr std::uint8_t kPublicKeyDerPrefix[] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
// PKCS#8: SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING (seed) }
// }.
constexpr std::uint8_t kPrivateKeyDerPrefix[] = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                 0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr const char* kPublicKeyTitle = "PUBLIC KEY";
constexpr const char* kPrivateKeyTitle = "PRIVATE KEY";
// A key file is a few hundred bytes; a larger one is no key.
constexpr std::size_t kMaxKeyFileSize = 16384;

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

bool BuildMessage(std::span<const std::uint8_t> message, Sexp& data) {
  return gcry_sexp_build(data.out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                         static_cast<int>(message.size()), message.data()) == 0;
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

// Copies the value of the token `name` in `list` to the end of `out`'s `size` bytes. A value
// that the library shortened as a number by its leading zero bytes gets them back.
bool TakeToken(gcry_sexp_t list, const char* name, std::uint8_t* out, std::size_t size) {
  gcry_sexp_t token = gcry_sexp_find_token(list, name, 0);
  if (token == nullptr) return false;
  std::size_t length = 0;
  const char* bytes = gcry_sexp_nth_data(token, 1, &length);
  const bool fits = bytes != nullptr && length <= size;
  if (fits) {
    std::memset(out, 0, size - length);
    std::memcpy(out + (size - length), bytes, length);
  }
  gcry_sexp_release(token);
  return fits;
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
  // Finishing fails when the END line never came.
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

void Wipe(std::uint8_t* bytes, std::size_t size) {
  volatile std::uint8_t* p = bytes;
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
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

bool SignMessage(const PrivateKey& key, std::span<const std::uint8_t> message,
                 Signature& signature) {
  if (!LibraryReady()) return false;
  Sexp secret;
  Sexp data;
  Sexp result;
  if (!BuildPrivateKey(key.seed, secret) || !BuildMessage(message, data)) return false;
  if (gcry_pk_sign(result.out(), data.get(), secret.get()) != 0) return false;
  // The signature is R then S, 32 bytes each.
  return TakeToken(result.get(), "r", signature.data(), 32) &&
         TakeToken(result.get(), "s", signature.data() + 32, 32);
}

bool VerifyMessage(const PublicKey& key, const Signature& signature,
                   std::span<const std::uint8_t> message) {
  if (!LibraryReady()) return false;
  Sexp publicKey;
  Sexp data;
  Sexp value;
  if (gcry_sexp_build(publicKey.out(), nullptr,
                      "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0 ||
      gcry_sexp_build(value.out(), nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(),
                      32, signature.data() + 32) != 0 ||
      !BuildMessage(message, data)) {
    return false;
  }
  return gcry_pk_verify(value.get(), data.get(), publicKey.get()) == 0;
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
