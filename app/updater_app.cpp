/*
 * Runs the main dialog once, modally, with the configured training mode.
 */
#include "app/updater_app.h"

#include "app/main_dialog.h"

namespace app {

bool UpdaterApp::InitInstance() {
  MainDialog dialog(driver_);
  dialog.training = mode_.training;
  (void)dialog.DoModal();
  return false;
}

}  // namespace app
