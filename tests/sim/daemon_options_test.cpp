/*
 * Tests the simulator daemon's command-line parsing and its start-up. `ParseOptions` fills
 * `DaemonOptions` and returns Run, Help or Error, with a message that names the rejected option.
 * `HelpText` must mention every option and control line. `Daemon::Start` applies the `--control`
 * lines to the addressed instruments before they can be opened, and fails on any line it cannot
 * carry out.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/daemon.h"

namespace {

// `args` is taken by value, so inserting the program name as `argv[0]` leaves the caller's list
// unchanged.
sim::ParseResult Parse(std::vector<const char*> args, sim::DaemonOptions& options,
                       std::string& error) {
  args.insert(args.begin(), "veltra-sim");
  return sim::ParseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(DaemonOptions, SetIdentityTimingAndFaults) {
  sim::DaemonOptions options;
  std::string error;
  // Options accept both "--name value" and "--name=value". The versions are read as "1.05" giving
  // 0x0105, or as hex "0x0210". The uid's 24 hex digits fill 12 bytes.
  ASSERT_EQ(Parse({"--count",
                   "2",
                   "--app-version",
                   "1.05",
                   "--ictrl-version=0x0210",
                   "--hw-version",
                   "7",
                   "--versions-size",
                   "2",
                   "--uid",
                   "0102030405060708090A0B0C",
                   "--burn-ms",
                   "300",
                   "--latency-ms",
                   "5",
                   "--fault",
                   "busy:0703:2",
                   "--fault",
                   "refuse:identify",
                   "--no-return",
                   "--description",
                   "X V4.10"},
                  options, error),
            sim::ParseResult::Run)
      << error;
  EXPECT_EQ(options.count, 2u);
  EXPECT_EQ(options.instrument.generalAppVersion, 0x0105);
  EXPECT_EQ(options.instrument.inputsCtrlVersion, 0x0210);
  EXPECT_EQ(options.instrument.hwVersion, 7);
  EXPECT_EQ(options.instrument.versionsReplySize, 2u);
  EXPECT_EQ(options.instrument.uid[11], 0x0C);
  EXPECT_EQ(options.instrument.timing.ictrlBurnMs, 300u);
  EXPECT_EQ(options.instrument.timing.requestLatencyMs, 5u);
  EXPECT_EQ(options.instrument.description, "X V4.10");
  ASSERT_EQ(options.faults.size(), 2u);
  // "busy:0703:2" gives kind `StayBusy`, a prefix of bytes 07 03, and two remaining uses.
  EXPECT_EQ(options.faults[0].kind, sim::FaultKind::StayBusy);
  EXPECT_EQ(options.faults[0].prefix, (std::vector<std::uint8_t>{0x07, 0x03}));
  EXPECT_EQ(options.faults[0].remaining, 2);
  EXPECT_EQ(options.faults[1].target, sim::FaultTarget::Identify);
  EXPECT_TRUE(options.neverReturn);
}

// The rejected inputs include: a missing value, a version without two decimals or above 0xFFFF, a
// short uid, an unknown fault kind or bad hex, a zero fault count, a negative time, a name with a
// slash, and unknown flags. A TCP port of 70000 is rejected, and so is port 65535 with two
// instruments.
TEST(DaemonOptions, RejectWhatTheyCannotMean) {
  const std::vector<std::vector<const char*>> cases = {
      {"--count", "0"},
      {"--count"},
      {"--app-version", "1.5"},
      {"--app-version", "0x10000"},
      {"--uid", "0102"},
      {"--versions-size", "5"},
      {"--fault", "explode"},
      {"--fault", "refuse:0g"},
      {"--fault", "short:all:0"},
      {"--check-ms", "-1"},
      {"--name", "a/b"},
      {"--colour"},
      {"--fault", "short:open"},
      {"--fault", "silent:burn"},
      {"--control"},
      {"--no-sockets"},
      {"--tcp", "70000"},
      {"--tcp", "65535", "--count", "2"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + std::string(" ") + (args.size() > 1 ? args[1] : ""));
    sim::DaemonOptions options;
    std::string error;
    EXPECT_EQ(Parse(args, options, error), sim::ParseResult::Error);
    // The message names the option that was not taken.
    EXPECT_NE(error.find(args[0] + 2), std::string::npos) << error;
  }
}

TEST(DaemonOptions, HelpNamesEveryOptionAndControlLine) {
  sim::DaemonOptions options;
  std::string error;
  EXPECT_EQ(Parse({"--help"}, options, error), sim::ParseResult::Help);
  const std::string help = sim::HelpText();
  for (const char* word : {"--count",
                           "--name",
                           "--dir",
                           "--description",
                           "--app-version",
                           "--ictrl-version",
                           "--hw-version",
                           "--versions-size",
                           "--uid",
                           "--check-ms",
                           "--reboot-ms",
                           "--burn-ms",
                           "--latency-ms",
                           "latency-ms MS",
                           "--fault",
                           "--no-return",
                           "--quiet",
                           "unplug",
                           "plug",
                           "reboot",
                           "uid HEX",
                           "fault KIND",
                           "clear",
                           "noreturn",
                           "status",
                           "quit",
                           "VSFW",
                           "--control",
                           "timing NAME MS",
                           "open",
                           "burn",
                           "capacity 0",
                           "abandons an image transfer",
                           "--tcp",
                           "--no-sockets"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

TEST(DaemonOptions, ControlLinesSetInstrumentsApartBeforeTheyAreServed) {
  // `mkdtemp` replaces the X's in `pattern` in place, so the same array later names the directory
  // to remove.
  char pattern[] = "/tmp/veltra-options-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string directory = std::string(pattern) + "/devices";
  sim::DaemonOptions options;
  std::string error;
  // A control line addresses an instrument either by index ("@0") or by name ("@sim2", which is
  // instrument 2 as the uid check below shows).
  ASSERT_EQ(Parse({"--count", "3", "--quiet", "--dir", directory.c_str(), "--control",
                   "@0 fault refuse open", "--control", "@1 fault refuse burn 1", "--control",
                   "@2 timing reboot-ms 5000", "--control", "@sim2 uid 0102030405060708090A0B0C",
                   "--control", "@1 latency-ms 5"},
                  options, error),
            sim::ParseResult::Run)
      << error;
  platform::VirtualClock clock;
  {
    sim::Daemon daemon(clock, options, nullptr);
    ASSERT_TRUE(daemon.Start(error)) << error;
    EXPECT_EQ(daemon.instrument(0).Open(), sim::OpenAnswer::Refused);
    // The "burn" fault on instrument 1 does not refuse Open; only instrument 0's "open" fault
    // does.
    EXPECT_EQ(daemon.instrument(1).Open(), sim::OpenAnswer::Opened);
    // With no uid given, each instrument's last uid byte is one more than the previous
    // instrument's.
    EXPECT_EQ(daemon.instrument(1).config().uid[11], daemon.instrument(0).config().uid[11] + 1);
    EXPECT_EQ(daemon.instrument(2).config().timing.rebootMs, 5000u);
    EXPECT_EQ(daemon.instrument(1).config().timing.rebootMs, sim::InstrumentTiming{}.rebootMs);
    EXPECT_EQ(daemon.instrument(2).config().uid[0], 0x01);
    EXPECT_EQ(daemon.instrument(1).config().timing.requestLatencyMs, 5u);
    EXPECT_EQ(daemon.instrument(0).config().timing.requestLatencyMs, 0u);
  }
  std::filesystem::remove_all(pattern);

  // A line that cannot be carried out stops the start, naming the line.
  for (const char* line :
       {"@3 plug", "timing nap-ms 5", "fault short open", "latency-ms -1", "quit"}) {
    SCOPED_TRACE(line);
    sim::DaemonOptions bad;
    bad.count = 3;
    bad.controlLines = {line};
    sim::Daemon daemon(clock, bad, nullptr);
    EXPECT_FALSE(daemon.Start(error));
    EXPECT_NE(error.find(line), std::string::npos) << error;
  }
}

}  // namespace
