/*
 * Writes a run's human-readable text and JSON events, keeping a terminal's progress line apart
 * from logged text. Human lines go to standard output, or to standard error in JSON mode so that
 * standard output carries only events. Tag switches an instance to prefixed, lock-guarded writing
 * for one instrument among several running side by side, and turns terminal drawing off. Log keeps
 * the unfinished last line in openLine_, and Redraw repaints that line together with progress_;
 * EndLine runs before any other line is written, so the open line is completed first. FlushOut
 * reports only the first failure to write standard output.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstring>

namespace cli {

std::string Dump(const nlohmann::json& value) {
  // The replace handler substitutes bytes that are not valid UTF-8 instead of throwing while the
  // JSON is dumped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Output::Tag(std::size_t index, const std::string& uid, std::mutex& lock) {
  prefix_ = "[" + std::to_string(index) + " " + uid + "] ";
  tag_ = {{"index", index}, {"uid", uid}};
  lock_ = &lock;
  // Turns terminal drawing off so that several tagged outputs sharing one screen never redraw over
  // each other's lines.
  terminal_ = false;
}

void Output::Write(std::FILE* to, std::string_view text, bool prefixed) {
  std::string whole;
  if (prefix_.empty() || !prefixed) {
    whole = text;
  } else {
    // Every line gets the prefix, the unterminated last piece included: "a\nb" becomes "[0 X]
    // a\n[0 X] b".
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
      whole += prefix_;
      whole += text.substr(start, stop - start);
      start = stop;
    }
  }
  // The lock is taken only when tagged; the whole text goes out in one fputs under it, so lines
  // from different threads never interleave.
  std::unique_lock<std::mutex> hold;
  if (lock_ != nullptr) hold = std::unique_lock<std::mutex>(*lock_);
  std::fputs(whole.c_str(), to);
  if (to == out_) {
    FlushOut();
  } else {
    std::fflush(to);
  }
}

void Output::Event(const nlohmann::json& event) {
  if (!json_) return;
  nlohmann::json tagged = event;
  // The tag's keys are merged over the event's, so "index" and "uid" from the tag replace any that
  // the event carries.
  if (!tag_.is_null()) tagged.update(tag_);
  Write(out_, Dump(tagged) + "\n", false);
}

void Output::Say(std::string_view line) {
  if (quiet_) return;
  Result(line);
}

void Output::Result(std::string_view line) {
  EndLine();
  // Unlike Say, Result ignores quiet_, so results are printed even in a quiet run.
  Write(json_ ? err_ : out_, std::string(line) + "\n");
}

void Output::Error(std::string_view message, int exitCode) {
  EndLine();
  Event({{"event", "error"}, {"message", std::string(message)}, {"exit", exitCode}});
  // The error line goes to standard error in every mode, after the JSON error event, and carries
  // the instrument prefix when tagged.
  const std::string line = "veltra: " + prefix_ + std::string(message) + "\n";
  std::unique_lock<std::mutex> hold;
  if (lock_ != nullptr) hold = std::unique_lock<std::mutex>(*lock_);
  std::fputs(line.c_str(), err_);
  std::fflush(err_);
}

void Output::Log(std::string_view text) {
  Event({{"event", "log"}, {"text", std::string(text)}});
  if (json_ || quiet_) return;
  progress_.clear();
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR LF is reduced to LF; a lone CR is kept as it is.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i];
  }
  // Lines already ended are written once; the open one is kept so that a progress line can be
  // drawn after it and taken away again.
  const std::size_t lastBreak = shown.rfind('\n');
  if (lastBreak == std::string::npos) {
    openLine_ += shown;
  } else {
    const std::string done = openLine_ + shown.substr(0, lastBreak + 1);
    openLine_ = shown.substr(lastBreak + 1);
    // On a terminal the drawn progress line is cleared first, so finished lines are not written
    // over what is on screen.
    Write(out_, (terminal_ ? ClearLine() : std::string()) + done);
  }
  Redraw();
}

void Output::Progress(std::string_view text) {
  if (!terminal_ || quiet_) return;
  progress_ = text;
  Redraw();
}

std::string Output::ClearLine() {
  if (escapes_) return "\r\033[K";
  // Without escape codes, the line drawn before is covered with blanks.
  std::string blank = "\r" + std::string(drawnWidth_, ' ') + "\r";
  drawnWidth_ = 0;
  return blank;
}

void Output::Redraw() {
  if (!terminal_) return;
  std::fputs(ClearLine().c_str(), out_);
  std::fputs(openLine_.c_str(), out_);
  drawnWidth_ = openLine_.size();
  if (!progress_.empty()) {
    std::fputs(openLine_.empty() ? "" : " ", out_);
    std::fputs(progress_.c_str(), out_);
    drawnWidth_ += 1 + progress_.size();
  }
  FlushOut();
}

void Output::EndLine() {
  if (json_) return;
  progress_.clear();
  if (openLine_.empty()) {
    if (terminal_) std::fputs(ClearLine().c_str(), out_);
    FlushOut();
    return;
  }
  Write(out_, (terminal_ ? ClearLine() : std::string()) + openLine_ + "\n");
  openLine_.clear();
}

void Output::FlushOut() {
  const bool flushFailed = std::fflush(out_) != 0;
  // errno is saved right after fflush, before ferror or fprintf could change it.
  const int error = errno;
  if (outFailed_ || (!flushFailed && std::ferror(out_) == 0)) return;
  outFailed_ = true;
  std::fprintf(err_, "veltra: standard output could not be written (%s)\n",
               flushFailed ? std::strerror(error) : "write error");
  std::fflush(err_);
}

}  // namespace cli
