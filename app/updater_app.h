#pragma once

#include "platform/driver.h"

namespace app {

// How the program runs the window.
struct WindowMode {
  // Training mode: the driver serves a simulated instrument, and the window says so.
  bool training = false;
};

// The application object: runs the main window modally and ends the program when it closes.
class UpdaterApp {
 public:
  explicit UpdaterApp(platform::Driver& driver, WindowMode mode = {})
      : driver_(driver), mode_(mode) {}
  // Runs the main window; always false, so the platform runs no message loop of its own.
  bool InitInstance();

 private:
  platform::Driver& driver_;
  WindowMode mode_;
};

}  // namespace app
