#pragma once

#include <string_view>

namespace device {

// Where a procedure writes what the user reads: the window appends the text to its log and
// shows the whole log, the command line prints it.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Log(std::string_view text) = 0;
};

}  // namespace device
