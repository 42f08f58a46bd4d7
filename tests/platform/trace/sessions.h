#pragma once

// The recorded sessions: a technician's sessions with the main window against the simulated
// instrument, each recorded once into data/<name>.jsonl and replayed by the tests. A session is
// its package beside the program, its script of user actions, and what the window must show.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "firmware/package_builder.h"
#include "platform/driver.h"
#include "resources/resource_ids.h"
#include "sim/firmware_image.h"
#include "testing/headless/bench.h"
#include "tools/sample_package.h"

namespace trace_test {

constexpr unsigned kCtrlShift = testing::headless::kCtrl | testing::headless::kShift;
constexpr unsigned VK_T = 0x54, VK_R = 0x52;

enum class Package {
  Sample,                 // both sample images
  SampleNewerGeneralApp,  // the same, with a general application one version newer
  CorruptGeneralApp,      // a small general application whose check does not match
};

struct Session {
  const char* name = "";
  Package package = Package::Sample;
  std::function<void(testing::headless::User&)> script = {};
  // What the window shows at the end.
  std::string logText = "";   // the log the window kept
  std::string logField = "";  // the log field
  std::string consoleResult = "";
  std::size_t consoleReportLines = 0;
};

constexpr const char* kDeviceInfo134 =
    "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. version:1.02";

inline std::string RelayTestLog() {
  std::string log = "Entered in ExICCmd mode\r\n";
  for (int i = 0; i < 10; ++i) log += "Switch relay Ok\r\n";
  return log + "Exit ExICCmd mode\r\n";
}

inline const std::vector<Session>& Sessions() {
  using testing::headless::User;
  static const std::vector<Session> sessions = {
      {.name = "start", .script = [](User& user) { user.Close(); }, .logField = kDeviceInfo134},
      {.name = "burn",
       .script =
           [](User& user) {
             user.Click(resources::IDC_UPLOAD).Click(resources::IDC_RESCAN).Close();
           },
       .logText = "Upload general app. image. Ok.\r\nCheck Image. Ok.\r\nBurn image...\r\n"
                  "general app. image burning succeed.\r\n"
                  "Upload input controller app. image. Ok\r\nBurn image.+++ Ok.",
       .logField = "Device HW version: 0x3\r\nGeneral app. version:1.35\r\n"
                   "Inp. controller app. version:1.03"},
      {.name = "ictrl_console",
       .script =
           [](User& user) {
             user.Key(VK_T, kCtrlShift)
                 .Type(resources::IDC_CMD_TEXT, "0x10, 0x20")
                 .Click(resources::IDC_SEND_CMD)
                 .Click(resources::IDC_INPUT_MONITORING)
                 .Wait(500)
                 .Click(resources::IDC_INPUT_MONITORING)
                 .Close()
                 .Close();
           },
       .logText = "Entered in ICCmd mode\r\nExit ICCmd mode\r\n",
       .logField = "Entered in ICCmd mode\r\nExit ICCmd mode\r\n",
       .consoleResult = "0xAA",
       .consoleReportLines = 14},
      {.name = "relay_test",
       .script =
           [](User& user) {
             user.Key(VK_R, kCtrlShift)
                 .Click(resources::IDC_RELAY_START)
                 .Wait(10 * 300 + 150)
                 .Click(resources::IDC_RELAY_STOP)
                 .Wait(1000)
                 .Close()
                 .Close();
           },
       .logText = RelayTestLog(),
       .logField = RelayTestLog()},
      {.name = "image_check_fails",
       .package = Package::CorruptGeneralApp,
       .script = [](User& user) { user.Click(resources::IDC_UPLOAD).Close(); },
       .logText = "Upload general app. image. Ok.\r\nCheck Image.",
       .logField = "Upload general app. image. Ok.\r\nCheck Image."},
  };
  return sessions;
}

inline const Session& SessionNamed(const std::string& name) {
  for (const Session& s : Sessions()) {
    if (name == s.name) return s;
  }
  ADD_FAILURE() << "no session " << name;
  return Sessions().front();
}

inline std::filesystem::path DataPath(const Session& session) {
  return std::filesystem::path(VELTRA_TRACE_DATA_DIR) / (std::string(session.name) + ".jsonl");
}

inline std::vector<std::uint8_t> PackageBytes(Package package) {
  switch (package) {
    case Package::Sample:
      return tools::BuildSamplePackage();
    case Package::SampleNewerGeneralApp: {
      const std::uint16_t version = tools::SAMPLE_GENERAL_APP_VERSION + 1;
      return firmware::PackageBuilder()
          .Header("mIMF", tools::SAMPLE_REQUIRED_HW_VERSION)
          .Image("GC", version, sim::BuildFirmwareImage(version, tools::SAMPLE_GENERAL_APP_SIZE, 1))
          .Image("IC", tools::SAMPLE_INPUTS_CTRL_VERSION,
                 sim::BuildFirmwareImage(tools::SAMPLE_INPUTS_CTRL_VERSION,
                                         tools::SAMPLE_INPUTS_CTRL_SIZE, 2))
          .bytes;
    }
    case Package::CorruptGeneralApp: {
      // Three pieces; the first byte changed after sealing, so the footer's check fails.
      std::vector<std::uint8_t> image =
          sim::BuildFirmwareImage(tools::SAMPLE_GENERAL_APP_VERSION, 1300, 3);
      image[0] ^= 0xFF;
      return firmware::PackageBuilder()
          .Header("mIMF", tools::SAMPLE_REQUIRED_HW_VERSION)
          .Image("GC", tools::SAMPLE_GENERAL_APP_VERSION, image)
          .bytes;
    }
  }
  return {};
}

// What the window showed at the end of a session.
struct Shown {
  std::string logText = "";
  std::string logField = "";
  std::vector<std::string> boxes = {};
  std::string consoleResult = "";
  std::string consoleReport = "";
};

// The headless bench with the session's package beside the program, in a folder of its own.
class SessionBench {
 public:
  explicit SessionBench(const Session& session) : session_(session) {
    dir_ = std::filesystem::temp_directory_path() /
           ("veltra-trace-test-" + std::to_string(::getpid()) + "-" + session.name);
    std::filesystem::create_directories(dir_);
    const std::vector<std::uint8_t> package = PackageBytes(session.package);
    std::ofstream(dir_ / tools::SAMPLE_PACKAGE_NAME, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
    bench.SetProgramPath((dir_ / "veltra-updater").string());
  }
  ~SessionBench() { std::filesystem::remove_all(dir_); }
  SessionBench(const SessionBench&) = delete;
  SessionBench& operator=(const SessionBench&) = delete;

  // Runs the main window on `driver` through the session's script, until it closes.
  Shown Run(platform::Driver& driver) {
    app::MainDialog dialog(driver);
    if (session_.script) session_.script(bench.user());
    dialog.DoModal();
    Shown shown{.logText = dialog.logText,
                .logField = bench.Text(resources::IDD_MAIN, resources::IDC_LOG),
                .boxes = bench.MessageBoxTexts()};
    if (bench.FindWindow(resources::IDD_ICTRL_CMD) != nullptr) {
      shown.consoleResult = bench.Text(resources::IDD_ICTRL_CMD, resources::IDC_CMD_RESULT);
      shown.consoleReport = bench.Text(resources::IDD_ICTRL_CMD, resources::IDC_REPORT);
    }
    EXPECT_EQ(bench.errors(), std::vector<std::string>{});
    return shown;
  }

  // Checks what the window showed against what the session must show.
  void ExpectShown(const Shown& shown) const {
    EXPECT_EQ(shown.logText, session_.logText);
    EXPECT_EQ(shown.logField, session_.logField);
    EXPECT_EQ(shown.boxes, std::vector<std::string>{});
    EXPECT_EQ(shown.consoleResult, session_.consoleResult);
    // One report line of 22 characters per input event.
    EXPECT_EQ(shown.consoleReport.size(), 22 * session_.consoleReportLines) << shown.consoleReport;
  }

  testing::headless::Bench bench;

 private:
  const Session& session_;
  std::filesystem::path dir_;
};

}  // namespace trace_test
