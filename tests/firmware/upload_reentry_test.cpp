// Whatever the user does while an upload runs, at whichever of its requests, the upload goes on
// exactly as if nothing had happened: the same requests in the same order, the same log, both
// images burnt. Also inside the image data of an instrument slow enough that the window lets
// input through between the pieces. On the headless bench against the simulated instrument, on
// the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "firmware/package_builder.h"
#include "resources/resource_ids.h"
#include "sim/firmware_image.h"
#include "sim/sim_driver.h"
#include "testing/fixtures/forwarding_driver.h"
#include "testing/fixtures/sample_package_test.h"
#include "testing/headless/bench.h"
#include "tools/sample_package.h"

namespace firmware_test {
namespace {

using testing::headless::kCtrl;
using testing::headless::kShift;

constexpr unsigned kCtrlShift = kCtrl | kShift;

// One request to the instrument, and whether an upload ran when it was sent.
struct Request {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::uint32_t capacity = 0;
  bool duringUpload = false;

  bool operator==(const Request&) const = default;
};

// A request as a failure shows it: its code, its first bytes and its reply room.
std::string Describe(const Request& request) {
  char part[24];
  std::snprintf(part, sizeof part, "code %08X:", static_cast<unsigned>(request.code));
  std::string text = part;
  for (std::size_t i = 0; i < request.input.size() && i < 8; ++i) {
    std::snprintf(part, sizeof part, " %02X", static_cast<unsigned>(request.input[i]));
    text += part;
  }
  if (request.input.size() > 8) text += " ... (" + std::to_string(request.input.size()) + ")";
  return text + ", room " + std::to_string(request.capacity);
}

// The simulated instrument's driver, writing down every request; at each of the upload's requests
// it runs `atUploadRequest`, and right after its request number `actAt` (counted from 1) the
// user's action.
class ActionAtRequest final : public testing::fixtures::ForwardingDriver {
 public:
  explicit ActionAtRequest(platform::Driver& inner) : ForwardingDriver(inner) {}

  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    const bool ok =
        inner().Control(handle, code, input, inputLength, output, outputCapacity, returned);
    const bool duringUpload = dialog != nullptr && dialog->UploadRunning();
    requests.push_back({.code = code,
                        .input = std::vector<std::uint8_t>(input, input + inputLength),
                        .capacity = outputCapacity,
                        .duringUpload = duringUpload});
    if (!duringUpload) return ok;
    ++uploadRequests_;
    if (atUploadRequest) atUploadRequest();
    if (uploadRequests_ == actAt && action) action();
    return ok;
  }

  // The number of the upload's request being sent, counted from 1.
  [[nodiscard]] std::size_t uploadRequests() const { return uploadRequests_; }

  const app::MainDialog* dialog = nullptr;
  std::function<void()> atUploadRequest;
  std::size_t actAt = 0;
  std::function<void()> action;
  std::vector<Request> requests;

 private:
  std::size_t uploadRequests_ = 0;
};

// What the window had shown by the upload's last request, after which the upload lets no input
// through.
struct Shown {
  std::size_t dialogs = 0;  // the main window included
  std::size_t messageBoxes = 0;
  std::size_t fileDialogs = 0;
  bool mainEnded = false;
};

// What one upload left behind.
struct Outcome {
  std::vector<Request> requests;
  Shown shown;
  std::vector<std::string> logWrites;
  std::string logText;
  // The script's actions left over: its closing Close stays when the window ended by itself.
  std::size_t scriptLeft = 0;
  // The first of the upload's requests sent with a close already handled and held, or 0.
  std::size_t closeHeldAt = 0;
};

// The first of the upload's requests, [start, end) of the log, where `run` differs from `clean`,
// or "".
std::string FirstDifference(const std::vector<Request>& run, const std::vector<Request>& clean,
                            std::size_t start, std::size_t end) {
  for (std::size_t i = 0; i < end; ++i) {
    const std::string where = i < start ? "request " + std::to_string(i + 1) + " before the upload"
                                        : "the upload's request " + std::to_string(i - start + 1);
    if (i >= run.size()) return where + " never sent";
    if (!(run[i] == clean[i])) {
      return where + ": " + Describe(run[i]) + " instead of " + Describe(clean[i]);
    }
  }
  return "";
}

// Whether the log field showed `clean`'s texts first, in the same order.
bool StartsWith(const std::vector<std::string>& writes, const std::vector<std::string>& clean) {
  return writes.size() >= clean.size() && std::equal(clean.begin(), clean.end(), writes.begin());
}

// Each action arrives as the user's input right after a request and is handled where the
// upload next lets input through, or by the window's own loop once the upload has no drain
// left. Keys get no dialog handling in a drain, so Esc, Enter and the service keys do nothing
// there. A service key's console or exchange mode starts from the command the key posts, and a
// drain hands out posted commands too, so those are also posted directly.
struct Case {
  const char* name = "";
  int click = 0;
  unsigned key = 0;
  unsigned modifiers = 0;
  int posted = 0;
  bool close = false;
};
const Case kCases[] = {
    {.name = "Upload App(s)", .click = resources::IDC_UPLOAD},
    {.name = "...", .click = resources::IDC_BROWSE},
    {.name = "Re-scan", .click = resources::IDC_RESCAN},
    {.name = "Recalibrate ICRC", .click = resources::IDC_RECALIBRATE},
    {.name = "Ctrl+Shift+T", .key = 'T', .modifiers = kCtrlShift},
    {.name = "Ctrl+Shift+E", .key = 'E', .modifiers = kCtrlShift},
    {.name = "Ctrl+Shift+R", .key = 'R', .modifiers = kCtrlShift},
    {.name = "Ctrl+Shift+P", .key = 'P', .modifiers = kCtrlShift},
    {.name = "Ctrl+Shift+C", .key = 'C', .modifiers = kCtrlShift},
    {.name = "Ctrl+Shift+U", .key = 'U', .modifiers = kCtrlShift},
    {.name = "inputs controller console", .posted = resources::ID_SERVICE_ICTRL},
    {.name = "external controller console", .posted = resources::ID_SERVICE_ECTRL},
    {.name = "relay test", .posted = resources::ID_SERVICE_RELAY},
    {.name = "Esc", .key = platform::VK_ESCAPE},
    {.name = "Enter", .key = platform::VK_RETURN},
    {.name = "close box", .close = true},
};

constexpr const char* kCleanLog =
    "Upload general app. image. Ok.\r\nCheck Image. Ok.\r\nBurn image...\r\n"
    "general app. image burning succeed.\r\n"
    "Upload input controller app. image. Ok\r\nBurn image.+++ Ok.";

bool IsPiece(const Request& request) {
  return request.input.size() > 8;
}

class UploadReentryTest : public testing::fixtures::SamplePackageTest {
 public:
  // A new instrument and window; the user clicks Upload App(s), then closes the window.
  // `queue` runs at the upload's request number `actAt`.
  Outcome Upload(std::size_t actAt, const std::function<void(app::MainDialog&)>& queue) {
    bench.ClearRecord();
    bench.user().clear();
    sim::SimDriver instrument(bench.clock());
    sim::InstrumentConfig config;
    config.timing.requestLatencyMs = latencyMs;
    instrument.Add(config);
    ActionAtRequest driver(instrument);
    app::MainDialog dialog(driver);
    driver.dialog = &dialog;
    Shown shown;
    std::size_t closeHeldAt = 0;
    driver.atUploadRequest = [&] {
      shown = {.dialogs = bench.opened().size(),
               .messageBoxes = bench.messageBoxes().size(),
               .fileDialogs = bench.fileDialogs().size(),
               .mainEnded = bench.FindWindow(resources::IDD_MAIN)->ended()};
      if (closeHeldAt == 0 && dialog.ClosePending()) closeHeldAt = driver.uploadRequests();
    };
    driver.actAt = actAt;
    driver.action = [&] { queue(dialog); };
    bench.user().Click(resources::IDC_UPLOAD).Close();
    dialog.DoModal();

    EXPECT_EQ(instrument.instrument(0).config().generalAppVersion,
              tools::SAMPLE_GENERAL_APP_VERSION);
    EXPECT_EQ(instrument.instrument(0).config().inputsCtrlVersion,
              tools::SAMPLE_INPUTS_CTRL_VERSION);
    EXPECT_EQ(Checks(), (std::vector<std::string>{"unchecked", "unchecked"}));
    EXPECT_EQ(instrument.openHandles(), 0u);
    EXPECT_EQ(bench.errors(), std::vector<std::string>{});
    return {.requests = std::move(driver.requests),
            .shown = shown,
            .logWrites = bench.WritesTo(resources::IDD_MAIN, resources::IDC_LOG),
            .logText = dialog.logText,
            .scriptLeft = bench.user().size(),
            .closeHeldAt = closeHeldAt};
  }

  // Puts a package with the sample general application and an inputs controller image of
  // `inputsCtrlSize` bytes beside the program, in place of the sample package.
  void UsePackage(std::uint32_t inputsCtrlSize) {
    firmware::PackageBuilder package;
    package.Header("mIMF", tools::SAMPLE_REQUIRED_HW_VERSION)
        .Image("GC", tools::SAMPLE_GENERAL_APP_VERSION,
               sim::BuildFirmwareImage(tools::SAMPLE_GENERAL_APP_VERSION,
                                       tools::SAMPLE_GENERAL_APP_SIZE, 1))
        .Image("IC", tools::SAMPLE_INPUTS_CTRL_VERSION,
               sim::BuildFirmwareImage(tools::SAMPLE_INPUTS_CTRL_VERSION, inputsCtrlSize, 2));
    std::ofstream(dir / tools::SAMPLE_PACKAGE_NAME, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.bytes.data()),
               static_cast<std::streamsize>(package.bytes.size()));
  }

  // The undisturbed upload, and where its own requests lie among all it sent: [start, end).
  struct Clean {
    Outcome outcome;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  Clean RunClean() {
    Clean clean{.outcome = Upload(0, [](app::MainDialog&) {})};
    EXPECT_EQ(clean.outcome.logText, kCleanLog);
    // The upload's requests, from its presence check to the inputs controller's last leave.
    const std::vector<Request>& requests = clean.outcome.requests;
    const auto first = std::find_if(requests.begin(), requests.end(),
                                    [](const Request& r) { return r.duringUpload; });
    const auto last = std::find_if(requests.rbegin(), requests.rend(),
                                   [](const Request& r) { return r.duringUpload; });
    EXPECT_NE(first, requests.end());
    clean.start = static_cast<std::size_t>(first - requests.begin());
    clean.end = static_cast<std::size_t>(requests.rend() - last);
    return clean;
  }

  // The upload's request numbers (from 1) to act at: every request outside the images' pieces
  // when `shortPhases`, and of the pieces the first, the last and every `pieceStride`th.
  static std::vector<std::size_t> Positions(const Clean& clean, bool shortPhases,
                                            std::size_t pieceStride) {
    const std::vector<Request>& requests = clean.outcome.requests;
    std::vector<std::size_t> positions;
    std::size_t pieceInRun = 0;
    for (std::size_t i = clean.start; i < clean.end; ++i) {
      const bool piece = IsPiece(requests[i]);
      const bool lastPiece = piece && (i + 1 == clean.end || !IsPiece(requests[i + 1]));
      pieceInRun = piece ? pieceInRun + 1 : 0;
      if (piece ? pieceInRun == 1 || lastPiece || pieceInRun % pieceStride == 0 : shortPhases) {
        positions.push_back(i - clean.start + 1);
      }
    }
    return positions;
  }

  // Runs every action of the table at every position; `closeHeldWithin`, when not 0, is how
  // many of the upload's requests a queued close may take to be handled (and held).
  void ActAtEveryPosition(const Clean& clean, const std::vector<std::size_t>& positions,
                          std::size_t closeHeldWithin) {
    const auto failures = [] {
      return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      const int failuresBefore = failures();
      for (const std::size_t position : positions) {
        SCOPED_TRACE("at the upload's request " + std::to_string(position) + " of " +
                     std::to_string(clean.end - clean.start));
        const Outcome run = Upload(position, [&](app::MainDialog& dialog) {
          if (c.click != 0) {
            bench.QueueClick(c.click);
          } else if (c.key != 0) {
            bench.QueueKey(c.key, c.modifiers);
          } else if (c.posted != 0) {
            dialog.PostCommand(c.posted);
          } else {
            bench.QueueClose();
          }
        });
        EXPECT_EQ(FirstDifference(run.requests, clean.outcome.requests, clean.start, clean.end),
                  "");
        EXPECT_TRUE(StartsWith(run.logWrites, clean.outcome.logWrites));
        // Nothing opened over the window while the upload ran, and the window did not end then.
        EXPECT_EQ(run.shown.dialogs, 1u);
        EXPECT_EQ(run.shown.messageBoxes, 0u);
        EXPECT_EQ(run.shown.fileDialogs, 0u);
        EXPECT_FALSE(run.shown.mainEnded);
        // A close is held until the upload is over, and then ends the window: the script's own
        // close is never needed.
        if (c.close) {
          EXPECT_EQ(run.scriptLeft, 1u);
          if (closeHeldWithin != 0) {
            EXPECT_NE(run.closeHeldAt, 0u);
            EXPECT_LE(run.closeHeldAt, position + closeHeldWithin);
          }
        }
        // One position that fails tells enough about its action.
        if (failures() != failuresBefore) break;
      }
    }
  }

  std::uint32_t latencyMs = 0;
};

// Every position of the short phases (presence check and start, image check, restart and
// identification, the inputs controller's mode, burning polls and version read-back). At this
// speed the image's pieces let no input through, so input that arrives during them waits for the
// same next drain wherever it arrived: of the pieces only the first, the last and every 16th are
// taken, about a third of all positions.
TEST_F(UploadReentryTest, NothingTheUserDoesDisturbsAnUpload) {
  const Clean clean = RunClean();
  ASSERT_FALSE(HasFailure());
  ActAtEveryPosition(clean, Positions(clean, true, 16), 0);
}

// An instrument that takes 5 ms per request, and an inputs controller image of 40 pieces: the
// window lets input through every 20 pieces of both images. Input arrives at pieces spread over
// both images (every 7th, so at every distance from the next drain), is handled at the next
// drain, and changes nothing the instrument hears.
TEST_F(UploadReentryTest, NothingTheUserDoesDuringTheImageDataDisturbsAnUpload) {
  constexpr std::uint32_t kLatencyMs = 5;
  constexpr std::size_t kPiecesPerDrain = 100 / kLatencyMs;
  latencyMs = kLatencyMs;
  UsePackage(40 * 512 - 100);
  const Clean clean = RunClean();
  ASSERT_FALSE(HasFailure());
  // A close is handled by the drain after the next 20 pieces at the latest, or by the one right
  // after an image's last piece.
  ActAtEveryPosition(clean, Positions(clean, false, 7), kPiecesPerDrain + 1);
}

}  // namespace
}  // namespace firmware_test
