#include <memory>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "device/version.h"
#include "firmware/package_reader.h"
#include "firmware/package_signature.h"
#include "firmware/upload.h"
#include "resources/resource_ids.h"

namespace app {

const char TEXT_UNTRUSTED_PACKAGE[] = "Image file is not signed by a trusted key!";

namespace {

struct ListColumn {
  const char* heading;
  int width;  // pixels
};
constexpr ListColumn kImageListColumns[] = {{"Img. type", 200}, {"Version", 40}, {"Size [kb]", 56}};
constexpr int kColumnVersion = 1;
constexpr int kColumnSize = 2;

// Puts the reader's rows into the image list, in file order.
class ImageListRows final : public firmware::RowSink {
 public:
  explicit ImageListRows(MainDialog& dialog) : dialog_(dialog) {}

  int AddRow(int row, int slotIndex, const firmware::ImageSlot& slot) override {
    const int inserted =
        dialog_.ListInsertRow(resources::IDC_IMAGE_LIST, row, firmware::SlotTypeName(slotIndex));
    if (inserted >= 0) {
      dialog_.ListSetItemText(resources::IDC_IMAGE_LIST, inserted, kColumnVersion,
                              device::FormatVersionNumber(slot.version));
      dialog_.ListSetItemText(resources::IDC_IMAGE_LIST, inserted, kColumnSize,
                              firmware::FormatImageSize(slot.size));
    }
    return inserted;
  }

 private:
  MainDialog& dialog_;
};

}  // namespace

void MainDialog::PreparePackage() {
  for (firmware::ImageSlot& slot : package.slots) slot.Empty();
  int column = 0;
  for (const ListColumn& c : kImageListColumns) {
    ListInsertColumn(resources::IDC_IMAGE_LIST, column++, c.heading, c.width);
  }
  ListSetExtendedStyle(resources::IDC_IMAGE_LIST, platform::LVS_EX_FULLROWSELECT |
                                                      platform::LVS_EX_CHECKBOXES |
                                                      platform::LVS_EX_GRIDLINES);
}

void MainDialog::LoadDefaultPackage() {
  const std::string path = firmware::DefaultPackagePath(platform::Host().ProgramPath());
  const char* result = LoadImageFile(path.c_str());
  if (result == nullptr) {
    SetItemText(resources::IDC_IMAGE_PATH, path);
  } else if (result == TEXT_UNTRUSTED_PACKAGE) {
    // A missing or broken default package is not worth a message, since the user can pick one;
    // but a refused one is: nothing else would tell why the package beside the program is not
    // listed.
    MessageBox(result);
  }
}

const char* MainDialog::LoadImageFile(const char* path) {
  const char* result = firmware::RESULT_UNABLE_TO_OPEN;
  // A file that cannot be opened leaves the package and its rows as they were.
  if (std::unique_ptr<firmware::ByteSource> file = firmware::OpenPackageFile(path)) {
    ListDeleteAllRows(resources::IDC_IMAGE_LIST);
    ImageListRows rows(*this);
    firmware::PackageSeal seal;
    result = firmware::ReadPackage(*file, package, rows, &seal);
    acceptedSignature_ = {};
    // Once a site has put a trusted key beside the program, only a package that one of its keys
    // signed is kept; any other is treated as a file that could not be read.
    std::vector<firmware::TrustedKey> keys;
    firmware::AddKeyFolder(firmware::KeyFolderPath(platform::Host().ProgramPath()), keys);
    if (result == nullptr && !keys.empty()) {
      const firmware::TrustCheck check = firmware::CheckTrust(package, seal, keys);
      if (check.trusted) {
        acceptedSignature_ = firmware::Accepted(seal, check);
      } else {
        ForgetPackage();
        result = TEXT_UNTRUSTED_PACKAGE;
      }
    }
  }
  RefreshImageChecks();
  UpdateUploadButton();
  return result;
}

void MainDialog::ForgetPackage() {
  for (firmware::ImageSlot& slot : package.slots) slot.Empty();
  package.loadedCount = 0;
  package.requiredHwVersion = 0;
  package.driverMinorRange = 0;
  acceptedSignature_ = {};
  ListDeleteAllRows(resources::IDC_IMAGE_LIST);
}

void MainDialog::RefreshImageChecks() {
  // Without a device there is nothing to compare with, so the boxes keep their states.
  if (!link.IsOpen()) return;
  const std::uint16_t deviceVersions[firmware::SLOT_COUNT] = {link.identity.generalAppVersion,
                                                              link.identity.inputsCtrlVersion};
  for (int index = 0; index < firmware::SLOT_COUNT; ++index) {
    const firmware::ImageSlot& slot = package.slots[index];
    // A row index of -1 would address every row of the list.
    if (!slot.IsLoaded() || slot.listRow < 0) continue;
    const std::uint16_t deviceVersion = deviceVersions[index];
    ListSetItemState(resources::IDC_IMAGE_LIST, slot.listRow,
                     firmware::WorthBurning(slot.version, deviceVersion) ? platform::LVIS_CHECKED
                                                                         : platform::LVIS_UNCHECKED,
                     platform::LVIS_STATEIMAGEMASK);
  }
}

void MainDialog::UpdateUploadButton() {
  EnableItem(resources::IDC_UPLOAD, package.loadedCount != 0);
}

void MainDialog::OnBrowseImage() {
  // A running upload sends from the package's buffers; a new package would free them.
  if (uploadRunning_) return;
  platform::FileDialogSpec options;
  options.defaultExtension = "*.bin";
  options.fileName = nullptr;
  options.flags = platform::OFN_HIDEREADONLY;
  options.filter = "Binary files (*.bin)|*.bin||";
  options.title = "Open application image file";
  std::string path;
  if (!platform::Host().OpenFileDialog(this, options, path)) return;
  SetItemText(resources::IDC_IMAGE_PATH, path);
  if (const char* result = LoadImageFile(path.c_str())) MessageBox(result);
}

}  // namespace app
