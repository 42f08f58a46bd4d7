// veltra trace show: a recorded conversation with an instrument, decoded for people.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/trace_view.h"

namespace cli {

int ShowTrace(const std::string& path, bool bytes, std::FILE* out, Output& output) {
  std::string message;
  const auto write = [out](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
  };
  if (!WriteDecodedTraceFile(path, write, message, {.showBytes = bytes})) {
    // The reader names the file when it cannot open it, and only the line when a line is wrong.
    if (message.find(path) == std::string::npos) message = "the trace " + path + ": " + message;
    output.Error(message + "; give the path of a trace that --trace or VELTRA_TRACE wrote",
                 EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }
  return EXIT_OK;
}

}  // namespace cli
