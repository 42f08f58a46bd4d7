// Fuzz target of the key file parsers: any bytes as the text of a key file. What parses as a key
// must write out as a key file that parses to the same key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware/signing_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  firmware::PublicKey publicKey{};
  if (firmware::ParsePublicKeyPem(text, publicKey)) {
    firmware::PublicKey again{};
    if (!firmware::ParsePublicKeyPem(firmware::PublicKeyPem(publicKey), again) ||
        again != publicKey) {
      __builtin_trap();
    }
  }
  firmware::PrivateKey privateKey;
  if (firmware::ParsePrivateKeyPem(text, privateKey)) {
    firmware::PrivateKey again;
    if (!firmware::ParsePrivateKeyPem(firmware::PrivateKeyPem(privateKey), again) ||
        again.seed != privateKey.seed || again.publicKey != privateKey.publicKey) {
      __builtin_trap();
    }
  }
  return 0;
}
