// Writes the sample firmware package that the build puts beside the programs. Started against
// the simulated instrument, the tool lists both of its images ticked. With a key file it signs
// the package too: the build signs it with the test key in this folder, which only the tests
// trust, so that the sample burns where no key is trusted and verifies where the tests trust it.
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/signature_block.h"
#include "firmware/signing_keys.h"
#include "tools/sample_package.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <output file> [<private key file>]\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> package = tools::BuildSamplePackage();
  if (package.empty()) return 1;
  if (argc == 3) {
    std::string text;
    std::string problem;
    firmware::PrivateKey key;
    firmware::Signature signature{};
    if (!firmware::ReadKeyFile(argv[2], text, problem) ||
        !firmware::ParsePrivateKeyPem(text, key) ||
        !firmware::SignMessage(key, package, signature)) {
      std::fprintf(stderr, "%s: cannot sign with this key\n", argv[2]);
      return 1;
    }
    // The sample is a header and two image records, all of which the signature covers.
    firmware::AppendSignatureRecord(package, key.publicKey, signature);
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(package.data(), 1, package.size(), file) == package.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
