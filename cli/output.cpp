#include "cli/output.h"

#include <cerrno>
#include <cstring>

namespace cli {

std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Output::Event(const nlohmann::json& event) {
  if (!json_) return;
  std::fputs(Dump(event).c_str(), out_);
  std::fputc('\n', out_);
  FlushOut();
}

void Output::Say(std::string_view line) {
  EndLine();
  std::FILE* to = json_ ? err_ : out_;
  std::fwrite(line.data(), 1, line.size(), to);
  std::fputc('\n', to);
  if (to == out_) {
    FlushOut();
  } else {
    std::fflush(to);
  }
}

void Output::Error(std::string_view message, int exitCode) {
  EndLine();
  Event({{"event", "error"}, {"message", std::string(message)}, {"exit", exitCode}});
  std::fprintf(err_, "veltra: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(err_);
}

void Output::Log(std::string_view text) {
  Event({{"event", "log"}, {"text", std::string(text)}});
  if (json_) return;
  progress_.clear();
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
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
    if (terminal_) std::fputs("\r\033[K", out_);
    std::fputs(done.c_str(), out_);
  }
  Redraw();
}

void Output::Progress(std::string_view text) {
  if (!terminal_) return;
  progress_ = text;
  Redraw();
}

void Output::Redraw() {
  if (!terminal_) return;
  std::fputs("\r\033[K", out_);
  std::fputs(openLine_.c_str(), out_);
  if (!progress_.empty()) {
    std::fputs(openLine_.empty() ? "" : " ", out_);
    std::fputs(progress_.c_str(), out_);
  }
  FlushOut();
}

void Output::EndLine() {
  if (json_) return;
  progress_.clear();
  if (openLine_.empty()) {
    if (terminal_) std::fputs("\r\033[K", out_);
    FlushOut();
    return;
  }
  if (terminal_) std::fputs("\r\033[K", out_);
  std::fputs(openLine_.c_str(), out_);
  std::fputc('\n', out_);
  openLine_.clear();
  FlushOut();
}

void Output::FlushOut() {
  const bool flushFailed = std::fflush(out_) != 0;
  const int error = errno;
  if (outFailed_ || (!flushFailed && std::ferror(out_) == 0)) return;
  outFailed_ = true;
  std::fprintf(err_, "veltra: standard output could not be written (%s)\n",
               flushFailed ? std::strerror(error) : "write error");
  std::fflush(err_);
}

}  // namespace cli
