// veltra trace show: a recorded conversation with an instrument, decoded for people.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/trace_view.h"

namespace cli {

int ShowTrace(const std::string& path, bool bytes, std::FILE* out, std::FILE* err) {
  std::string message;
  const auto write = [out](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
  };
  if (!WriteDecodedTraceFile(path, write, message, {.showBytes = bytes})) {
    std::fprintf(err, "veltra: %s\n", message.c_str());
    return EXIT_FILE_ERROR;
  }
  return EXIT_OK;
}

}  // namespace cli
