#include <gtest/gtest.h>

#include <string>

#include "firmware/package_reader.h"

namespace {

// The default package lies beside the program: its name replaces the program's own after the
// last separator, and a path without one gets the name straight after it.
TEST(DefaultPackagePath, ReplacesTheProgramNameAfterTheLastSeparator) {
  struct Case {
    const char* name = "";
    const char* program = "";
    const char* package = "";
  };
  const Case cases[] = {
      {.name = "Windows path",
       .program = "C:\\Tools\\Veltra\\updater.exe",
       .package = "C:\\Tools\\Veltra\\UpdateAppImg.bin"},
      {.name = "no separator", .program = "updater.exe", .package = "updater.exeUpdateAppImg.bin"},
      {.name = "empty", .program = "", .package = "UpdateAppImg.bin"},
      {.name = "ends in a separator",
       .program = "C:\\Tools\\",
       .package = "C:\\Tools\\UpdateAppImg.bin"},
#ifndef _WIN32
      {.name = "Linux path",
       .program = "/opt/veltra/veltra-updater",
       .package = "/opt/veltra/UpdateAppImg.bin"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firmware::DefaultPackagePath(c.program), c.package);
  }
}

}  // namespace
