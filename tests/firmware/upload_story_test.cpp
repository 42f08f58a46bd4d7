// A technician burns the sample package into the simulated instrument, on the headless bench
// and its virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/main_dialog.h"
#include "resources/resource_ids.h"
#include "sim/sim_driver.h"
#include "testing/fixtures/forwarding_driver.h"
#include "testing/fixtures/sample_package_test.h"
#include "testing/headless/bench.h"
#include "tools/sample_package.h"

namespace firmware_test {
namespace {

constexpr const char* kGeneralAppStory =
    "Upload general app. image. Ok.\r\nCheck Image. Ok.\r\nBurn image...\r\n"
    "general app. image burning succeed.\r\n";
// The inputs controller burns for 1.2 s: 24 polls, a "+" after the 1st, 11th and 21st.
constexpr const char* kInputsCtrlStory =
    "Upload input controller app. image. Ok\r\nBurn image.+++ Ok.";

class UploadStoryTest : public testing::fixtures::SamplePackageTest {
 public:
  UploadStoryTest() : driver(bench.clock()) { driver.Add(); }

  sim::SimDriver driver;
};

TEST_F(UploadStoryTest, SamplePackageIsReadyToBurnAtStart) {
  app::MainDialog dialog(driver);
  ASSERT_TRUE(bench.Open(dialog));
  EXPECT_EQ(bench.Text(resources::IDD_MAIN, resources::IDC_IMAGE_PATH),
            (dir / tools::SAMPLE_PACKAGE_NAME).string());
  EXPECT_EQ(bench.ListRowTexts(resources::IDD_MAIN, resources::IDC_IMAGE_LIST, 0),
            (std::vector<std::string>{"General application", "1.35", "68.359"}));
  EXPECT_EQ(bench.ListRowTexts(resources::IDD_MAIN, resources::IDC_IMAGE_LIST, 1),
            (std::vector<std::string>{"Inputs controller", "1.03", "4.551"}));
  EXPECT_EQ(Checks(), (std::vector<std::string>{"checked", "checked"}));
  EXPECT_TRUE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));
  bench.Destroy(dialog);
  EXPECT_TRUE(bench.errors().empty());
}

TEST_F(UploadStoryTest, BothImagesAreBurntAndShownAfterARescan) {
  app::MainDialog dialog(driver);
  bench.user().Click(resources::IDC_UPLOAD).Click(resources::IDC_RESCAN).Close();
  dialog.DoModal();

  EXPECT_EQ(dialog.logText, std::string(kGeneralAppStory) + kInputsCtrlStory);
  EXPECT_TRUE(bench.MessageBoxTexts().empty());
  EXPECT_EQ(Checks(), (std::vector<std::string>{"unchecked", "unchecked"}));

  // The log field tells the story as it happens: after the burn the instrument was found again,
  // running the new general application, and the re-scan shows both new versions.
  const std::vector<std::string> log = bench.WritesTo(resources::IDD_MAIN, resources::IDC_LOG);
  const std::string afterReboot =
      "Device HW version: 0x3\r\nGeneral app. version:1.35\r\nInp. controller app. version:1.02";
  const std::string afterRescan =
      "Device HW version: 0x3\r\nGeneral app. version:1.35\r\nInp. controller app. version:1.03";
  const auto reboot = std::find(log.begin(), log.end(), afterReboot);
  ASSERT_NE(reboot, log.end());
  ASSERT_NE(reboot, log.begin());
  EXPECT_EQ(*(reboot - 1), std::string("Upload general app. image. Ok.\r\nCheck Image. Ok.\r\n"
                                       "Burn image...\r\n"));
  EXPECT_EQ(*(reboot + 1), kGeneralAppStory);
  EXPECT_EQ(log.back(), afterRescan);
  EXPECT_EQ(driver.instrument(0).config().generalAppVersion, tools::SAMPLE_GENERAL_APP_VERSION);
  EXPECT_EQ(driver.instrument(0).config().inputsCtrlVersion, tools::SAMPLE_INPUTS_CTRL_VERSION);
  EXPECT_EQ(driver.openHandles(), 0u);
  EXPECT_TRUE(bench.errors().empty());
}

// The simulated instrument's driver, with a hook on the request that ends the image data: the
// moment the instrument starts its image check.
class ImageCheckHook final : public testing::fixtures::ForwardingDriver {
 public:
  ImageCheckHook(platform::Driver& inner, std::function<void()> action)
      : ForwardingDriver(inner), action_(std::move(action)) {}
  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    const bool ok =
        inner().Control(handle, code, input, inputLength, output, outputCapacity, returned);
    // The last piece of a general-application image asks for one reply byte.
    if (action_ && inputLength > 4 && outputCapacity == 1) {
      std::function<void()> action = std::move(action_);
      action_ = nullptr;
      action();
    }
    return ok;
  }

 private:
  std::function<void()> action_;
};

// What the user clicks while the instrument checks the image must not disturb the upload: a
// second upload, a new package or a re-scan are ignored, and a close waits for the end.
TEST_F(UploadStoryTest, ClicksDuringTheImageCheck) {
  struct Case {
    const char* name;
    int click;  // 0: the close box
    bool closes;
  };
  const Case cases[] = {{"Upload App(s)", resources::IDC_UPLOAD, false},
                        {"...", resources::IDC_BROWSE, false},
                        {"Re-scan", resources::IDC_RESCAN, false},
                        {"close", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.ClearRecord();
    bench.user().clear();
    ImageCheckHook hooked(driver, [&] {
      if (c.click == 0) {
        bench.QueueClose();
      } else {
        bench.QueueClick(c.click);
      }
    });
    app::MainDialog dialog(hooked);
    // After the upload the script closes the window, unless the queued close already did.
    bench.user().Click(resources::IDC_UPLOAD).Close();
    dialog.DoModal();

    EXPECT_EQ(dialog.logText, std::string(kGeneralAppStory) + kInputsCtrlStory);
    EXPECT_TRUE(bench.fileDialogs().empty());
    EXPECT_TRUE(bench.MessageBoxTexts().empty());
    // The close ended the window at the end of the upload, before the script's own close.
    EXPECT_EQ(bench.user().size(), c.closes ? 1u : 0u);
    EXPECT_TRUE(bench.errors().empty());
    bench.user().clear();

    // Put the instrument back as it started, for the next row.
    driver.instrument(0).config().generalAppVersion = sim::DEFAULT_GENERAL_APP_VERSION;
    driver.instrument(0).config().inputsCtrlVersion = sim::DEFAULT_INPUTS_CTRL_VERSION;
  }
}

}  // namespace
}  // namespace firmware_test
