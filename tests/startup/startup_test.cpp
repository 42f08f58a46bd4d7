// The start every program shares: how a command line is read, and which instruments a program
// then talks to.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "device/identity.h"
#include "platform/clock.h"
#include "sim/instrument_config.h"
#include "startup/command_line.h"
#include "startup/instrument_source.h"
#include "testing/fake/fake_driver.h"

namespace {

// Each case gives the same options to a fresh CLI::App named prog, which is also argv[0], then
// checks the Reading and, only when the reading says run, the parsed options.
TEST(StartupRead, EveryProgramReadsItsCommandLineTheSameWay) {
  struct Case {
    const char* name = "";
    std::vector<const char*> args;
    bool run = false;
    int exit = 0;
    bool mistake = false;
    std::string says;
    bool simulate = false;
    const char* trace = "";
  };
  const Case cases[] = {
      {.name = "nothing", .run = true},
      {.name = "both options",
       .args = {"--simulate", "--trace", "t.jsonl"},
       .run = true,
       .simulate = true,
       .trace = "t.jsonl"},
      {.name = "a value after =", .args = {"--trace=t.jsonl"}, .run = true, .trace = "t.jsonl"},
      {.name = "options end at --", .args = {"--"}, .run = true},
      {.name = "help", .args = {"--help"}, .says = "--simulate"},
      {.name = "version",
       .args = {"--version"},
       .says = std::string("prog ") + startup::Version() + "\n"},
      {.name = "mistyped",
       .args = {"--simulat"},
       .exit = startup::EXIT_USAGE,
       .mistake = true,
       .says = "prog: The following argument was not expected: --simulat"},
      {.name = "an option after --",
       .args = {"--", "--simulate"},
       .exit = startup::EXIT_USAGE,
       .mistake = true,
       .says = "--simulate"},
      {.name = "no value",
       .args = {"--trace"},
       .exit = startup::EXIT_USAGE,
       .mistake = true,
       .says = "--trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLI::App app{"A program.", "prog"};
    startup::InstrumentOptions options;
    startup::AddInstrumentOptions(app, options);
    std::vector<const char*> argv{"prog"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Read parses argv and reports whether to run, the exit code, whether the line was a mistake,
    // and the text to show.
    const startup::Reading reading = startup::Read(app, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(reading.run, c.run);
    EXPECT_EQ(reading.exit, c.exit);
    EXPECT_EQ(reading.mistake, c.mistake);
    // An empty says is found at position 0 of any text, so cases without one check nothing here.
    EXPECT_NE(reading.text.find(c.says), std::string::npos) << reading.text;
    // Help, version and mistakes do not run, so their options are not compared.
    if (!c.run) continue;
    EXPECT_EQ(options.simulate, c.simulate);
    EXPECT_EQ(options.trace, c.trace);
  }
}

// The attached instruments, or the training instrument in their place, each recorded when a
// trace is asked for by the option or else by VELTRA_TRACE.
TEST(StartupInstrumentSource, ChoosesTheInstrumentsOnceAsTheOptionsAsk) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("veltra-startup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string option = (folder / "option.jsonl").string();
  const std::string variable = (folder / "variable.jsonl").string();
  // Plain pointers in the table: GCC 12 at -O3 takes strings inside a nested aggregate of a
  // constant array for uninitialized (-Wmaybe-uninitialized), a false warning.
  struct Case {
    const char* name = "";
    bool simulate = false;
    const char* trace = "";
    const char* environment = nullptr;
    bool simulated = false;
    const char* recordedTo = "";
  };
  // In the third case both the option and VELTRA_TRACE are set, and the trace goes to the option's
  // file.
  const Case cases[] = {
      {.name = "attached"},
      {.name = "training", .simulate = true, .simulated = true},
      {.name = "recorded by the option",
       .trace = option.c_str(),
       .environment = variable.c_str(),
       .recordedTo = option.c_str()},
      {.name = "training, recorded by the variable",
       .simulate = true,
       .environment = variable.c_str(),
       .simulated = true,
       .recordedTo = variable.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(option);
    // Old trace files are removed so that the existence check after Finish reflects only this
    // case.
    std::filesystem::remove(variable);
    // The variable is set only around Open and removed right after it, so it cannot leak into
    // later cases.
    if (c.environment != nullptr) ::setenv("VELTRA_TRACE", c.environment, 1);
    platform::VirtualClock clock;
    testing::fake::FakeDriver attached;
    startup::InstrumentSource source(attached, clock);
    startup::InstrumentOptions options;
    options.simulate = c.simulate;
    options.trace = c.trace;
    EXPECT_TRUE(source.Open(options, {.program = "prog", .version = startup::Version()}));
    ::unsetenv("VELTRA_TRACE");
    EXPECT_EQ(source.simulatedPath(), c.simulated ? "sim/sim0" : "");
    const bool recorded = *c.recordedTo != '\0';
    EXPECT_EQ(source.training(), c.simulated);
    EXPECT_EQ(source.recording(), recorded);
    // The attached driver is handed out as it is only when there is neither training nor
    // recording; otherwise driver() returns another object.
    EXPECT_EQ(&source.driver() == &attached, !c.simulated && !recorded);
    // The training instrument, recorded or not, is the one found.
    std::string path;
    ASSERT_TRUE(source.driver().BeginEnumeration());
    // The attached fake driver yields no interface, so an interface is found only for the training
    // instrument.
    EXPECT_EQ(source.driver().InterfacePath(0, path) == platform::EnumResult::Found, c.simulated);
    source.driver().EndEnumeration();
    if (c.simulated) {
      // The training instrument says what it is in its driver description.
      device::DeviceLink link(source.driver(), clock);
      ASSERT_TRUE(device::FindDeviceRetrying(link, 1));
      EXPECT_EQ(link.driverDescription, sim::TRAINING_DESCRIPTION);
      link.Close();
    }
    source.Finish();
    // After Finish, a trace file exists only when the case records; the next check confirms it is
    // the expected one.
    EXPECT_EQ(std::filesystem::exists(option) || std::filesystem::exists(variable), recorded);
    if (recorded) {
      EXPECT_TRUE(std::filesystem::exists(c.recordedTo));
    }
  }
  // Removes the per-process folder and any trace left in it.
  std::filesystem::remove_all(folder);
}

}  // namespace
