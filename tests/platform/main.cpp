#include <gtest/gtest.h>

#ifdef VELTRA_CONFORMANCE_QT
#include "platform/qt/application.h"
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifdef VELTRA_CONFORMANCE_QT
  // The Qt rows look at real widgets without a display; CTest sets this as well.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::qt::Application application(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
