// veltra as a program against veltra-sim as a program: a stop asked for in the middle of an
// inputs-controller burn (Ctrl+C, SIGTERM, a closed terminal, a reader that goes away) lets the
// procedure under way finish, leaves the controller's command mode and ends with exit 7.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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
#include "tests/cli/processes/child_process.h"
#include "tools/sample_package.h"

namespace {

namespace fs = std::filesystem;
using namespace tests::cli_processes;

// Burning that lasts long enough to be caught in its polls.
constexpr const char* kBurnMs = "800";
// An inputs image of many pieces, so that its transfer can be caught too.
constexpr std::size_t kInputsImageSize = 60000;

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A child that went away must not end the test with it.
    std::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/veltra-signals-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    environment_ = EnvironmentIn(folder_);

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

  // Reads the burn's events until a progress event of `stage`; false when the output ended
  // first. `line` is the last line read.
  static bool ReadUntilProgress(LineReader& out, const std::string& stage, std::string& line) {
    while (out.Next(line)) {
      const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_object() && event.value("event", "") == "progress" &&
          event.value("stage", "") == stage) {
        return true;
      }
    }
    return false;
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
    const bool reached = ReadUntilProgress(out, c.stage, line);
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

// A second Ctrl+C while the inputs image is sent or burnt is answered at once: the exchange
// cannot be cut off without harm, and it says about how long it still takes. The run still
// finishes the image and ends as interrupted.
TEST_F(SignalTest, ASecondCtrlCSaysTheExchangeCannotBeCutAndHowLongItStillTakes) {
  for (const char* stage : {"sending", "burning"}) {
    SCOPED_TRACE(stage);
    ASSERT_EQ(Control("ictrl-version 1.02"), "ok");
    const Child veltra = StartBurn();
    ASSERT_GT(veltra.pid, 0);
    ::close(veltra.in);
    LineReader out(veltra.out);
    LineReader err(veltra.err);
    std::string line;
    const bool reached = ReadUntilProgress(out, stage, line);
    ASSERT_TRUE(reached) << "no " << stage << " progress; last line: " << line;
    // The words for people go to standard error too (--json): the line that starts so.
    const auto lineStarting = [&err](const std::string& start, std::string& found) {
      while (err.Next(found)) {
        if (found.rfind(start, 0) == 0) return true;
      }
      return false;
    };
    ::kill(veltra.pid, SIGINT);
    // The second only once the first was heard: signals of one kind that wait are merged.
    ASSERT_TRUE(lineStarting("veltra: stopping", line)) << "the first Ctrl+C was not heard";
    ::kill(veltra.pid, SIGINT);
    ASSERT_TRUE(
        lineStarting("veltra: the exchange with the instrument cannot be cut off without "
                     "harm",
                     line))
        << "the second Ctrl+C was not answered";
    // What is left: the rest of the image data, at most 100 burning polls 50 ms apart and the
    // version read back within a second.
    const std::string before = "it still takes up to about ";
    const std::size_t at = line.find(before);
    ASSERT_NE(at, std::string::npos) << line;
    const int seconds = std::atoi(line.c_str() + at + before.size());
    EXPECT_GE(seconds, 1) << line;
    EXPECT_LE(seconds, 8) << line;
    EXPECT_NE(line.find(" s, then the run ends"), std::string::npos) << line;
    std::string events;
    std::string words;
    EXPECT_TRUE(out.ReadToEnd(events));
    EXPECT_TRUE(err.ReadToEnd(words));
    EXPECT_EQ(ExitCode(veltra.pid), cli::EXIT_INTERRUPTED) << words;
    EXPECT_NE(words.find("interrupted during the inputs image"), std::string::npos) << words;
    const std::string status = Control("status");
    EXPECT_NE(status.find("ictrl 1.03"), std::string::npos) << status;
    EXPECT_EQ(status.find("ictrl command mode"), std::string::npos) << status;
  }
}

}  // namespace
