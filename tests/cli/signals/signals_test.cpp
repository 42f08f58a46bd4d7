// veltra as a program against veltra-sim as a program: a stop asked for in the middle of an
// inputs-controller burn (Ctrl+C, SIGTERM, a closed terminal, a reader that goes away) lets the
// procedure under way finish, leaves the controller's command mode and ends with exit 7.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "firmware/package_builder.h"
#include "platform/clock.h"
#include "sim/firmware_image.h"
#include "tools/sample_package.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Generous bounds for a loaded machine; a healthy run takes about a second.
constexpr int kLineTimeoutMs = 20000;
constexpr int kExitTimeoutMs = 30000;
// Burning that lasts long enough to be caught in its polls.
constexpr const char* kBurnMs = "800";
// An inputs image of many pieces, so that its transfer can be caught too.
constexpr std::size_t kInputsImageSize = 60000;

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
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            bool blocked = false) {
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
int ExitCode(pid_t pid) {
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

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A child that went away must not end the test with it.
    std::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/veltra-signals-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "XDG_RUNTIME_DIR=", 16) != 0 &&
          std::strncmp(*variable, "XDG_DATA_HOME=", 14) != 0) {
        environment_.push_back(*variable);
      }
    }
    environment_.push_back("XDG_RUNTIME_DIR=" + folder_);
    environment_.push_back("XDG_DATA_HOME=" + folder_);

    package_ = folder_ + "/inputs.bin";
    const std::vector<std::uint8_t> image =
        sim::BuildFirmwareImage(tools::SAMPLE_INPUTS_CTRL_VERSION, kInputsImageSize, 2);
    ASSERT_FALSE(image.empty());
    firmware::PackageBuilder builder;
    builder.Header("mIMF", tools::SAMPLE_REQUIRED_HW_VERSION)
        .Image("IC", tools::SAMPLE_INPUTS_CTRL_VERSION, image);
    std::ofstream(package_, std::ios::binary)
        .write(reinterpret_cast<const char*>(builder.bytes.data()),
               static_cast<std::streamsize>(builder.bytes.size()));

    sim_ = Spawn({VELTRA_SIM_PROGRAM, "--quiet", "--burn-ms", kBurnMs}, environment_);
    ASSERT_GT(sim_.pid, 0);
    simOut_ = std::make_unique<LineReader>(sim_.out);
    std::string line;
    ASSERT_TRUE(simOut_->Next(line)) << "veltra-sim did not start";
    ASSERT_EQ(line.rfind("serving ", 0), 0u) << line;
  }

  void TearDown() override {
    if (sim_.pid > 0) {
      Control("quit");
      std::string rest;
      (void)simOut_->ReadToEnd(rest);
      EXPECT_EQ(ExitCode(sim_.pid), 0);
      ::close(sim_.in);
      ::close(sim_.err);
    }
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // A control line for veltra-sim; its answer.
  std::string Control(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(sim_.in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    std::string line;
    return simOut_->Next(line) ? line : "";
  }

  Child StartBurn(bool blocked = false) {
    return Spawn({VELTRA_PROGRAM, "--json", "burn", package_, "--only", "inputs"}, environment_,
                 blocked);
  }

  std::vector<std::string> environment_;

 private:
  std::string folder_;
  std::string package_;
  Child sim_;
  std::unique_ptr<LineReader> simOut_;
};

// The stop arrives once veltra has said that the inputs image is being sent or burnt.
TEST_F(SignalTest, AStopDuringTheInputsBurnFinishesItLeavesTheCommandModeAndExits7) {
  constexpr int kReaderGoesAway = 0;  // SIGPIPE as it happens: the reader closes the pipe
  struct Case {
    const char* name = "";
    int signal = 0;
    const char* stage = "";  // of the progress event that the stop waits for
  };
  const Case cases[] = {
      {"Ctrl+C during the image data", SIGINT, "sending"},
      {"Ctrl+C during the burning", SIGINT, "burning"},
      {"SIGTERM during the image data", SIGTERM, "sending"},
      {"SIGTERM during the burning", SIGTERM, "burning"},
      {"a closed terminal during the image data", SIGHUP, "sending"},
      {"a closed terminal during the burning", SIGHUP, "burning"},
      {"the reader goes away during the image data", kReaderGoesAway, "sending"},
      {"the reader goes away during the burning", kReaderGoesAway, "burning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Control("ictrl-version 1.02"), "ok");
    const Child veltra = StartBurn();
    ASSERT_GT(veltra.pid, 0);
    ::close(veltra.in);
    LineReader out(veltra.out);
    LineReader err(veltra.err);
    std::string line;
    bool reached = false;
    while (!reached && out.Next(line)) {
      const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
      reached = event.is_object() && event.value("event", "") == "progress" &&
                event.value("stage", "") == c.stage;
    }
    EXPECT_TRUE(reached) << "no " << c.stage << " progress; last line: " << line;
    if (c.signal == kReaderGoesAway) {
      out.Close();
    } else {
      ::kill(veltra.pid, c.signal);
    }
    // The controller takes commands until the procedure under way leaves.
    EXPECT_NE(Control("status").find("ictrl command mode"), std::string::npos);
    std::string rest;
    if (c.signal != kReaderGoesAway) {
      EXPECT_TRUE(out.ReadToEnd(rest));
    }
    std::string words;
    EXPECT_TRUE(err.ReadToEnd(words));
    EXPECT_EQ(ExitCode(veltra.pid), cli::EXIT_INTERRUPTED) << words;
    if (c.signal == kReaderGoesAway) {
      EXPECT_EQ(Count(words, "veltra: standard output could not be written (Broken pipe)"), 1u)
          << words;
    } else {
      EXPECT_EQ(Count(words,
                      "veltra: stopping: the run ends once the exchange under way has "
                      "finished\n"),
                1u)
          << words;
      EXPECT_NE(rest.find(R"("exit":7)"), std::string::npos) << rest;
    }
    EXPECT_NE(words.find("interrupted during the inputs image"), std::string::npos) << words;
    // The image under way was burnt, and the command mode left.
    const std::string status = Control("status");
    EXPECT_NE(status.find("ictrl 1.03"), std::string::npos) << status;
    EXPECT_EQ(status.find("ictrl command mode"), std::string::npos) << status;
  }
}

// A stop that comes while the program starts, before any handler can be in place, is kept
// pending by a caller that blocks the signals: the run stops before its first burn request.
TEST_F(SignalTest, AStopPendingAtTheStartEndsTheRunBeforeAnythingIsBurnt) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    const Child veltra = StartBurn(true);
    ASSERT_GT(veltra.pid, 0);
    ::kill(veltra.pid, number);
    ::close(veltra.in);
    LineReader out(veltra.out);
    LineReader err(veltra.err);
    std::string events;
    std::string words;
    EXPECT_TRUE(out.ReadToEnd(events));
    EXPECT_TRUE(err.ReadToEnd(words));
    EXPECT_EQ(ExitCode(veltra.pid), cli::EXIT_INTERRUPTED) << words;
    EXPECT_EQ(Count(words, "veltra: stopping"), 1u) << words;
    EXPECT_NE(words.find("nothing was sent to it"), std::string::npos) << words;
    const std::string status = Control("status");
    EXPECT_NE(status.find("ictrl 1.02"), std::string::npos) << status;
    EXPECT_EQ(status.find("ictrl command mode"), std::string::npos) << status;
  }
}

}  // namespace
