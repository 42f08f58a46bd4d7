#pragma once

// veltra and veltra-sim started as the programs they are, with pipes on their standard streams:
// what the tests of tests/cli/processes share.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"

extern char** environ;

namespace tests::cli_processes {

// Generous bounds for a loaded machine; a healthy run takes about a second.
constexpr int kLineTimeoutMs = 20000;
constexpr int kExitTimeoutMs = 30000;
// One end of a pipe to a child, read line by line within a time limit.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() { Close(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its '\n'; false at the end of the stream or when time is up.
  bool Next(std::string& line, int timeoutMs = kLineTimeoutMs) {
    const std::uint64_t deadline = clock_.NowMs() + static_cast<std::uint64_t>(timeoutMs);
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      if (!Fill(deadline)) return false;
    }
  }

  // Everything up to the end of the stream.
  bool ReadToEnd(std::string& text, int timeoutMs = kExitTimeoutMs) {
    const std::uint64_t deadline = clock_.NowMs() + static_cast<std::uint64_t>(timeoutMs);
    while (Fill(deadline)) {
    }
    text = buffer_;
    buffer_.clear();
    return ended_;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool Fill(std::uint64_t deadline) {
    if (fd_ < 0 || ended_) return false;
    const std::uint64_t now = clock_.NowMs();
    if (now >= deadline) return false;
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(deadline - now)) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool ended_ = false;
  std::string buffer_;
  platform::SystemClock clock_;
};

// A program started with pipes on its standard input, output and error.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts `args` with `environment`. The stop signals start at their defaults, whatever the test
// runs under; `blocked` starts them blocked, as a careful caller would.
inline Child Spawn(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, bool blocked = false) {
  int in[2];
  int out[2];
  int err[2];
  Child child;
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return child;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, number);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  sigset_t mask;
  sigemptyset(&mask);
  if (blocked) mask = stops;
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  if (posix_spawn(&child.pid, argv[0], &files, &attributes, argv.data(), envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

// The exit code of a child that has closed its output, or -1 (killed when it does not end).
inline int ExitCode(pid_t pid) {
  platform::SystemClock clock;
  const std::uint64_t deadline = clock.NowMs() + kExitTimeoutMs;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (clock.NowMs() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    clock.Sleep(10);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// This process's environment with the instrument endpoint and the burn record in `folder`.
inline std::vector<std::string> EnvironmentIn(const std::string& folder) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "XDG_RUNTIME_DIR=", 16) != 0 &&
        std::strncmp(*variable, "XDG_DATA_HOME=", 14) != 0) {
      environment.push_back(*variable);
    }
  }
  environment.push_back("XDG_RUNTIME_DIR=" + folder);
  environment.push_back("XDG_DATA_HOME=" + folder);
  return environment;
}

}  // namespace tests::cli_processes
