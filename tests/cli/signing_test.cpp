// Signed packages on the command line: what burn, package inspect and package verify make of
// each package with trusted keys beside the program, given with --trust, or none; the key pairs
// keygen makes, signing in place, and that OpenSSL and veltra accept each other's keys and
// signatures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "firmware/package_builder.h"
#include "firmware/signing_keys.h"
#include "platform/clock.h"
#include "sim/sim_driver.h"
#include "testing/fixtures/forwarding_driver.h"
#include "testing/fixtures/signed_packages.h"
#include "tests/cli/run_in.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Counts each BeginEnumeration before passing it on to ForwardingDriver's own, so a test can tell
// whether a command got as far as the instrument by comparing the count before and after a run.
class CountingDriver final : public testing::fixtures::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  bool BeginEnumeration() override {
    ++calls;
    return ForwardingDriver::BeginEnumeration();
  }
  // Only ever grows and is never reset; tests read it as a before-and-after difference, since
  // earlier runs in the same test raise it too.
  int calls = 0;
};

using cli_test::RunResult;

// Each test gets a fresh folder under /tmp, a virtual clock, a simulator with one instrument
// added, and the counting driver in front of it; every run goes through that driver.
class SigningTest : public ::testing::Test {
 protected:
  // mkdtemp writes the random name into `pattern` in place, so the folder is read back from the
  // array after it succeeds.
  void SetUp() override {
    char pattern[] = "/tmp/veltra-signing-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    (void)simulator_.Add();
  }
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // File("") gives the folder with a trailing slash, which the sign test lists to see what a run
  // left behind.
  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  // Both overloads return the path so that one call can create a file and name it for the command
  // line.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    testing::fixtures::WriteFile(File(name), bytes);
    return File(name);
  }
  std::string Write(const std::string& name, const std::string& text) {
    testing::fixtures::WriteFile(File(name), text);
    return File(name);
  }
  std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // programPath lies in the test folder, so a keys subfolder written there counts as beside the
  // program; output and error come back from memory through RunIn.
  RunResult Run(std::vector<std::string> args) {
    return cli_test::RunIn({.driver = &driver_, .clock = &clock_, .programPath = File("veltra")},
                           std::move(args));
  }
  static std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Read-only view of the counting driver, which stays private with the clock and simulator.
  int InstrumentCalls() const { return driver_.calls; }

 private:
  std::string folder_;
  // Declaration order matters: simulator_ is built from clock_ and driver_ from simulator_, so
  // each must come after what it refers to.
  platform::VirtualClock clock_;
  sim::SimDriver simulator_{clock_};
  CountingDriver driver_{simulator_};
};

// The three ways trust is set up: a key file in the keys folder beside the program, one passed
// with --trust, or no key at all.
enum class Keys { BesideProgram, Given, None };

TEST_F(SigningTest, BurnInspectAndVerifyJudgeEachPackage) {
  const firmware::PrivateKey trusted = testing::fixtures::NewKey();
  const firmware::PrivateKey other = testing::fixtures::NewKey();
  const std::string keyFile = Write("release.pub", firmware::PublicKeyPem(trusted.publicKey));
  for (const Keys keys : {Keys::BesideProgram, Keys::Given, Keys::None}) {
    std::error_code error;
    // Clears the keys folder each round so that a key written for BesideProgram cannot leak into
    // the Given or None rounds.
    fs::remove_all(File("keys"), error);
    if (keys == Keys::BesideProgram) {
      Write("keys/release.pub", firmware::PublicKeyPem(trusted.publicKey));
    }
    std::vector<std::string> trust;
    if (keys == Keys::Given) trust = {"--trust", keyFile};
    for (const testing::fixtures::SignedPackageCase& c :
         testing::fixtures::SignedPackageCases(trusted, other)) {
      SCOPED_TRACE(std::string(c.name) + ", keys " + std::to_string(static_cast<int>(keys)));
      const std::string package = Write("pkg.bin", c.bytes);
      // With any trusted key set up, burn and inspect refuse an untrusted package; with none, they
      // do no trust check and go ahead.
      const bool refused = keys != Keys::None && !c.trusted;
      const auto with = [&](std::vector<std::string> args) {
        // Puts the trust options just before the last argument, the package path:
        // {"burn","--only","general",pkg} becomes {"burn","--only","general","--trust",key,pkg}.
        args.insert(args.end() - 1, trust.begin(), trust.end());
        return Run(args);
      };

      const int callsBefore = InstrumentCalls();
      const RunResult burn = with({"burn", "--only", "general", package});
      if (refused) {
        EXPECT_EQ(burn.exit, cli::EXIT_UNTRUSTED) << burn.err;
        EXPECT_NE(burn.err.find(package + " is not signed by a trusted key: "), std::string::npos)
            << burn.err;
        EXPECT_NE(burn.err.find("keys tried: "), std::string::npos) << burn.err;
        EXPECT_NE(burn.err.find("release.pub (" + firmware::KeyId(trusted.publicKey) + ")"),
                  std::string::npos)
            << burn.err;
        // A refused burn must not touch the instrument at all, so the enumeration count stays
        // where it was.
        EXPECT_EQ(InstrumentCalls(), callsBefore);
      } else {
        // The package goes to the instrument, whose image check refuses these made-up images.
        EXPECT_EQ(burn.exit, cli::EXIT_BURN_FAILED) << burn.err;
        EXPECT_GT(InstrumentCalls(), callsBefore);
      }

      const RunResult inspect = with({"package", "inspect", package});
      EXPECT_EQ(inspect.exit, refused ? cli::EXIT_UNTRUSTED : cli::EXIT_OK) << inspect.err;
      const RunResult verify = with({"package", "verify", package});
      // verify differs from inspect: with no keys nothing can vouch for a package, so it is
      // untrusted even when signed.
      EXPECT_EQ(verify.exit, keys != Keys::None && c.trusted ? cli::EXIT_OK : cli::EXIT_UNTRUSTED)
          << verify.err;
    }
  }
}

TEST_F(SigningTest, InspectTellsForEachSignatureWhetherItVerifiesWithItsOwnKey) {
  const firmware::PrivateKey trusted = testing::fixtures::NewKey();
  const firmware::PrivateKey other = testing::fixtures::NewKey();
  const std::vector<testing::fixtures::SignedPackageCase> cases =
      testing::fixtures::SignedPackageCases(trusted, other);
  struct Case {
    const char* name = "";
    std::size_t index = 0;  // in SignedPackageCases
    std::vector<bool> verifies;
    std::string problem;
  };
  // Each index picks a package by its place in the list SignedPackageCases returns; the expected
  // verdicts follow that order.
  const Case table[] = {
      {.name = "unsigned", .index = 2},
      {.name = "signed", .index = 1, .verifies = {true}},
      {.name = "image changed", .index = 5, .verifies = {false}},
      {.name = "two signatures", .index = 9, .verifies = {true, true}},
      {.name = "cut short",
       .index = 8,
       .problem = "a signature record is cut short: 86 of 96 bytes present"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const std::string package = Write("pkg.bin", cases[c.index].bytes);
    const RunResult run = Run({"--json", "package", "inspect", package});
    EXPECT_EQ(run.exit, cli::EXIT_OK) << run.err;
    const json event = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(event.is_object()) << run.out;
    // With no trusted keys set up, inspect leaves out the trusted field and judges each signature
    // only against the key recorded with it.
    EXPECT_FALSE(event.contains("trusted"));
    std::vector<bool> verifies;
    for (const json& signature : event.value("signatures", json::array())) {
      EXPECT_EQ(signature["format"], 1);
      verifies.push_back(signature["verifies"].get<bool>());
    }
    EXPECT_EQ(verifies, c.verifies);
    // A package with no problem has no signatureProblem field, so value() yields "" and matches
    // the empty default.
    EXPECT_EQ(event.value("signatureProblem", ""), c.problem);
  }
}

TEST_F(SigningTest, KeygenMakesAPairAndNeverReplacesOne) {
  const RunResult made = Run({"package", "keygen", "-o", File("site")});
  ASSERT_EQ(made.exit, cli::EXIT_OK) << made.err;
  struct stat info {};
  ASSERT_EQ(::stat(File("site.key").c_str(), &info), 0);
  // The private key file must be readable and writable by its owner only, 0600, with no group or
  // other bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string privateText = Text(File("site.key"));
  firmware::PrivateKey key;
  ASSERT_TRUE(firmware::ParsePrivateKeyPem(privateText, key));
  firmware::PublicKey publicKey{};
  ASSERT_TRUE(firmware::ParsePublicKeyPem(Text(File("site.pub")), publicKey));
  EXPECT_EQ(publicKey, key.publicKey);
  EXPECT_NE(made.out.find("key " + firmware::KeyId(publicKey)), std::string::npos) << made.out;

  // A second keygen to the same name must fail with a file error and leave the existing private
  // key byte for byte as it was.
  const RunResult again = Run({"package", "keygen", "-o", File("site")});
  EXPECT_EQ(again.exit, cli::EXIT_FILE_ERROR);
  EXPECT_NE(again.err.find("site.key exists already"), std::string::npos) << again.err;
  EXPECT_EQ(Text(File("site.key")), privateText);
}

TEST_F(SigningTest, SignAppendsInPlaceAndReplacesItsOwnSignature) {
  ASSERT_EQ(Run({"package", "keygen", "-o", File("first")}).exit, cli::EXIT_OK);
  ASSERT_EQ(Run({"package", "keygen", "-o", File("second")}).exit, cli::EXIT_OK);
  const std::vector<std::uint8_t> plain =
      firmware::PackageBuilder().Header("mIMF", 3).Image("GC", 0x0135, 500).bytes;
  const std::string package = Write("pkg.bin", plain);
  const auto sign = [&](const char* key) {
    return Run({"package", "sign", "--key", File(std::string(key) + ".key"), package}).exit;
  };
  ASSERT_EQ(sign("first"), cli::EXIT_OK);
  const std::vector<std::uint8_t> once = Bytes(package);
  // Signing appends one record of 104 bytes and keeps the unsigned package unchanged as its
  // prefix.
  EXPECT_EQ(once.size(), plain.size() + 104);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), once.begin()));
  ASSERT_EQ(sign("first"), cli::EXIT_OK);
  // Signing again with the same key replaces that key's record, so the file comes out identical
  // rather than growing.
  EXPECT_EQ(Bytes(package), once);
  ASSERT_EQ(sign("second"), cli::EXIT_OK);
  // A different key adds its own record: two records, 2 × 104 bytes over the plain package, and
  // each verifies with its own public key.
  EXPECT_EQ(Bytes(package).size(), plain.size() + 2 * 104);
  for (const char* key : {"first", "second"}) {
    EXPECT_EQ(Run({"package", "verify", "--trust", File(std::string(key) + ".pub"), package}).exit,
              cli::EXIT_OK);
  }
  // Nothing but the keys and the package is left in the folder (the run's output is read from
  // memory).
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(File(""))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first.key", "first.pub", "pkg.bin", "second.key",
                                             "second.pub"}));

  // A package the updater could never check whole is left as it is.
  const std::vector<std::uint8_t> twice = firmware::PackageBuilder()
                                              .Header("mIMF", 3)
                                              .Image("GC", 0x0135, 50)
                                              .Image("GC", 0x0136, 50)
                                              .bytes;
  // Two GC images in one package are refused for signing, with the file left exactly as written.
  Write("pkg.bin", twice);
  const RunResult refused = Run({"package", "sign", "--key", File("first.key"), package});
  EXPECT_EQ(refused.exit, cli::EXIT_PACKAGE_UNREADABLE);
  EXPECT_NE(refused.err.find("cannot be signed: it holds records the updater passes over"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Bytes(package), twice);
  // A public key cannot sign.
  EXPECT_EQ(Run({"package", "sign", "--key", File("first.pub"), package}).exit,
            cli::EXIT_FILE_ERROR);
}

TEST_F(SigningTest, BuildSignsWhatItWrites) {
  ASSERT_EQ(Run({"package", "keygen", "-o", File("site")}).exit, cli::EXIT_OK);
  Write("gc.bin", std::string(3000, 'g'));
  const RunResult built =
      Run({"package", "build", "--hardware", "3", "--general", File("gc.bin"), "--general-version",
           "1.35", "-o", File("pkg.bin"), "--sign", File("site.key")});
  // build with --sign writes the package already signed, so verify passes with the matching public
  // key and no separate sign step.
  ASSERT_EQ(built.exit, cli::EXIT_OK) << built.err;
  EXPECT_EQ(Run({"package", "verify", "--trust", File("site.pub"), File("pkg.bin")}).exit,
            cli::EXIT_OK);
}

// OpenSSL's command line, where it is installed; CI must have it.
bool OpensslMissing() {
  // std::system returns nonzero both when openssl cannot be run and when it fails, so either
  // counts as missing.
  return std::system("openssl version > /dev/null 2>&1") != 0;
}

int Shell(const std::string& command) {
  // Stderr goes to stdout so that OpenSSL's complaints show in the test log next to the failed
  // assertion.
  return std::system((command + " 2>&1").c_str());
}

TEST_F(SigningTest, OpensslAndVeltraTakeEachOthersKeysAndSignatures) {
  if (OpensslMissing()) {
    // Under CI a missing openssl fails the test; elsewhere it is skipped.
    if (std::getenv("CI") != nullptr) FAIL() << "openssl is not installed";
    GTEST_SKIP() << "openssl is not installed";
  }
  // OpenSSL's key signs with veltra; OpenSSL verifies the signature over the signed bytes.
  ASSERT_EQ(Shell("openssl genpkey -algorithm ed25519 -out " + File("ossl.key")), 0);
  ASSERT_EQ(Shell("openssl pkey -in " + File("ossl.key") + " -pubout -out " + File("ossl.pub")), 0);
  std::vector<std::uint8_t> plain = firmware::PackageBuilder()
                                        .Header("mIMF", 3)
                                        .Image("GC", 0x0135, 200000)
                                        .Image("IC", 0x0103, 5000)
                                        .bytes;
  const std::string package = Write("pkg.bin", plain);
  ASSERT_EQ(Run({"package", "sign", "--key", File("ossl.key"), package}).exit, cli::EXIT_OK);
  const std::vector<std::uint8_t> signedFile = Bytes(package);
  Write("signed-part.bin", plain);
  // The last SIGNATURE_SIZE bytes of the signed file are the raw signature, and the plain package
  // before the appended record is what it covers; -rawin makes pkeyutl check the whole message as
  // Ed25519 expects.
  Write("signature.bin",
        std::vector<std::uint8_t>(signedFile.end() - firmware::SIGNATURE_SIZE, signedFile.end()));
  EXPECT_EQ(Shell("openssl pkeyutl -verify -pubin -inkey " + File("ossl.pub") + " -rawin -in " +
                  File("signed-part.bin") + " -sigfile " + File("signature.bin") + " > /dev/null"),
            0);

  // veltra's key pair as OpenSSL reads it; OpenSSL signs, veltra verifies.
  ASSERT_EQ(Run({"package", "keygen", "-o", File("site")}).exit, cli::EXIT_OK);
  ASSERT_EQ(Shell("openssl pkey -in " + File("site.key") + " -pubout -out " + File("derived.pub")),
            0);
  // Matching PEM text shows that veltra's private key file holds the same key OpenSSL derives,
  // encoded the same way.
  EXPECT_EQ(Text(File("derived.pub")), Text(File("site.pub")));
  ASSERT_EQ(Shell("openssl pkeyutl -sign -inkey " + File("site.key") + " -rawin -in " +
                  File("signed-part.bin") + " -out " + File("openssl.sig")),
            0);
  const std::vector<std::uint8_t> signature = Bytes(File("openssl.sig"));
  ASSERT_EQ(signature.size(), firmware::SIGNATURE_SIZE);
  firmware::PublicKey key{};
  ASSERT_TRUE(firmware::ParsePublicKeyPem(Text(File("site.pub")), key));
  firmware::Signature bytes{};
  std::copy(signature.begin(), signature.end(), bytes.begin());
  // Wraps the OpenSSL signature in a veltra signature record by hand, so verify checks a signature
  // veltra did not make.
  firmware::AppendSignatureRecord(plain, key, bytes);
  Write("pkg.bin", plain);
  EXPECT_EQ(Run({"package", "verify", "--trust", File("site.pub"), package}).exit, cli::EXIT_OK);
  // Flipping one bit in the signed bytes must make the same signature fail, showing verify checks
  // the content and not only the record's presence.
  plain[100] ^= 1;
  Write("pkg.bin", plain);
  EXPECT_EQ(Run({"package", "verify", "--trust", File("site.pub"), package}).exit,
            cli::EXIT_UNTRUSTED);
}

}  // namespace
