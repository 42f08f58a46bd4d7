/*
 * Drives the main dialog's firmware image list through a headless window bench. Each test builds a
 * package with PackageBuilder and writes it into the fixture's directory. It then loads the
 * package through the dialog, either directly, through the browse handler, or as the default
 * package beside the program. Afterwards it checks the list rows, their check boxes, the upload
 * button and the dialog's package slots. Loading returns nullptr on success or the message text on
 * failure. WindowTest supplies the bench, the dialog, the directory and helpers such as RowCount,
 * RowTexts, Checks and OpenDevice, and table cases call OpenFreshWindow before each run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/package_builder.h"
#include "window_fixture.h"

namespace firmware_test {
namespace {

using firmware::PackageBuilder;

using ImageListTest = WindowTest;

// Each column is read back as its heading plus its width, so one comparison checks both, for
// example "Img. type 200".
TEST_F(ImageListTest, PreparationSetsUpTheColumnsAndStyles) {
  std::vector<std::string> columns;
  for (const testing::headless::ListColumn& c :
       bench.ListColumns(resources::IDD_MAIN, resources::IDC_IMAGE_LIST)) {
    columns.push_back(c.heading + " " + std::to_string(c.width));
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"Img. type 200", "Version 40", "Size [kb] 56"}));
  EXPECT_EQ(
      bench.ListExtendedStyle(resources::IDD_MAIN, resources::IDC_IMAGE_LIST),
      platform::LVS_EX_FULLROWSELECT | platform::LVS_EX_CHECKBOXES | platform::LVS_EX_GRIDLINES);
}

TEST_F(ImageListTest, RowsFollowTheFileOrderWithTheirTexts) {
  // Versions show each byte in decimal, so 0x0A0C reads as "10.12". Sizes show kilobytes with
  // three decimals: 1048576 / 1024 gives "1024.000" and 1536 / 1024 gives "1.500". The IC record
  // comes first in the file, so it takes row 0 and the GC record takes row 1.
  const std::string path = WriteFile("ic_gc.bin", PackageBuilder()
                                                      .Header("mIMF", 3)
                                                      .Image("IC", 0x0A0C, 1048576)
                                                      .Image("GC", 0x0105, 1536)
                                                      .bytes);
  EXPECT_EQ(dialog->LoadImageFile(path.c_str()), nullptr);
  ASSERT_EQ(RowCount(), 2);
  EXPECT_EQ(RowTexts(0), (std::vector<std::string>{"Inputs controller", "10.12", "1024.000"}));
  EXPECT_EQ(RowTexts(1), (std::vector<std::string>{"General application", "1.05", "1.500"}));
  EXPECT_EQ(dialog->package.slots[firmware::SLOT_GENERAL_APP].listRow, 1);
  EXPECT_EQ(dialog->package.slots[firmware::SLOT_INPUTS_CTRL].listRow, 0);
  EXPECT_TRUE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));
}

TEST_F(ImageListTest, UploadButtonFollowsTheLastRead) {
  const std::string good =
      WriteFile("good.bin", PackageBuilder().Header("mIMF", 3).Image("GC", 0x0105, 4).bytes);
  // The record header announces 100 bytes but only three follow, so this record is cut short.
  const std::string cut = WriteFile(
      "cut.bin",
      PackageBuilder().Header("mIMF", 3).RecordHeader("GC", 0x0105, 100).Raw("abc").bytes);
  ASSERT_FALSE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));  // nothing loaded yet
  EXPECT_EQ(dialog->LoadImageFile(good.c_str()), nullptr);
  EXPECT_TRUE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));

  // A cut-short only record keeps its row but leaves nothing to upload.
  EXPECT_STREQ(dialog->LoadImageFile(cut.c_str()), "Filure to read file");
  EXPECT_EQ(RowCount(), 1);
  EXPECT_FALSE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));

  // A file that cannot be opened leaves the package from the previous good load in place: its row,
  // its loaded slot and the enabled button all survive.
  EXPECT_STREQ(dialog->LoadImageFile(good.c_str()), nullptr);
  EXPECT_STREQ(dialog->LoadImageFile((dir / "missing.bin").string().c_str()),
               "Unable to open file");
  EXPECT_EQ(RowCount(), 1);
  EXPECT_TRUE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));
  EXPECT_TRUE(dialog->package.slots[firmware::SLOT_GENERAL_APP].IsLoaded());

  // Another magic right after a good package empties it.
  const std::string other =
      WriteFile("other.bin", PackageBuilder().Header("XIMF", 3).Image("GC", 0x0105, 4).bytes);
  // A different magic clears the whole package, including the required hardware version that the
  // good header had set to 3.
  EXPECT_STREQ(dialog->LoadImageFile(other.c_str()), "Error file format");
  EXPECT_EQ(RowCount(), 0);
  EXPECT_FALSE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));
  EXPECT_EQ(dialog->package.requiredHwVersion, 0u);
}

// Without a device every box stays unchecked. With a device, a box is checked when the image
// version is numerically greater than the device's. The exception is 0xFFFF, the "versions not
// read" case, which checks any image. The comparison covers the whole 16-bit value: 0x0200 beats
// 0x01FF even though its low byte is smaller.
TEST_F(ImageListTest, CheckRefreshRules) {
  struct Case {
    const char* name;
    bool deviceOpen;
    std::uint16_t deviceVersion;  // both slots
    std::uint16_t imageVersion;   // both images
    const char* expected;
  };
  const Case cases[] = {
      {"no device", false, 0x0105, 0x0106, "unchecked"},
      {"versions not read", true, 0xFFFF, 0x0001, "checked"},
      {"older image", true, 0x0105, 0x0104, "unchecked"},
      {"same image", true, 0x0105, 0x0105, "unchecked"},
      {"newer image", true, 0x0105, 0x0106, "checked"},
      {"newer by the high byte", true, 0x01FF, 0x0200, "checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFreshWindow();
    // The same version is given to both slots, so both rows expect the same check state.
    if (c.deviceOpen) OpenDevice(c.deviceVersion, c.deviceVersion);
    const std::string path = WriteFile("pkg.bin", PackageBuilder()
                                                      .Header("mIMF", 3)
                                                      .Image("GC", c.imageVersion, 4)
                                                      .Image("IC", c.imageVersion, 4)
                                                      .bytes);
    ASSERT_EQ(dialog->LoadImageFile(path.c_str()), nullptr);
    EXPECT_EQ(Checks(), (std::vector<std::string>{c.expected, c.expected}));

    // A box the user changed is overwritten by the next refresh, but only with a device.
    ClickBoxes({0, 1});
    // With a device, the refresh recomputes both boxes from the versions and undoes the clicks.
    // Without one it leaves them as clicked, and the clicks turn the unchecked boxes into checked
    // ones.
    dialog->RefreshImageChecks();
    const char* afterRefresh = c.deviceOpen ? c.expected : "checked";
    EXPECT_EQ(Checks(), (std::vector<std::string>{afterRefresh, afterRefresh}));
  }
}

// The bench records the options each file dialog was opened with, so the filter, title, flags and
// owner template can be compared as plain values.
TEST_F(ImageListTest, BrowseUsesTheDialogSettingsAndShowsTheResult) {
  const std::string good =
      WriteFile("good.bin", PackageBuilder().Header("mIMF", 3).Image("GC", 0x0105, 4).bytes);
  bench.user().ChooseFile(good);
  dialog->OnBrowseImage();
  ASSERT_EQ(bench.fileDialogs().size(), 1u);
  const testing::headless::FileDialogRecord& options = bench.fileDialogs().back();
  EXPECT_EQ(options.ownerTemplate, resources::IDD_MAIN);
  EXPECT_EQ(options.defaultExtension, "*.bin");
  EXPECT_EQ(options.fileName, "");
  EXPECT_EQ(options.flags, platform::OFN_HIDEREADONLY);
  EXPECT_EQ(options.filter, "Binary files (*.bin)|*.bin||");
  EXPECT_EQ(options.title, "Open application image file");
  EXPECT_EQ(Text(resources::IDC_IMAGE_PATH), good);
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(RowCount(), 1);

  // A header with no record fails to read. The message box shows the reader's text and the list
  // empties, yet the path box still shows the chosen file.
  const std::string header = WriteFile("header.bin", PackageBuilder().Header("mIMF", 3).bytes);
  bench.user().ChooseFile(header);
  dialog->OnBrowseImage();
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{"Filure to read file"});
  EXPECT_EQ(Text(resources::IDC_IMAGE_PATH), header);
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(ImageListTest, BrowseCancelChangesNothing) {
  const std::string good =
      WriteFile("good.bin", PackageBuilder().Header("mIMF", 3).Image("GC", 0x0105, 4).bytes);
  bench.user().ChooseFile(good);
  dialog->OnBrowseImage();
  // The second dialog is cancelled: the path, the rows and the message list stay as the first
  // browse left them.
  bench.user().CancelFile();
  dialog->OnBrowseImage();
  EXPECT_EQ(bench.fileDialogs().size(), 2u);
  EXPECT_EQ(Text(resources::IDC_IMAGE_PATH), good);
  EXPECT_EQ(RowCount(), 1);
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{});
}

TEST_F(ImageListTest, BrowseToAnUnopenableFileKeepsTheRowsAndRefreshesTheirChecks) {
  // Device versions are 0x0105 in both slots. GC 0x0106 is newer, so its box is checked; IC 0x0104
  // is older, so its box stays unchecked.
  OpenDevice(0x0105, 0x0105);
  const std::string good = WriteFile(
      "good.bin",
      PackageBuilder().Header("mIMF", 3).Image("GC", 0x0106, 4).Image("IC", 0x0104, 4).bytes);
  bench.user().ChooseFile(good);
  dialog->OnBrowseImage();
  ASSERT_EQ(Checks(), (std::vector<std::string>{"checked", "unchecked"}));
  // The clicks turn the boxes around. The failed browse below must then refresh them back to what
  // the versions give.
  ClickBoxes({0, 1});

  const std::string missing = (dir / "missing.bin").string();
  bench.user().ChooseFile(missing);
  dialog->OnBrowseImage();
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{"Unable to open file"});
  EXPECT_EQ(Text(resources::IDC_IMAGE_PATH), missing);
  EXPECT_EQ(RowCount(), 2);
  EXPECT_EQ(Checks(), (std::vector<std::string>{"checked", "unchecked"}));
  // The failed open changed neither the loaded package nor its rows, only the path box and the
  // check states.
  EXPECT_EQ(dialog->package.loadedCount, 2);
}

TEST_F(ImageListTest, DefaultPackageLiesBesideTheProgram) {
  const std::vector<std::uint8_t> package =
      PackageBuilder().Header("mIMF", 3).Image("GC", 0x0105, 4).bytes;
  struct Case {
    const char* name;
    std::string programPath;
    std::string expectedPath;
  };
  // A backslash separates like a slash: the program may report a Windows path.
  const Case cases[] = {
      {"slash", (dir / "veltra-updater").string(), (dir / "UpdateAppImg.bin").string()},
      {"backslash last", (dir / "a\\veltra-updater.exe").string(),
       (dir / "a\\UpdateAppImg.bin").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFreshWindow();
    // The package file is named after the expected path's last component. For the backslash case
    // on POSIX that component is "a\UpdateAppImg.bin", a single file name containing a backslash
    // inside the directory. So the file exists only if the reader split the program path at the
    // backslash.
    WriteFile(std::filesystem::path(c.expectedPath).filename().string(), package);
    bench.SetProgramPath(c.programPath);
    dialog->LoadDefaultPackage();
    EXPECT_EQ(Text(resources::IDC_IMAGE_PATH), c.expectedPath);
    EXPECT_EQ(RowCount(), 1);
  }
}

TEST_F(ImageListTest, BrokenDefaultPackageStaysSilent) {
  // "MIMF" with value 0 is a bad format for the reader. The default load must fail without a
  // message box, without a path and without enabling upload.
  WriteFile("UpdateAppImg.bin", PackageBuilder().Header("MIMF", 0).bytes);
  bench.SetProgramPath((dir / "veltra-updater").string());
  dialog->LoadDefaultPackage();
  EXPECT_EQ(Text(resources::IDC_IMAGE_PATH), "");
  EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{});
  EXPECT_FALSE(bench.Enabled(resources::IDD_MAIN, resources::IDC_UPLOAD));
}

}  // namespace
}  // namespace firmware_test
