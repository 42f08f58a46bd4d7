// veltra against instruments slower and less tidy than the simulator's defaults, yet healthy,
// on the virtual clock: a burn is burnt or unconfirmed, never failed, and the exit code says
// which. Also an instrument that an earlier, killed run left burning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "device/device_link.h"
#include "device/identity.h"
#include "device/protocol.h"
#include "platform/clock.h"
#include "sim/sim_driver.h"
#include "testing/fixtures/forwarding_driver.h"
#include "tools/sample_package.h"

namespace {

namespace fs = std::filesystem;

// The uid of the extra instrument in the two-instrument case, added beside the default instrument
// under the name sim1.
constexpr sim::Uid kSecondUid{0x99, 0x88, 0x77, 0x00, 0x05, 'O', 'T', 'H', 'E', 'R', '0', '2'};

// Carries out `arm` when the general application's start command goes out: the listing and
// the identity reads before the burn are over by then.
class ArmingDriver final : public testing::fixtures::ForwardingDriver {
 public:
  // Keeps the wrapped driver for forwarding and the action to run; an empty action makes this a
  // plain pass-through.
  ArmingDriver(platform::Driver& inner, std::function<void()> arm)
      : ForwardingDriver(inner), arm_(std::move(arm)) {}
  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    // Matches only a device command whose four input bytes start with the general application's
    // upload start, so the listing and identity traffic before it never triggers the action.
    if (arm_ && code == device::IOCTL_DEVICE_COMMAND && inputLength == 4 &&
        input[0] == device::CMD_APP_UPLOAD_START) {
      arm_();
      // Clearing the action makes it fire at most once per run, even if the start command is sent
      // again.
      arm_ = nullptr;
    }
    // The action has already run when the start command reaches the instrument, so a fault it adds
    // can only hit commands after the start; every call, matching or not, is forwarded unchanged.
    return inner().Control(handle, code, input, inputLength, output, outputCapacity, returned);
  }

 private:
  std::function<void()> arm_;
};

// What one command-line run leaves behind: its exit code, -1 until the run returns, and the text
// it wrote to its output and error streams.
struct BurnRun {
  int exit = -1;
  std::string out;
  std::string err;
};

// Reads back what a run wrote to a stream opened on memory.
std::string Drain(std::FILE* file, char* data, std::size_t size) {
  std::fflush(file);
  return std::string(data, size);
}

class SlowInstrumentCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart the folders of concurrent test processes and of
    // different tests.
    folder_ = fs::temp_directory_path() /
              ("veltra-slow-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    // The burn record of the test's own burns lies in its folder.
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    // The sample package is written into the same folder that Burn passes as the program's
    // location.
    const std::vector<std::uint8_t> package = tools::BuildSamplePackage();
    std::ofstream(folder_ / tools::SAMPLE_PACKAGE_NAME, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
  }
  // Removes the package and any burn record the test's runs wrote.
  void TearDown() override { fs::remove_all(folder_); }

  // Runs "veltra burn" with the given arguments on the given driver and the fixture's virtual
  // clock, capturing both streams in memory; the result holds its own copies of the text, so
  // nothing points into the freed buffers.
  BurnRun Burn(platform::Driver& driver, std::vector<std::string> args) {
    char* outData = nullptr;
    std::size_t outSize = 0;
    char* errData = nullptr;
    std::size_t errSize = 0;
    std::FILE* out = open_memstream(&outData, &outSize);
    std::FILE* err = open_memstream(&errData, &errSize);
    cli::Environment environment{.driver = &driver,
                                 .clock = &clock,
                                 .out = out,
                                 .err = err,
                                 .programPath = (folder_ / "veltra").string()};
    args.insert(args.begin(), {"veltra", "burn"});
    std::vector<const char*> argv;
    // The pointers point into args, which lives on unchanged until cli::Run returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    BurnRun run;
    run.exit = cli::Run(static_cast<int>(argv.size()), argv.data(), environment);
    run.out = Drain(out, outData, outSize);
    run.err = Drain(err, errData, errSize);
    // open_memstream buffers are the caller's to free, and only after their streams are closed.
    std::fclose(out);
    std::fclose(err);
    std::free(outData);
    std::free(errData);
    return run;
  }

  // Shared by every run of a test, so virtual time keeps advancing across the cases of a table.
  platform::VirtualClock clock;

 private:
  fs::path folder_;
};

TEST_F(SlowInstrumentCliTest, AHealthyButSlowInstrumentIsNeverCalledFailed) {
  // configure edits the instrument's settings before it is added; arm runs when the general
  // application's upload starts; inputsBurnt says whether the inputs controller must end at the
  // sample version.
  struct Case {
    const char* name;
    std::function<void(sim::InstrumentConfig&)> configure;
    std::function<void(sim::Instrument&)> arm;
    bool secondInstrument;
    std::vector<std::string> args;
    int exit;
    bool inputsBurnt;
  };
  // Refuses only the first command beginning with the read-versions bytes; armed at the upload
  // start, it spares the reads made before the burn.
  const auto versionsRefusedOnce = [](sim::Instrument& instrument) {
    instrument.AddFault(
        {.kind = sim::FaultKind::Refuse,
         .prefix = {device::CMD_READ_VERSIONS.begin(), device::CMD_READ_VERSIONS.end()},
         .remaining = 1});
  };
  // Only the 2.5 s restart without a longer --restart-wait expects EXIT_UNCONFIRMED, with the
  // inputs controller left unburnt; the same restart with --restart-wait 5 burns everything.
  const Case cases[] = {
      {"inputs controller unready for 30 ms after its burn",
       [](sim::InstrumentConfig& c) { c.timing.ictrlRestartMs = 30; },
       nullptr,
       false,
       {},
       cli::EXIT_OK,
       true},
      {"inputs controller unready for 300 ms after its burn",
       [](sim::InstrumentConfig& c) { c.timing.ictrlRestartMs = 300; },
       nullptr,
       false,
       {},
       cli::EXIT_OK,
       true},
      {"versions unreadable once after the restart",
       nullptr,
       versionsRefusedOnce,
       false,
       {},
       cli::EXIT_OK,
       true},
      {"a restart of 2.5 s",
       [](sim::InstrumentConfig& c) { c.timing.rebootMs = 2500; },
       nullptr,
       false,
       {},
       cli::EXIT_UNCONFIRMED,
       false},
      {"a restart of 2.5 s with --restart-wait 5",
       [](sim::InstrumentConfig& c) { c.timing.rebootMs = 2500; },
       nullptr,
       false,
       {"--restart-wait", "5"},
       cli::EXIT_OK,
       true},
      {"a second instrument attached",
       nullptr,
       nullptr,
       true,
       {"--device", "0"},
       cli::EXIT_OK,
       true},
  };
  // Each case gets a fresh simulator and instrument, but the clock and the folder with its burn
  // record carry over from earlier cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDriver driver(clock);
    sim::InstrumentConfig config;
    if (c.configure) c.configure(config);
    sim::Instrument& instrument = driver.Add(config);
    if (c.secondInstrument) driver.Add({.name = "sim1", .uid = kSecondUid});
    std::vector<std::string> args = c.args;
    // JSON output carries the outcome field that the check below searches for "failed".
    args.push_back("--json");
    // The lambda captures c and instrument by reference; both outlive the run made below.
    ArmingDriver armed(driver, [&] {
      if (c.arm) c.arm(instrument);
    });
    const BurnRun run = Burn(armed, args);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    EXPECT_EQ(run.out.find("\"outcome\":\"failed\""), std::string::npos) << run.out;
    // Five virtual seconds let a restart still under way finish, so the checks below see the
    // instrument's settled state.
    clock.Sleep(5000);
    // The general application must be at the sample version in every case, the unconfirmed one
    // included.
    EXPECT_EQ(instrument.config().generalAppVersion, tools::SAMPLE_GENERAL_APP_VERSION);
    EXPECT_EQ(instrument.config().inputsCtrlVersion == tools::SAMPLE_INPUTS_CTRL_VERSION,
              c.inputsBurnt);
    EXPECT_FALSE(instrument.ictrlCommandMode());
    // No run may leave a device handle open.
    EXPECT_EQ(driver.openHandles(), 0u);
  }
}

// A run killed during the inputs controller's burn leaves the instrument burning: the next run
// is refused the command mode, says why it waits, and burns once the instrument is free.
TEST_F(SlowInstrumentCliTest, AnInstrumentLeftBurningByAKilledRunIsWaitedFor) {
  sim::SimDriver driver(clock);
  sim::InstrumentConfig config;
  // Three seconds of burning keep the instrument busy after the first link is closed, so the run
  // below finds it still burning.
  config.timing.ictrlBurnMs = 3000;
  sim::Instrument& instrument = driver.Add(config);
  {
    // The killed run: the mode entered, the image sent, and the link gone mid-burn.
    device::DeviceLink link(driver, clock);
    ASSERT_TRUE(link.FindDevice());
    // The leave is sent without looking at its answer, and 20 virtual ms pass before the enter,
    // which must be accepted.
    link.SendIgnoringAnswer(device::CMD_ICTRL_LEAVE);
    clock.Sleep(20);
    ASSERT_TRUE(link.RequestAccepted(device::CMD_ICTRL_ENTER));
    const std::array<std::uint8_t, 4> start{device::GROUP_ICTRL, device::CMD_ICTRL_UPLOAD_START,
                                            0x10, 0x00};
    ASSERT_TRUE(link.RequestAccepted(start));
    const std::vector<std::uint8_t> image(16, 0x5A);
    std::uint8_t reply = 0;
    std::uint32_t returned = 0;
    ASSERT_TRUE(link.WriteChunked(image, &reply, 1, returned));
    // The busy reply to the last chunk shows the burn has started; closing now leaves it running.
    ASSERT_EQ(reply, device::REPLY_BUSY);
    link.Close();
  }
  // No arming wrapper here: the driver is used as it is, and only the inputs controller is burnt.
  const BurnRun run = Burn(driver, {"--only", "inputs"});
  EXPECT_EQ(run.exit, cli::EXIT_OK) << run.out << run.err;
  // The wait message may go to either stream, so both are searched.
  EXPECT_NE((run.out + run.err).find("still busy"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(instrument.config().inputsCtrlVersion, tools::SAMPLE_INPUTS_CTRL_VERSION);
  EXPECT_FALSE(instrument.ictrlCommandMode());
}

}  // namespace
