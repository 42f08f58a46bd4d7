#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/headless/bench.h"
#include "resources/resource_ids.h"
#include "tools/sample_package.h"

namespace test_support {

// The headless bench with the sample package lying beside the program, as it lies beside the
// real one, so the main window loads it when it opens. The folder is the test's own: CTest runs
// the tests of a folder side by side.
class SamplePackageTest : public ::testing::Test {
 public:
  SamplePackageTest() {
    dir = std::filesystem::temp_directory_path() /
          ("veltra-sample-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    const std::vector<std::uint8_t> package = tools::BuildSamplePackage();
    std::ofstream(dir / tools::SAMPLE_PACKAGE_NAME, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
    bench.SetProgramPath((dir / "veltra-updater").string());
  }
  ~SamplePackageTest() override { std::filesystem::remove_all(dir); }

  // The check box of every row of the main window's image list, in list order.
  std::vector<std::string> Checks() {
    std::vector<std::string> states;
    for (int row = 0; row < bench.ListRowCount(resources::IDD_MAIN, resources::IDC_IMAGE_LIST);
         ++row) {
      states.push_back(Ticked(row) ? "checked" : "unchecked");
    }
    return states;
  }
  bool Ticked(int row) {
    return (bench.ListRowState(resources::IDD_MAIN, resources::IDC_IMAGE_LIST, row) &
            platform::LVIS_STATEIMAGEMASK) == platform::LVIS_CHECKED;
  }

  platform::headless::Bench bench;
  std::filesystem::path dir;
};

}  // namespace test_support
