// Instruments slower and less tidy than the simulator's defaults, yet healthy: the window never
// calls their burn failed. A burn the window could not confirm keeps its tick and says so; one it
// confirmed loses its tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "device/protocol.h"
#include "resources/resource_ids.h"
#include "sim/sim_driver.h"
#include "testing/fixtures/sample_package_test.h"
#include "tools/sample_package.h"

namespace app_test {
namespace {

constexpr sim::Uid kSecondUid{0x99, 0x88, 0x77, 0x00, 0x05, 'O', 'T', 'H', 'E', 'R', '0', '2'};

// What the window must end with for one image.
enum class Expect { Burnt, Unconfirmed, NotReached };

struct SlowCase {
  const char* name;
  std::function<void(sim::InstrumentConfig&)> configure;
  // Armed once the window has identified the instrument, just before the upload.
  std::function<void(sim::Instrument&)> arm;
  bool secondInstrument;
  Expect generalApp;
  Expect inputsCtrl;
};

const SlowCase kSlowCases[] = {
    {"inputs controller unready for 30 ms after its burn",
     [](sim::InstrumentConfig& c) { c.timing.ictrlRestartMs = 30; }, nullptr, false, Expect::Burnt,
     Expect::Burnt},
    {"inputs controller unready for 300 ms after its burn",
     [](sim::InstrumentConfig& c) { c.timing.ictrlRestartMs = 300; }, nullptr, false, Expect::Burnt,
     Expect::Burnt},
    {"versions unreadable once after the restart", nullptr,
     [](sim::Instrument& instrument) {
       // The presence check reads the UID only, so the first versions request is the one after
       // the restart.
       instrument.AddFault(
           {.kind = sim::FaultKind::Refuse,
            .prefix = {device::CMD_READ_VERSIONS.begin(), device::CMD_READ_VERSIONS.end()},
            .remaining = 1});
     },
     false, Expect::Burnt, Expect::Burnt},
    {"a restart of 2.5 s", [](sim::InstrumentConfig& c) { c.timing.rebootMs = 2500; }, nullptr,
     false, Expect::Unconfirmed, Expect::NotReached},
    {"a second instrument attached", nullptr, nullptr, true, Expect::Burnt, Expect::Burnt},
};

class SlowInstrumentTest : public testing::fixtures::SamplePackageTest {};

TEST_F(SlowInstrumentTest, AHealthyButSlowInstrumentIsNeverCalledFailed) {
  for (const SlowCase& c : kSlowCases) {
    SCOPED_TRACE(c.name);
    sim::SimDriver simulated(bench.clock());
    sim::InstrumentConfig config;
    if (c.configure) c.configure(config);
    sim::Instrument& instrument = simulated.Add(config);
    sim::Instrument* second =
        c.secondInstrument ? &simulated.Add({.name = "sim1", .uid = kSecondUid}) : nullptr;
    app::MainDialog dialog(simulated);
    ASSERT_TRUE(bench.Open(dialog));
    ASSERT_TRUE(Ticked(0) && Ticked(1));
    if (c.arm) c.arm(instrument);

    bench.user().Click(resources::IDC_UPLOAD);
    bench.RunScript();
    const std::string& log = dialog.logText;

    // Nothing the window says calls these burns failed.
    EXPECT_EQ(log.find("Fail"), std::string::npos) << log;
    EXPECT_EQ(log.find("reports"), std::string::npos) << log;
    const Expect expected[] = {c.generalApp, c.inputsCtrl};
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(Ticked(row), expected[row] != Expect::Burnt) << "row " << row << "\n" << log;
    }
    if (c.generalApp == Expect::Unconfirmed) {
      EXPECT_NE(log.find("Re-scan shows which version it runs"), std::string::npos) << log;
    }
    // Once it is back, the instrument runs what the window burnt, or says it could not see.
    bench.clock().Sleep(5000);
    EXPECT_EQ(instrument.config().generalAppVersion, tools::SAMPLE_GENERAL_APP_VERSION);
    if (c.inputsCtrl == Expect::Burnt) {
      EXPECT_EQ(instrument.config().inputsCtrlVersion, tools::SAMPLE_INPUTS_CTRL_VERSION);
    }
    EXPECT_FALSE(instrument.ictrlCommandMode());
    if (second != nullptr) {
      EXPECT_EQ(second->config().generalAppVersion, sim::DEFAULT_GENERAL_APP_VERSION);
      EXPECT_EQ(second->config().inputsCtrlVersion, sim::DEFAULT_INPUTS_CTRL_VERSION);
    }
    bench.Destroy(dialog);
    EXPECT_EQ(simulated.openHandles(), 0u);
  }
}

}  // namespace
}  // namespace app_test
