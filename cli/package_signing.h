#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/output.h"
#include "firmware/image_package.h"
#include "firmware/package_reader.h"
#include "firmware/package_signature.h"

namespace CLI {
class App;
}

// veltra's side of signed packages: the trusted keys, and the commands that make keys, sign
// packages and check them.
namespace cli {

// What the signing commands are asked for, as typed.
struct SigningRequest {
  std::string keygenName;               // package keygen -o NAME
  std::string signKey;                  // package sign --key FILE
  std::string signPackage;              // package sign PACKAGE
  std::string verifyPath;               // package verify PACKAGE
  std::vector<std::string> trustFiles;  // --trust FILE, of burn, inspect and verify
};

// Adds --trust FILE (any number) to a command.
void AddTrustOption(CLI::App& command, std::vector<std::string>& files);
void AddSigningCommands(CLI::App& package, SigningRequest& request);

// The keys veltra trusts: each *.pub in the folder "keys" beside the program, then each --trust
// file. False, with a message, when a --trust file holds no usable key: the user named it.
[[nodiscard]] bool TrustedKeys(const std::string& programPath,
                               const std::vector<std::string>& trustFiles,
                               std::vector<firmware::TrustedKey>& keys, std::string& message);

// Checks a readable package against the trusted keys, of which there is at least one. Returns
// EXIT_OK with the signature to check again before sending, or EXIT_UNTRUSTED with a message
// that says why and which keys were tried.
[[nodiscard]] int CheckPackageTrust(const std::string& path, const firmware::ImagePackage& package,
                                    const firmware::PackageSeal& seal,
                                    const std::vector<firmware::TrustedKey>& keys,
                                    firmware::AcceptedSignature& accepted, std::string& message);

// What `package inspect` adds to its report about signatures: the JSON fields of its "package"
// event and its lines for people. Returns the exit code the signatures call for.
[[nodiscard]] int ReportSignatures(const std::string& path, const firmware::SignatureBlock& block,
                                   const std::vector<firmware::TrustedKey>& keys,
                                   nlohmann::json& event, std::vector<std::string>& lines,
                                   std::string& message);

[[nodiscard]] int Keygen(const std::string& name, Output& output);
[[nodiscard]] int Sign(const std::string& keyFile, const std::string& packagePath, Output& output);
[[nodiscard]] int Verify(const std::string& path, const std::vector<firmware::TrustedKey>& keys,
                         Output& output);

// Reads a private key file; false with a message when it holds none.
[[nodiscard]] bool ReadPrivateKey(const std::string& path, firmware::PrivateKey& key,
                                  std::string& message);

}  // namespace cli
