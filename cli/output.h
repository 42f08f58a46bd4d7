#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace cli {

// Where a run's words go. For people: the log texts as the window shows them, on standard
// output, with a progress line drawn in place on a terminal. For programs (--json): one JSON
// object per line on standard output, every one with an "event" field; words for people then go
// to standard error.
// A write to standard output that fails (a reader that went away, a full disk) is said once on
// standard error; the stream keeps its error indicator, by which a burn ends as interrupted.
class Output {
 public:
  Output(std::FILE* out, std::FILE* err, bool json, bool terminal)
      : out_(out), err_(err), json_(json), terminal_(terminal && !json) {}
  ~Output() { EndLine(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  [[nodiscard]] bool json() const { return json_; }

  // Marks everything this output writes as one instrument's, for runs that burn several side by
  // side over the same streams: every line for people starts with "[index UID] ", every event
  // carries "index" and "uid", lines are written whole, and `lock` keeps the writers apart.
  // Nothing is drawn in place.
  void Tag(std::size_t index, const std::string& uid, std::mutex& lock);

  // One event for programs; nothing for people.
  void Event(const nlohmann::json& event);
  // Only errors and results for people from now on (-q): the log, progress and other lines are
  // left out. Events for programs are not changed.
  void SetQuiet() { quiet_ = true; }
  // The terminal takes no escape codes (an old Windows console): a progress line is taken away
  // by covering it with blanks after a carriage return.
  void SetPlainTerminal() { escapes_ = false; }
  // A line for people: standard output, or standard error with --json.
  void Say(std::string_view line);
  // A line that tells a result, said also when quiet.
  void Result(std::string_view line);
  // An error: for programs an "error" event, for people a line on standard error.
  void Error(std::string_view message, int exitCode);
  // A piece of the log exactly as the window appends it ("\r\n" ends a line).
  void Log(std::string_view text);
  // The progress of a long step, drawn after the log's open line on a terminal.
  void Progress(std::string_view text);
  // Ends the open log line, if any.
  void EndLine();

 private:
  void Redraw();
  // What takes the line drawn in place away, leaving the cursor at the line's start.
  std::string ClearLine();
  // Writes `text` (whole lines, or a line without its end) to `to`, each line with the tag's
  // prefix unless it is an event, under the shared lock when there is one.
  void Write(std::FILE* to, std::string_view text, bool prefixed = true);
  // Flushes standard output, and says so the first time a write to it failed.
  void FlushOut();

  std::FILE* out_;
  std::FILE* err_;
  bool json_;
  bool terminal_;
  std::string openLine_;  // the log's last line, not ended yet
  std::string progress_;
  bool outFailed_ = false;
  bool quiet_ = false;
  bool escapes_ = true;
  std::size_t drawnWidth_ = 0;  // the width of the line drawn in place, without escape codes
  // The tag of a run side by side with others, and the lock they share.
  std::string prefix_;
  nlohmann::json tag_;
  std::mutex* lock_ = nullptr;
};

// Text from an instrument or a file is arbitrary bytes: JSON strings made from it replace what
// is not UTF-8 instead of failing.
[[nodiscard]] std::string Dump(const nlohmann::json& value);

}  // namespace cli
