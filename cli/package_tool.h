#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/package_reader.h"

namespace CLI {
class App;
}

namespace cli {

// What `veltra package build` is asked for, as typed.
struct BuildRequest {
  std::string hardware;     // --hardware N
  std::string driverRange;  // --driver-range LO-HI
  std::string generalFile;
  std::string generalVersion;
  std::string inputsFile;
  std::string inputsVersion;
  std::string output;
  std::string signKey;  // --sign FILE: a private key that signs the new package
};

void AddBuildOptions(CLI::App& command, BuildRequest& request);

// Checks the request, then writes the package atomically: a failed build leaves no file behind
// and an existing file as it was. Returns an exit code; `message` says what was written or why
// nothing was.
[[nodiscard]] int BuildPackage(const BuildRequest& request, std::string& message);

// Writes `bytes` to a new file beside `path`, then puts it in place in one step; false with a
// message when it cannot.
[[nodiscard]] bool WriteAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                   std::string& message);

// "1.35": major, a point and two (or three) digits of minor, each at most 255.
[[nodiscard]] bool ParseImageVersion(const std::string& text, std::uint16_t& version);

// Why a path is no package file, for a message: "no such file", "a directory, not a package
// file", ...
[[nodiscard]] const char* OpenProblemText(firmware::OpenProblem problem);

// Why the package at `path` cannot be opened, and what to do, for an error.
[[nodiscard]] std::string OpenProblemMessage(const std::string& path,
                                             firmware::OpenProblem problem);

// Why the reader refuses the package at `path`, in plain words and with what to do, from the
// window's result text (RESULT_READ_FAILURE, RESULT_BAD_FORMAT), which stays the window's own.
// `detail` says which records were passed over, if any; `result` may be null when only they
// refuse the package. `refused` says what became of it.
[[nodiscard]] std::string RefusalMessage(const std::string& path, const char* result,
                                         const std::string& detail = {},
                                         const char* refused = "is refused");

// The window's verdict on a package in plain words: what `veltra package inspect` says.
[[nodiscard]] std::string PlainVerdict(const std::string& result);

// Opens a package file as the window does; null with a message for people (OpenProblemMessage)
// when it cannot.
[[nodiscard]] std::unique_ptr<firmware::ByteSource> OpenPackage(const std::string& path,
                                                                std::string& message);

// Reads a whole file; false with a message when it cannot.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                                 std::string& message);

}  // namespace cli
