#include "app/main_dialog.h"

#include "resources/resource_ids.h"

namespace app {

using platform::Route;

namespace {

const platform::MapEntry<MainDialog> kMessageMap[] = {
    {Route::Paint(), &MainDialog::OnPaint},
    {Route::Destroy(), &MainDialog::OnDestroy},
    {Route::Click(resources::IDC_RESCAN), &MainDialog::OnRescan},
    {Route::Click(resources::IDC_RECALIBRATE), &MainDialog::OnRecalibrateIcrc},
    {Route::Click(resources::IDC_BROWSE), &MainDialog::OnBrowseImage},
    {Route::Click(resources::IDC_UPLOAD), &MainDialog::UploadImages},
    {Route::Command(resources::ID_SERVICE_ICTRL), &MainDialog::OnIcCmdMode},
    {Route::CommandRange(resources::ID_SERVICE_ECTRL, resources::ID_SERVICE_RELAY),
     &MainDialog::OnExIcCmdMode},
    {Route::Command(platform::IDOK), &MainDialog::OnOk},
    {Route::Command(platform::IDCANCEL), &MainDialog::OnCancel},
};

}  // namespace

MainDialog::MainDialog(platform::Driver& driver)
    : platform::Dialog(resources::IDD_MAIN), link(driver, platform::Host().clock()) {
  icon = platform::Host().LoadIcon(resources::IDI_MAIN);
}

MainDialog::~MainDialog() = default;

bool MainDialog::OnMessage(const platform::Message& m) {
  return platform::RouteMessage(*this, kMessageMap, m);
}

bool MainDialog::OnInitDialog() {
  platform::Dialog::OnInitDialog();
  // A new window's log field shows its template's text.
  logShown_ = kLogNotShown;
  SetIcon(icon, true);
  SetIcon(icon, false);
  PreparePackage();
  RefreshDevice(1);
  LoadDefaultPackage();
  return true;
}

void CenteredIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight, int& x,
                          int& y) {
  x = (clientWidth - iconWidth + 1) / 2;
  y = (clientHeight - iconHeight + 1) / 2;
}

void MainDialog::OnPaint() {
  if (!IsMinimized() || window() == nullptr) return;  // the platform paints the dialog itself
  int clientWidth = 0;
  int clientHeight = 0;
  int iconWidth = 0;
  int iconHeight = 0;
  window()->ClientSize(clientWidth, clientHeight);
  platform::Host().IconSize(iconWidth, iconHeight);
  int x = 0;
  int y = 0;
  CenteredIconPosition(clientWidth, clientHeight, iconWidth, iconHeight, x, y);
  window()->DrawIcon(x, y, icon);
}

platform::IconHandle MainDialog::OnQueryDragIcon() {
  return icon;
}

void MainDialog::OnDestroy() {
  link.Close();
  for (firmware::ImageSlot& slot : package.slots) slot.Empty();
}

void MainDialog::OnRescan() {
  // A running upload holds the handle; a re-scan would close it under the upload.
  if (uploadRunning_) return;
  RefreshDevice(1);
}

void MainDialog::OnOk() {
  if (uploadRunning_) {
    closePending_ = true;
    return;
  }
  EndDialog(platform::IDOK);
}

void MainDialog::OnCancel() {
  // Closing during an upload would free the images it is sending: the close waits for its end.
  if (uploadRunning_) {
    closePending_ = true;
    return;
  }
  EndDialog(platform::IDCANCEL);
}

void MainDialog::SetLog(std::string_view text) {
  log_.assign(text);
  logShown_ = kLogNotShown;
}
void MainDialog::AppendLog(std::string_view text) {
  log_.append(text);
}
void MainDialog::ShowLog() {
  if (window() == nullptr) {
    logShown_ = kLogNotShown;
    return;
  }
  // When the log only grew since it was shown, the field gets only its new end: a test that
  // logs a line every tick for hours then costs the same to show at every tick.
  if (logShown_ != kLogNotShown && logShown_ <= log_.size()) {
    AppendItemText(resources::IDC_LOG, std::string_view(log_).substr(logShown_));
  } else {
    SetItemText(resources::IDC_LOG, log_);
  }
  logShown_ = log_.size();
}
void MainDialog::ShowInLogField(std::string_view text) {
  SetItemText(resources::IDC_LOG, text);
  logShown_ = kLogNotShown;
}
void MainDialog::Log(std::string_view text) {
  AppendLog(text);
  ShowLog();
}

}  // namespace app
