// The window with trusted keys beside the program and without: which packages it keeps when they
// are chosen or loaded at start, what it says about the others, and that nothing is sent from a
// refused package, nor from an accepted one whose bytes changed in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "firmware/signing_keys.h"
#include "sim/sim_driver.h"
#include "testing/fixtures/sample_package_test.h"
#include "testing/fixtures/signed_packages.h"
#include "tools/sample_package.h"
#include "window_fixture.h"

namespace firmware_test {
namespace {

class SignedPackageWindowTest : public WindowTest {
 public:
  SignedPackageWindowTest()
      : trusted(testing::fixtures::NewKey()), other(testing::fixtures::NewKey()) {}

  // The program lies in the test's folder, with the trusted key in "keys" beside it or without.
  void PlaceProgram(bool withKey) {
    bench.SetProgramPath((dir / "veltra-updater").string());
    std::filesystem::remove_all(dir / "keys");
    if (withKey) {
      testing::fixtures::WriteFile(dir / "keys" / "release.pub",
                                   firmware::PublicKeyPem(trusted.publicKey));
    }
  }

  void ExpectRefused() {
    ASSERT_EQ(bench.messageBoxes().size(), 1u);
    EXPECT_EQ(bench.messageBoxes()[0].text, app::TEXT_UNTRUSTED_PACKAGE);
    EXPECT_EQ(bench.messageBoxes()[0].caption, platform::kApplicationName);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_FALSE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));
    EXPECT_EQ(dialog->package.loadedCount, 0);
    for (const firmware::ImageSlot& slot : dialog->package.slots) EXPECT_FALSE(slot.IsLoaded());
  }

  firmware::PrivateKey trusted;
  firmware::PrivateKey other;
};

TEST_F(SignedPackageWindowTest, AChosenPackageIsKeptOnlyWhenATrustedKeySignedIt) {
  const std::vector<testing::fixtures::SignedPackageCase> cases =
      testing::fixtures::SignedPackageCases(trusted, other);
  for (const bool withKey : {true, false}) {
    for (const testing::fixtures::SignedPackageCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withKey ? ", key trusted" : ", no key trusted"));
      OpenFreshWindow();
      PlaceProgram(withKey);
      const std::string path = WriteFile("pkg.bin", c.bytes);
      bench.user().ChooseFile(path);
      dialog->OnBrowseImage();
      EXPECT_EQ(Text(resources::IDC_IMAGE_PATH), path);
      if (withKey && !c.trusted) {
        ExpectRefused();
      } else {
        // Without a trusted key the signature records change nothing.
        EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{});
        EXPECT_EQ(RowCount(), c.images);
        EXPECT_TRUE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));
      }
      EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{});
    }
  }
}

TEST_F(SignedPackageWindowTest, AnUntrustedDefaultPackageIsNamedInAMessageBox) {
  PlaceProgram(true);
  testing::fixtures::WriteFile(dir / "UpdateAppImg.bin",
                               testing::fixtures::SignedPackageCases(trusted, other)[1].bytes);
  dialog->LoadDefaultPackage();
  ExpectRefused();
  EXPECT_EQ(Text(resources::IDC_IMAGE_PATH), "");
}

// A key file that holds no key still switches the check on: it refuses rather than admits.
TEST_F(SignedPackageWindowTest, ADamagedKeyFileRefusesEveryPackage) {
  PlaceProgram(false);
  testing::fixtures::WriteFile(dir / "keys" / "damaged.pub", std::string("not a key\n"));
  const std::string path =
      WriteFile("pkg.bin", testing::fixtures::SignedPackageCases(trusted, other)[0].bytes);
  EXPECT_STREQ(dialog->LoadImageFile(path.c_str()), app::TEXT_UNTRUSTED_PACKAGE);
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(SignedPackageWindowTest, AnImageChangedInMemoryIsNotSent) {
  PlaceProgram(true);
  const std::string path =
      WriteFile("pkg.bin", testing::fixtures::SignedPackageCases(trusted, other)[0].bytes);
  ASSERT_EQ(dialog->LoadImageFile(path.c_str()), nullptr);
  OpenDevice(0x0100, 0x0100);
  dialog->RefreshImageChecks();
  dialog->package.slots[firmware::SLOT_GENERAL_APP].data[3] ^= 0x01;
  dialog->UploadImages();
  ExpectRefused();
  EXPECT_EQ(driver.CommandLog(), std::vector<std::string>{});
}

// The whole story on the simulated instrument: the sample package, signed by the test key, with
// that key trusted beside the program, burns as it does where no key is trusted.
class SignedSampleStoryTest : public testing::fixtures::SamplePackageTest {
 public:
  SignedSampleStoryTest() : driver(bench.clock()) {
    driver.Add();
    firmware::PrivateKey key;
    std::string text;
    std::string problem;
    EXPECT_TRUE(firmware::ReadKeyFile(VELTRA_SAMPLE_KEY, text, problem) &&
                firmware::ParsePrivateKeyPem(text, key));
    std::vector<std::uint8_t> package = tools::BuildSamplePackage();
    testing::fixtures::AppendSignature(package, key);
    testing::fixtures::WriteFile(dir / tools::SAMPLE_PACKAGE_NAME, package);
    std::filesystem::create_directories(dir / "keys");
    std::filesystem::copy_file(VELTRA_SAMPLE_PUBLIC_KEY, dir / "keys" / "sample.pub");
  }

  sim::SimDriver driver;
};

TEST_F(SignedSampleStoryTest, BothImagesAreBurnt) {
  app::MainDialog dialog(driver);
  bench.user().Click(resources::IDC_UPLOAD).Close();
  dialog.DoModal();
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(Checks(), (std::vector<std::string>{"unchecked", "unchecked"}));
  EXPECT_EQ(driver.instrument(0).config().generalAppVersion, tools::SAMPLE_GENERAL_APP_VERSION);
  EXPECT_EQ(driver.instrument(0).config().inputsCtrlVersion, tools::SAMPLE_INPUTS_CTRL_VERSION);
}

}  // namespace
}  // namespace firmware_test
