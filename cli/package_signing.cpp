/*
 * Makes Ed25519 key pairs, signs packages in place, verifies them against trusted keys and adds
 * the signature part of package inspect. Trusted keys come from TrustedKeys: the key folder beside
 * the program first, then each --trust file. LoadSealed reads a package as burning does, yielding
 * the images and their seal; CheckOwnKeys then tells whether each signature matches its own
 * embedded key, and CheckPackageTrust whether one matches a trusted key. DescribeSignatures turns
 * the seal's signature block into a JSON list and matching lines for people, for both inspect and
 * verify. Key files are written by WriteNewFile, which refuses to replace any file, and a signed
 * package goes through WriteAtomically.
 */
#include "cli/package_signing.h"

#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/cli.h"
#include "cli/package_tool.h"
#include "firmware/signing_keys.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace cli {

namespace {

using nlohmann::json;

// Who may read a new file: the private key is its owner's alone.
enum class Readers { OwnerOnly, Everyone };

#ifdef _WIN32
// The security identifier of the user who runs the program, as text ("S-1-5-21-..."); empty
// when it cannot be had.
std::string CurrentUserSid() {
  // Any failure along the way returns an empty text, which the caller treats as "no owner-only
  // access list can be made".
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This first call passes no buffer; it fails but sets `size` to the bytes that TOKEN_USER needs,
  // which the second call then fills.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  std::string text;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    LPSTR sid = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}
#endif

// Writes `text` to a file that must not exist yet, so that no key is ever overwritten.
bool WriteNewFile(const std::string& path, const std::string& text, Readers readers,
                  std::string& message) {
#ifdef _WIN32
  // A protected access list with one entry: full access for the user who runs veltra, and for
  // no one else.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (readers == Readers::OwnerOnly) {
    const std::string user = CurrentUserSid();
    const std::string list = "D:P(A;;FA;;;" + user + ")";
    // An empty SID would give an access list that names no user, so it is refused just like a
    // conversion that fails.
    if (user.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorA(
                            list.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      message = "cannot make " + path + " readable by its owner only";
      return false;
    }
    attributes.lpSecurityDescriptor = descriptor;
  }
  // Share mode 0 keeps the file from being opened by others while it is written, and CREATE_NEW
  // fails with ERROR_FILE_EXISTS when the path exists, which is what keeps an old key untouched.
  // Public keys get the folder's default security.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0,
                            readers == Readers::OwnerOnly ? &attributes : nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // The descriptor is needed only by CreateFileA, so it is freed whether or not the file was made.
  if (descriptor != nullptr) LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    message = GetLastError() == ERROR_FILE_EXISTS ? path + " exists already; it is left as it is"
                                                  : "cannot write " + path;
    return false;
  }
  DWORD written = 0;
  // A short write counts as a failure just as a failing call does.
  const bool done =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  const bool closed = CloseHandle(file) != 0;
#else
  // O_EXCL with O_CREAT makes the open fail with EEXIST when the path exists in any form. The
  // mode, 0600 for the owner alone or 0644 readable by all, applies only to a file created here,
  // and the umask can narrow it further.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        readers == Readers::OwnerOnly ? 0600 : 0644);
  if (fd < 0) {
    message = errno == EEXIST ? path + " exists already; it is left as it is"
                              : "cannot write " + path + " (" + std::strerror(errno) +
                                    "): check that its folder exists and that you may write in it";
    return false;
  }
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop resumes where it stopped. It retries after
  // EINTR and stops on any other error or a zero return, which leaves `written` short of the text.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool done = written == text.size();
  const bool closed = ::close(fd) == 0;
#endif
  // The file was created by this call, so removing a half-written one loses nothing earlier and
  // lets a later run with the same name succeed. Removal errors are ignored.
  if (!done || !closed) {
    std::error_code error;
    std::filesystem::remove(path, error);
    message = "cannot write " + path;
    return false;
  }
  return true;
}

// Opens and reads a package as burn does, keeping what its signatures need. EXIT_OK when the
// reader takes it.
int LoadSealed(const std::string& path, firmware::ImagePackage& package,
               firmware::PackageSeal& seal, std::string& message) {
  const std::unique_ptr<firmware::ByteSource> file = OpenPackage(path, message);
  if (!file) return EXIT_PACKAGE_UNREADABLE;
  // ReadPackage asks a sink for table rows; this one keeps nothing and returns the row it is
  // given, so only `package` and `seal` are filled.
  class NoRows final : public firmware::RowSink {
   public:
    int AddRow(int row, int, const firmware::ImageSlot&) override { return row; }
  } rows;
  // A null result means the package was accepted; any other result is a code that RefusalMessage
  // turns into words for people.
  if (const char* result = firmware::ReadPackage(*file, package, rows, &seal)) {
    message = RefusalMessage(path, result);
    return EXIT_PACKAGE_UNREADABLE;
  }
  return EXIT_OK;
}

// The signature records in JSON and in lines for people. `verifies` says for each whether it
// verifies with its own key; it is empty when the package could not be read to check them.
void DescribeSignatures(const firmware::SignatureBlock& block, const std::vector<bool>& verifies,
                        json& event, std::vector<std::string>& lines) {
  // Without a signature block nothing is added: no "signatures" field and no lines.
  if (!block.Present()) return;
  json list = json::array();
  for (std::size_t index = 0; index < block.records.size(); ++index) {
    const firmware::SignatureRecord& record = block.records[index];
    json entry = {{"offset", record.offset}, {"format", record.format}};
    char line[200];
    if (record.IsEd25519()) {
      const firmware::PublicKey key = record.Key();
      entry["key"] = firmware::HexText(key);
      // An empty `verifies` means the images could not be read; the entry then has no "verifies"
      // field, and its line says it was not checked.
      const bool checked = index < verifies.size();
      // An element of std::vector<bool> is a proxy reference; the cast hands the JSON a plain
      // bool.
      if (checked) entry["verifies"] = static_cast<bool>(verifies[index]);
      std::snprintf(line, sizeof line, "Signature at %-8" PRIu64 " key %s: %s", record.offset,
                    firmware::HexText(key).c_str(),
                    !checked          ? "not checked, the package cannot be read"
                    : verifies[index] ? "verifies with its own key"
                                      : "does not verify with its own key");
    } else {
      // Records in other formats get only their offset and format in JSON, and their data size
      // appears only in the line for people.
      std::snprintf(line, sizeof line,
                    "Signature at %-8" PRIu64 " format %u, %zu bytes: not checked (unknown format)",
                    record.offset, record.format, record.data.size());
    }
    list.push_back(entry);
    lines.emplace_back(line);
  }
  event["signatures"] = list;
  // A damaged block can still list the records read before the damage; its problem comes after
  // them, both as a field and as a line.
  if (!block.problem.empty()) {
    event["signatureProblem"] = block.problem;
    lines.push_back("Signatures damaged: " + block.problem);
  }
}

// Only the keys' names go into the event, for example ["release", "lab"], never their key bytes.
json KeyList(const std::vector<firmware::TrustedKey>& keys) {
  json names = json::array();
  for (const firmware::TrustedKey& key : keys) names.push_back(key.name);
  return names;
}

}  // namespace

void AddTrustOption(CLI::App& command, std::vector<std::string>& files) {
  // One file a --trust, so that the package after it is never taken for a key.
  command
      .add_option("--trust", files,
                  "Also trust the Ed25519 public key in this PEM file (any number of times), "
                  "besides the *.pub files in the folder keys beside veltra")
      ->allow_extra_args(false);
}

// CLI11 binds each option to a field of `request` by reference, so `request` must outlive parsing;
// the caller reads the fields of whichever subcommand ran.
void AddSigningCommands(CLI::App& package, SigningRequest& request) {
  CLI::App* keygen = package.add_subcommand(
      "keygen", "Make a signing key: NAME.key (private, readable by you only) and NAME.pub");
  keygen->add_option("-o,--output", request.keygenName, "NAME, without .key or .pub")->required();
  CLI::App* sign = package.add_subcommand(
      "sign", "Sign a package in place (a signature by the same key is replaced)");
  sign->add_option("--key", request.signKey, "The private key file (PEM PKCS#8)")->required();
  sign->add_option("PACKAGE", request.signPackage, "The package file")->required();
  CLI::App* verify = package.add_subcommand(
      "verify", "Check that a package is signed by a trusted key (exit 10 when it is not)");
  AddTrustOption(*verify, request.trustFiles);
  verify->add_option("PACKAGE", request.verifyPath, "The package file")->required();
}

bool TrustedKeys(const std::string& programPath, const std::vector<std::string>& trustFiles,
                 std::vector<firmware::TrustedKey>& keys, std::string& message) {
  // Folder keys are added first, so they come before the --trust keys in `keys` and in the list of
  // names tried when trust fails.
  firmware::AddKeyFolder(firmware::KeyFolderPath(programPath), keys);
  for (const std::string& file : trustFiles) {
    firmware::TrustedKey key = firmware::LoadTrustedKey(file);
    // One bad --trust file fails the whole call even when the folder gave keys, because the user
    // named that file explicitly; `keys` may still hold the folder's keys.
    if (!key.usable) {
      message = "the key file " + file + " " + key.problem;
      return false;
    }
    keys.push_back(std::move(key));
  }
  return true;
}

int CheckPackageTrust(const std::string& path, const firmware::ImagePackage& package,
                      const firmware::PackageSeal& seal,
                      const std::vector<firmware::TrustedKey>& keys,
                      firmware::AcceptedSignature& accepted, std::string& message) {
  // check.key indexes `keys` and is read only when trusted is true.
  const firmware::TrustCheck check = firmware::CheckTrust(package, seal, keys);
  if (check.trusted) {
    accepted = firmware::Accepted(seal, check);
    // On success `message` holds the key's name and id, which callers print after "signed by".
    message = keys[check.key].name + " (" + firmware::KeyId(keys[check.key].key) + ")";
    return EXIT_OK;
  }
  message = path + " is not signed by a trusted key: " + check.reason +
            "; keys tried: " + firmware::KeyNames(keys) +
            ". Get a package signed by one of them, or trust its signer's key with --trust FILE";
  return EXIT_UNTRUSTED;
}

int ReportSignatures(const std::string& path, const firmware::SignatureBlock& block,
                     const std::vector<firmware::TrustedKey>& keys, json& event,
                     std::vector<std::string>& lines, std::string& message) {
  // With no signatures to show and no key to check against, the package is not read a second time.
  if (!block.Present() && keys.empty()) return EXIT_OK;
  // The listing holds no image data; checking a signature takes the images, read as burn reads
  // them.
  firmware::ImagePackage package;
  firmware::PackageSeal seal;
  std::string unreadable;
  // A package that cannot be read is no error here; inspect already reports that from its own
  // read, and the text in `unreadable` is dropped.
  const bool readable = LoadSealed(path, package, seal, unreadable) == EXIT_OK;
  DescribeSignatures(block, readable ? firmware::CheckOwnKeys(package, seal) : std::vector<bool>{},
                     event, lines);
  // Without trusted keys, or with images that cannot be read, the "keys" and "trusted" fields are
  // left out and the exit code is EXIT_OK.
  if (keys.empty() || !readable) return EXIT_OK;
  event["keys"] = KeyList(keys);
  firmware::AcceptedSignature accepted;
  const int code = CheckPackageTrust(path, package, seal, keys, accepted, message);
  event["trusted"] = code == EXIT_OK;
  if (code == EXIT_OK) lines.push_back("Trusted:  signed by " + message);
  return code;
}

int Keygen(const std::string& name, Output& output) {
  const std::string privatePath = name + ".key";
  const std::string publicPath = name + ".pub";
  std::error_code error;
  // Both paths are checked before any key is made, so neither file is written if either exists.
  // WriteNewFile still refuses to replace a file that appears between this check and the write.
  for (const std::string& path : {privatePath, publicPath}) {
    if (std::filesystem::exists(path, error)) {
      output.Error(path + " exists already; keygen never replaces a key: give another name",
                   EXIT_FILE_ERROR);
      return EXIT_FILE_ERROR;
    }
  }
  firmware::PrivateKey key;
  if (!firmware::GenerateKey(key)) {
    output.Error("no key could be made: the cryptographic library failed", EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }
  std::string message;
  if (!WriteNewFile(privatePath, firmware::PrivateKeyPem(key), Readers::OwnerOnly, message)) {
    output.Error(message, EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }
  // The public key is written only after the private key is safely on disk.
  if (!WriteNewFile(publicPath, firmware::PublicKeyPem(key.publicKey), Readers::Everyone,
                    message)) {
    // Half a key pair is of no use.
    std::filesystem::remove(privatePath, error);
    output.Error(message, EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }
  // The events come only once both files exist, one "result" event per file.
  output.Event({{"event", "result"}, {"path", privatePath}, {"written", true}});
  output.Event({{"event", "result"}, {"path", publicPath}, {"written", true}});
  output.Say("Wrote " + privatePath + " (the private key: keep it to yourself) and " + publicPath +
             " (the public key to trust), key " + firmware::KeyId(key.publicKey));
  return EXIT_OK;
}

bool ReadPrivateKey(const std::string& path, firmware::PrivateKey& key, std::string& message) {
  std::string text;
  std::string problem;
  if (!firmware::ReadKeyFile(path, text, problem)) {
    message = "the key file " + path + " " + problem;
    return false;
  }
  if (firmware::ParsePrivateKeyPem(text, key)) return true;
  // A public key is recognised by its PEM label, so the message can say which kind of key was
  // given in place of the private one.
  message = text.find("PUBLIC KEY-----") != std::string::npos
                ? "the key file " + path + " holds a public key; signing takes the private one"
                : "the key file " + path + " holds no Ed25519 private key in PEM (PKCS#8)";
  return false;
}

int Sign(const std::string& keyFile, const std::string& packagePath, Output& output) {
  firmware::PrivateKey key;
  std::string message;
  if (!ReadPrivateKey(keyFile, key, message)) {
    output.Error(message, EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }
  std::unique_ptr<firmware::ByteSource> file = OpenPackage(packagePath, message);
  if (!file) {
    output.Error(message, EXIT_PACKAGE_UNREADABLE);
    return EXIT_PACKAGE_UNREADABLE;
  }
  std::vector<std::uint8_t> bytes;
  bool replaced = false;
  // SignPackage builds the complete signed package in `bytes` and sets `replaced` when an earlier
  // signature by the same key was dropped.
  const bool signedOk = firmware::SignPackage(*file, key, bytes, replaced, message);
  // Closed before the new file takes its place: on Windows nobody may hold it then.
  file.reset();
  if (!signedOk) {
    output.Error(packagePath + " cannot be signed: " + message, EXIT_PACKAGE_UNREADABLE);
    return EXIT_PACKAGE_UNREADABLE;
  }
  // The package is replaced through a temporary file and a rename, so a failed write leaves the
  // old package as it was.
  if (!WriteAtomically(packagePath, bytes, message)) {
    output.Error(message, EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }
  output.Event({{"event", "result"}, {"path", packagePath}, {"written", true}});
  output.Say(std::string(replaced ? "Replaced the signature by key " : "Signed by key ") +
             firmware::KeyId(key.publicKey) + ": " + packagePath + " (" +
             std::to_string(bytes.size()) + " bytes)");
  return EXIT_OK;
}

int Verify(const std::string& path, const std::vector<firmware::TrustedKey>& keys, Output& output) {
  firmware::ImagePackage package;
  firmware::PackageSeal seal;
  std::string message;
  // Unlike inspect, verify needs the images read, so an unreadable package ends it with that
  // package's message and exit code.
  if (const int code = LoadSealed(path, package, seal, message); code != EXIT_OK) {
    output.Error(message, code);
    return code;
  }
  json event = {{"event", "package"}, {"path", path}, {"keys", KeyList(keys)}};
  std::vector<std::string> lines;
  DescribeSignatures(seal.signatures, firmware::CheckOwnKeys(package, seal), event, lines);
  firmware::AcceptedSignature accepted;
  // The code starts as untrusted, so a run with no trusted keys exits with EXIT_UNTRUSTED without
  // checking anything.
  int code = EXIT_UNTRUSTED;
  if (keys.empty()) {
    message = path +
              " cannot be verified: no key is trusted (put the public key into the folder keys "
              "beside veltra, or name it with --trust FILE)";
  } else {
    code = CheckPackageTrust(path, package, seal, keys, accepted, message);
  }
  event["trusted"] = code == EXIT_OK;
  // The event is written before any error, so a program gets the signature list and "trusted":
  // false as well as the "error" event.
  output.Event(event);
  for (const std::string& line : lines) output.Say(line);
  if (code != EXIT_OK) {
    output.Error(message, code);
    return code;
  }
  // Here `message` holds the name and id of the key that CheckPackageTrust accepted.
  output.Say(path + " is signed by the trusted key " + message);
  return EXIT_OK;
}

}  // namespace cli
