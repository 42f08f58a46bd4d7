/*
 * Builds package files from image files and holds the file and message helpers that the package
 * commands share. BuildPackage checks the request in a fixed order — the signing key, the
 * compatibility header, then each image's file and version — so that the first problem found is
 * the one reported. It then lays the package out with PackageBuilder, signs it in memory when
 * asked, and writes it with WriteAtomically, which fills a temporary file beside the target and
 * renames it over the target. OpenPackage, OpenProblemMessage, OpenProblemText, PlainVerdict and
 * RefusalMessage turn the firmware reader's problem kinds and result codes into sentences that say
 * what to do next.
 */
#include "cli/package_tool.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <random>

#include "cli/cli.h"
#include "cli/package_signing.h"
#include "firmware/image_package.h"
#include "firmware/package_builder.h"
#include "firmware/package_signature.h"

namespace cli {

namespace {

// Reads a decimal number of at most `max`, the whole text and nothing else.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  // Ten digits is the most a 32-bit number can have, so longer text is refused before it is
  // parsed.
  if (text.empty() || text.size() > 10) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or space, and `end` must reach the end of the text: "12" passes,
  // "12a" and "+12" fail, and "007" reads as 7.
  return error == std::errc() && end == text.data() + text.size() && value <= max;
}

// Returns an exit code: a file that cannot be read is a file error, an image the updater could
// not send is a request to refuse.
int ReadImage(const std::string& path, const char* what, std::uint32_t limit,
              std::vector<std::uint8_t>& image, std::string& message) {
  // `limit` is exclusive: the largest image accepted is limit - 1 bytes, which is the figure the
  // message quotes.
  const auto tooLarge = [&](std::uintmax_t size) {
    message = std::string("the ") + what + " image " + path + " has " + std::to_string(size) +
              " bytes; the updater sends at most " + std::to_string(limit - 1);
    return EXIT_USAGE;
  };
  // A file too large to send is refused by its size, before any of it is read.
  std::error_code error;
  // The size is checked ahead of time only for a regular file; when the path is missing or the
  // size cannot be had, ReadWholeFile reports the problem or the size is checked after reading.
  if (std::filesystem::is_regular_file(path, error)) {
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size >= limit) return tooLarge(size);
  }
  if (!ReadWholeFile(path, image, message)) return EXIT_FILE_ERROR;
  if (image.empty()) {
    message = std::string("the ") + what + " image " + path + " is empty";
    return EXIT_USAGE;
  }
  // This second check covers a file whose size could not be had beforehand or that grew before it
  // was read.
  if (image.size() >= limit) return tooLarge(image.size());
  return EXIT_OK;
}

}  // namespace

bool WriteAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     std::string& message) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target(path);
  if (fs::is_directory(target, error)) {
    message = path + " is a directory: give the path of a file to write";
    return false;
  }
  std::random_device entropy;
  // The temporary file sits in the target's own folder, so the rename stays on one file system. A
  // random suffix below 1000000, as in "pkg.bin.tmp48213", makes it unlikely that two writers pick
  // the same name.
  const fs::path temporary = target.parent_path() / (target.filename().string() + ".tmp" +
                                                     std::to_string(entropy() % 1000000));
  std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
  if (file == nullptr) {
    message = "cannot write " + temporary.string() +
              ": check that the folder exists and that you may write in it";
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    fs::remove(temporary, error);
    message = "cannot write " + path;
    return false;
  }
  // std::filesystem::rename replaces an existing target file; if it fails, the temporary file is
  // removed and the target is left as it was.
  fs::rename(temporary, target, error);
  if (error) {
    // The message is built before the removal, because remove reuses `error` and would overwrite
    // the rename's error.
    message = "cannot write " + path + ": " + error.message();
    fs::remove(temporary, error);
    return false;
  }
  return true;
}

void AddBuildOptions(CLI::App& command, BuildRequest& request) {
  CLI::Option* hardware = command.add_option(
      "--hardware", request.hardware,
      "The hardware version the instrument must report (an \"mIMF\" package), 1 to 65535");
  CLI::Option* range = command.add_option(
      "--driver-range", request.driverRange,
      "Driver minor numbers LO-HI, LO accepted and HI the first refused (an \"MIMF\" package)");
  // CLI11 refuses a command line that gives both options; BuildPackage still checks --hardware
  // first.
  hardware->excludes(range);
  command.add_option("--general", request.generalFile, "The general application's image file");
  command.add_option("--general-version", request.generalVersion, "Its version, as 1.35");
  command.add_option("--inputs", request.inputsFile, "The inputs controller's image file");
  command.add_option("--inputs-version", request.inputsVersion, "Its version, as 1.03");
  command.add_option("-o,--output", request.output, "The package file to write")->required();
  command.add_option("--sign", request.signKey,
                     "Sign the package with this private key (PEM PKCS#8), as package sign does");
}

// The version packs major into the high byte and minor into the low byte: "1.35" gives 1 << 8 | 35
// = 291. At least two minor digits are needed, so "1.3" is refused while "1.003" reads as minor 3;
// "1.2.3" fails because "2.3" is not a whole number.
bool ParseImageVersion(const std::string& text, std::uint16_t& version) {
  const std::size_t point = text.find('.');
  if (point == std::string::npos || point == 0) return false;
  const std::string_view minorText = std::string_view(text).substr(point + 1);
  if (minorText.size() < 2) return false;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  if (!ParseNumber(std::string_view(text).substr(0, point), 255, major) ||
      !ParseNumber(minorText, 255, minor)) {
    return false;
  }
  version = static_cast<std::uint16_t>(major << 8 | minor);
  return true;
}

std::unique_ptr<firmware::ByteSource> OpenPackage(const std::string& path, std::string& message) {
  firmware::OpenProblem problem = firmware::OpenProblem::None;
  std::unique_ptr<firmware::ByteSource> file = firmware::OpenPackageFile(path.c_str(), &problem);
  if (!file) {
    message = OpenProblemMessage(path, problem);
  }
  return file;
}

std::string OpenProblemMessage(const std::string& path, firmware::OpenProblem problem) {
  // Only a missing or unreadable file gets advice of its own; every other kind, None included,
  // falls through to the sentence built from OpenProblemText.
  switch (problem) {
    case firmware::OpenProblem::Missing:
      return "the package " + path + " does not exist: check the path";
    case firmware::OpenProblem::Unreadable:
      return "the package " + path +
             " cannot be opened for reading: check its permissions, and close any program that "
             "holds it";
    case firmware::OpenProblem::None:
    case firmware::OpenProblem::Directory:
    case firmware::OpenProblem::Fifo:
    case firmware::OpenProblem::Device:
    case firmware::OpenProblem::Socket:
    case firmware::OpenProblem::NotRegular:
      break;
  }
  // For a directory this gives "PATH is a directory, not a package file: give the path of the
  // package file".
  return path + " is " + OpenProblemText(problem) + ": give the path of the package file";
}

std::string PlainVerdict(const std::string& result) {
  // Results are compared as text, and a code this function does not know is returned unchanged.
  if (result == firmware::RESULT_READ_FAILURE) {
    return "it is cut short or holds no image that can be read";
  }
  if (result == firmware::RESULT_BAD_FORMAT) {
    return "it is no package: its header names neither a hardware version nor a driver range";
  }
  return result;
}

std::string RefusalMessage(const std::string& path, const char* result, const std::string& detail,
                           const char* refused) {
  std::string text = "the package " + path + " " + refused;
  if (result != nullptr) text += ": " + PlainVerdict(result);
  // Detail goes in parentheses after a verdict, or after a colon when there is none: "... refused:
  // VERDICT (DETAIL)" against "... refused: DETAIL".
  if (!detail.empty()) text += result != nullptr ? " (" + detail + ")" : ": " + detail;
  const bool notAPackage =
      result != nullptr && std::string_view(result) == firmware::RESULT_BAD_FORMAT;
  // A format refusal points at the wrong file, while any other refusal points at a copy or
  // download that stopped part way.
  return text + (notAPackage ? "; check that it is the instrument's package file"
                             : "; get the package again, or a whole one from its builder (a "
                               "copy or download may have stopped part way)");
}

const char* OpenProblemText(firmware::OpenProblem problem) {
  switch (problem) {
    case firmware::OpenProblem::None:
      break;
    case firmware::OpenProblem::Missing:
      return "no such file";
    case firmware::OpenProblem::Directory:
      return "a directory, not a package file";
    case firmware::OpenProblem::Fifo:
      return "a named pipe (FIFO), not a package file";
    case firmware::OpenProblem::Device:
      return "a device, not a package file";
    case firmware::OpenProblem::Socket:
      return "a socket, not a package file";
    case firmware::OpenProblem::NotRegular:
      return "not a regular file, so not a package file";
    case firmware::OpenProblem::Unreadable:
      return "it cannot be opened for reading";
  }
  // None, and any value outside the enumeration, end up here.
  return "it cannot be opened";
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                   std::string& message) {
  std::error_code error;
  // Only a regular file is read; a directory is named as such, and any other path is reported as
  // not found.
  if (!std::filesystem::is_regular_file(path, error)) {
    message = std::filesystem::is_directory(path, error)
                  ? path + " is a directory: give the path of a file"
                  : "cannot read " + path + ": no such file; check the path";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    message = "cannot read " + path + ": check its permissions";
    return false;
  }
  // `bytes` is cleared only once the file has opened, so on the earlier failures the caller's
  // vector keeps its contents.
  bytes.clear();
  std::uint8_t buffer[65536];
  std::size_t got = 0;
  // Chunks of up to 64 KiB are appended until fread returns 0; ferror then tells a read error
  // apart from the end of the file.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    message = "cannot read " + path;
    return false;
  }
  return true;
}

int BuildPackage(const BuildRequest& request, std::string& message) {
  // A key that cannot sign is found out before any image is read.
  firmware::PrivateKey key;
  // The key is read before anything else, so an unusable key fails the build before any image is
  // read.
  if (!request.signKey.empty() && !ReadPrivateKey(request.signKey, key, message)) {
    return EXIT_FILE_ERROR;
  }
  std::uint32_t compatibility = 0;
  const char* magic = nullptr;
  if (!request.hardware.empty()) {
    std::uint32_t hardware = 0;
    // Zero is refused, since inspect takes a zero hardware version to mean none was given.
    if (!ParseNumber(request.hardware, 0xFFFF, hardware) || hardware == 0) {
      message = "--hardware takes a number from 1 to 65535, not \"" + request.hardware + "\"";
      return EXIT_USAGE;
    }
    magic = "mIMF";
    compatibility = hardware;
  } else if (!request.driverRange.empty()) {
    // The text is split at the first dash: "10-20" gives low 10 and end 20, while "20-10" and
    // "5-5" fail on low >= end, and "-5" fails on its empty low part.
    const std::size_t dash = request.driverRange.find('-');
    std::uint32_t low = 0;
    std::uint32_t end = 0;
    if (dash == std::string::npos ||
        !ParseNumber(std::string_view(request.driverRange).substr(0, dash), 0xFFFF, low) ||
        !ParseNumber(std::string_view(request.driverRange).substr(dash + 1), 0xFFFF, end) ||
        low >= end) {
      message = "--driver-range takes LO-HI with 0 <= LO < HI <= 65535, not \"" +
                request.driverRange + "\"";
      return EXIT_USAGE;
    }
    magic = "MIMF";
    // Low goes in bits 0 to 15 and end in bits 16 to 31: "10-20" gives 10 | 20 << 16 = 1310730.
    compatibility = low | end << 16;
  } else {
    message = "say which instruments the package suits: --hardware N or --driver-range LO-HI";
    return EXIT_USAGE;
  }

  // The members refer to strings in `request`, which outlives this array; `limit` is an exclusive
  // size bound passed to ReadImage.
  struct Image {
    const char* what;
    const char* tag;
    const std::string& file;
    const std::string& versionText;
    std::uint32_t limit;
  };
  const Image images[] = {
      {"general application", "GC", request.generalFile, request.generalVersion,
       firmware::GENERAL_APP_SIZE_LIMIT},
      {"inputs controller", "IC", request.inputsFile, request.inputsVersion,
       firmware::INPUTS_CTRL_SIZE_LIMIT},
  };
  firmware::PackageBuilder package;
  package.Header(magic, compatibility);
  int count = 0;
  for (const Image& image : images) {
    // An image with neither file nor version is skipped, while one with only half of them is an
    // error. Images are added in the array's order, general application first.
    if (image.file.empty() && image.versionText.empty()) continue;
    if (image.file.empty() || image.versionText.empty()) {
      message = std::string("the ") + image.what + " needs both its file and its version";
      return EXIT_USAGE;
    }
    std::uint16_t version = 0;
    if (!ParseImageVersion(image.versionText, version)) {
      message = "malformed version \"" + image.versionText +
                "\": write major.minor with two minor digits, each part at most 255, as 1.03";
      return EXIT_USAGE;
    }
    std::vector<std::uint8_t> data;
    // A failing image ends the build before any later image is read, and nothing is written.
    if (const int code = ReadImage(image.file, image.what, image.limit, data, message);
        code != EXIT_OK) {
      return code;
    }
    package.Image(image.tag, version, data);
    ++count;
  }
  if (count == 0) {
    message = "no image given: --general FILE --general-version V and/or --inputs ...";
    return EXIT_USAGE;
  }
  if (!request.signKey.empty()) {
    // Signing runs on the built bytes in memory, just as package sign does on a file, so the
    // package is already signed when it first reaches the disk.
    firmware::MemorySource built(package.bytes.data(), package.bytes.size());
    std::vector<std::uint8_t> signedBytes;
    bool replaced = false;
    if (!firmware::SignPackage(built, key, signedBytes, replaced, message)) {
      message = "the package cannot be signed: " + message;
      return EXIT_USAGE;
    }
    package.bytes = std::move(signedBytes);
  }
  // On success `message` is replaced by the sentence that Build says to people.
  if (!WriteAtomically(request.output, package.bytes, message)) return EXIT_FILE_ERROR;
  message =
      "Wrote " + request.output + " (" + std::to_string(package.bytes.size()) + " bytes, " +
      std::to_string(count) + (count == 1 ? " image" : " images") +
      (request.signKey.empty() ? ")" : ", signed by key " + firmware::KeyId(key.publicKey) + ")");
  return EXIT_OK;
}

}  // namespace cli
