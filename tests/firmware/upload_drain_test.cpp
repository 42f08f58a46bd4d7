// Where an upload lets waiting input through, and where it does not: after the image data of the
// general application, at its end, after each burning poll of the inputs controller, and nowhere
// at the end of the inputs controller's procedure. Also when each poll is sent.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "firmware/package_builder.h"
#include "firmware/upload.h"
#include "tests/device/link_fixture.h"
#include "window_fixture.h"

namespace {

using testing::fake::Bytes;
using testing::fake::Reply;

std::vector<std::uint8_t> ImageBytes(std::uint32_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> image(size);
  for (std::uint32_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 5 + seed);
  return image;
}

firmware::ImageSlot SlotOf(const std::vector<std::uint8_t>& image, std::uint16_t version) {
  firmware::ImageSlot slot;
  slot.version = version;
  slot.size = static_cast<std::uint32_t>(image.size());
  slot.data = std::make_unique<std::uint8_t[]>(image.size());
  std::copy(image.begin(), image.end(), slot.data.get());
  return slot;
}

// A sink that writes down what the procedure did, each entry after the number of command
// requests sent so far: "3 log: text", "3 pump", "5 find 20".
class TimelineSink final : public firmware::UploadSink {
 public:
  TimelineSink(testing::fake::FakeDriver& driver, device::DeviceLink& link,
               std::uint16_t versionAfterRestart)
      : driver_(driver), link_(link), versionAfterRestart_(versionAfterRestart) {}

  void Log(std::string_view text) override { Note("log: " + std::string(text)); }
  void Pump() override { Note("pump"); }
  // The same instrument answers after its restart, with the new version.
  device::Search FindAgain(const device::Uid& uid, std::int32_t attempts,
                           device::Uid& other) override {
    static_cast<void>(uid);
    static_cast<void>(other);
    Note("find " + std::to_string(attempts));
    link_.deviceHandle = driver_.Open("dev0");
    link_.identity.generalAppVersion = versionAfterRestart_;
    return device::Search::Found;
  }

  std::vector<std::string> timeline;

 private:
  void Note(const std::string& what) {
    timeline.push_back(std::to_string(driver_.Commands().size()) + " " + what);
  }

  testing::fake::FakeDriver& driver_;
  device::DeviceLink& link_;
  std::uint16_t versionAfterRestart_;
};

class DrainTest : public device_test::LinkTest {
 protected:
  // The time of each status poll after the request before it.
  std::vector<std::uint64_t> PollPauses() const {
    std::vector<std::uint64_t> pauses;
    const std::vector<testing::fake::Request> commands = driver.Commands();
    for (std::size_t i = 1; i < commands.size(); ++i) {
      if (commands[i].InputHex() == "03 04") {
        pauses.push_back(commands[i].atMs - commands[i - 1].atMs);
      }
    }
    return pauses;
  }
};

TEST_F(DrainTest, GeneralApplicationDrainsAfterTheImageDataAndAtItsEnd) {
  const std::vector<std::uint8_t> image = ImageBytes(600, 1);  // two pieces
  OpenDevice();
  driver.Expect("09 58 02 00").Answer("AA");
  driver.Expect(std::span<const std::uint8_t>(image.data(), 512)).Answer("");
  driver.Expect(std::span<const std::uint8_t>(image.data() + 512, 88)).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("AA");
  const firmware::ImageSlot slot = SlotOf(image, 0x0123);
  TimelineSink sink(driver, link, 0x0123);

  EXPECT_EQ(firmware::UploadGeneralApp(link, slot, sink).verdict, firmware::Verdict::Burnt);

  EXPECT_EQ(sink.timeline, (std::vector<std::string>{
                               "1 log: Upload general app. image.",
                               "3 log:  Ok.\r\nCheck Image.",
                               "3 pump",
                               "5 log:  Ok.\r\nBurn image...\r\n",
                               "5 find 20",
                               "5 log: general app. image burning succeed.\r\n",
                               "5 pump",
                           }));
  EXPECT_EQ(PollPauses(), (std::vector<std::uint64_t>{50, 50}));
}

TEST_F(DrainTest, InputsControllerDrainsAfterItsImageAndEachBurningPollAndNotAtItsEnd) {
  const std::vector<std::uint8_t> image = ImageBytes(100, 2);
  OpenDevice();
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  driver.Expect(device::CMD_ICTRL_ENTER).Answer("AA");
  driver.Expect("07 04 64 00").Answer("AA");
  driver.Expect(image).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("AA");
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  // The version read back: leave, enter, the read, its poll, leave.
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  driver.Expect(device::CMD_ICTRL_ENTER).Answer("AA");
  driver.Expect(device::CMD_ICTRL_READ_VERSION).Answer("A0");
  driver.Expect(device::CMD_STATUS_POLL).Answer("AA 03 01");
  driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  const firmware::ImageSlot slot = SlotOf(image, 0x0103);
  TimelineSink sink(driver, link, 0);

  EXPECT_EQ(firmware::UploadInputsCtrl(link, slot, sink).verdict, firmware::Verdict::Burnt);

  EXPECT_EQ(sink.timeline, (std::vector<std::string>{
                               "3 log: Upload input controller app. image.",
                               "4 log:  Ok\r\nBurn image.",
                               "4 pump",
                               "5 log: +",
                               "5 pump",
                               "6 pump",
                               "7 pump",
                               "13 log:  Ok.",
                           }));
  // 20 ms between leave and enter; 50 ms before each burning poll; the read-back's 20 ms.
  EXPECT_EQ(driver.Commands()[1].atMs - driver.Commands()[0].atMs, 20u);
  EXPECT_EQ(PollPauses(), (std::vector<std::uint64_t>{50, 50, 50, 20}));
}

TEST_F(DrainTest, AnUploadThatStopsEarlyDrainsOnlyAtTheGeneralApplicationsEnd) {
  struct Case {
    const char* name = "";
    bool generalApp = true;
    std::vector<std::string> script;  // the command requests, each answered as its reply says
    std::vector<std::string> replies;
    std::vector<std::string> timeline;
  };
  const Case cases[] = {
      {.name = "general application refused",
       .script = {"09 04 00 00"},
       .replies = {"EE"},
       .timeline = {"1 log: Unable to upload general app. image.", "1 pump"}},
      {.name = "image check never ends",
       .script = {"09 04 00 00", "01 02 03 04", "03 04", "03 04", "03 04", "03 04"},
       .replies = {"AA", "A0", "A0", "A0", "A0", "A0"},
       .timeline = {"1 log: Upload general app. image.", "2 log:  Ok.\r\nCheck Image.", "2 pump",
                    "6 log: ", "6 pump"}},
      {.name = "inputs controller refuses its mode",
       .generalApp = false,
       .script = {"07 00", "07 01", "07 00"},
       .replies = {"AA", "EE", "AA"},
       .timeline = {"3 log: Failure to enter in ICTRL cmd mode"}},
  };
  OpenDevice();
  const std::vector<std::uint8_t> image{1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.requests.clear();
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      driver.Expect(c.script[i].c_str()).Answer(c.replies[i].c_str());
    }
    const firmware::ImageSlot slot = SlotOf(image, 0x0200);
    TimelineSink sink(driver, link, 0);

    static_cast<void>(c.generalApp ? firmware::UploadGeneralApp(link, slot, sink)
                                   : firmware::UploadInputsCtrl(link, slot, sink));

    EXPECT_EQ(sink.timeline, c.timeline);
    EXPECT_EQ(driver.Problems(), "");
  }
}

}  // namespace

// ---- In the window -------------------------------------------------------------------------

namespace firmware_test {
namespace {

class WindowDrainTest : public WindowTest {
 public:
  // Loads a package with these images (an empty one is left out) and ticks their rows.
  void Load(const std::vector<std::uint8_t>& generalApp,
            const std::vector<std::uint8_t>& inputsCtrl, std::uint32_t hardware = 3) {
    firmware::PackageBuilder package;
    package.Header("mIMF", hardware);
    if (!generalApp.empty()) package.Image("GC", 0x0123, generalApp);
    if (!inputsCtrl.empty()) package.Image("IC", 0x0103, inputsCtrl);
    const std::string path = WriteFile("pkg.bin", package.bytes);
    ASSERT_EQ(dialog->LoadImageFile(path.c_str()), nullptr);
    SetAllBoxes(true);
  }

  // The scan that finds the instrument: versions 1.34 and hardware 3, its UID, and an inputs
  // controller that refuses its command mode.
  void ExpectRefresh() {
    driver.Expect(device::CMD_READ_VERSIONS).Answer("22 01 03 00");
    driver.Expect(device::CMD_READ_UID).Answer(Bytes(kUid));
    driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
    driver.Expect(device::CMD_ICTRL_ENTER).Answer("EE");
    driver.Expect(device::CMD_ICTRL_LEAVE).Answer("AA");
  }

  // Answers the requests from here on in this order, running each step's action as its request
  // arrives; a request out of order fails the test.
  struct Step {
    std::string command;
    std::string reply;
    std::function<void()> action;
  };
  void Script(std::vector<Step> steps) {
    auto next = std::make_shared<std::size_t>(0);
    driver.Respond([steps = std::move(steps),
                    next](const testing::fake::Request& request) -> std::optional<Reply> {
      if (request.code != device::IOCTL_DEVICE_COMMAND || *next >= steps.size()) {
        return std::nullopt;
      }
      const Step& step = steps[*next];
      const std::string input = request.InputHex();
      // Image pieces are matched by their length alone.
      if (input != step.command && !(step.command == "image" && request.input.size() > 4)) {
        return std::nullopt;
      }
      ++*next;
      if (step.action) step.action();
      return Reply::Answer(step.reply.c_str());
    });
  }
};

// A close queued by the user is handled at the first drain after it: the upload ends, then the
// window closes. A close queued after the last drain waits for the window's own loop.
TEST_F(WindowDrainTest, AQueuedCloseIsHandledAtTheNextDrain) {
  struct Case {
    const char* name = "";
    bool generalApp = false;
    const char* queueAt = "";  // the request whose arrival queues the close
    int queueAtOccurrence = 1;
    const char* pendingAt = "";  // a later request, and whether the close was handled by then
    int pendingAtOccurrence = 1;
    bool pendingThen = false;
    bool endedByUpload = false;
  };
  const Case cases[] = {
      {.name = "at the first burning poll, handled after it",
       .queueAt = "03 04",
       .pendingAt = "03 04",
       .pendingAtOccurrence = 2,
       .pendingThen = true,
       .endedByUpload = true},
      {.name = "at the last burning poll, handled after it",
       .queueAt = "03 04",
       .queueAtOccurrence = 3,
       .pendingAt = "07 02 01 00",
       .pendingThen = true,
       .endedByUpload = true},
      {.name = "after the burning: no drain until the upload is over",
       .queueAt = "07 02 01 00",
       .pendingAt = "07 00",
       .pendingAtOccurrence = 4},
      // Every wait lets input through, so a close queued at the image check is taken at the
      // restart wait that follows.
      {.name = "at the image check: taken at the restart wait",
       .generalApp = true,
       .queueAt = "03 04",
       .pendingAt = "03 02 00 00",
       .pendingThen = true,
       .endedByUpload = true},
  };
  const std::vector<std::uint8_t> image = ImageBytes(100, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFreshWindow();
    driver.ClearScript();
    OpenDevice(0x0122, 0x0102);
    Load(c.generalApp ? image : std::vector<std::uint8_t>{},
         c.generalApp ? std::vector<std::uint8_t>{} : image);
    driver.Expect(device::CMD_READ_UID).Answer(Bytes(kUid));

    std::map<std::string, int> seen;
    std::optional<bool> pending;
    // Runs at each request: queues the close or looks whether it was handled.
    const auto at = [&](const std::string& command) {
      return [&, command] {
        const int n = ++seen[command];
        if (command == c.queueAt && n == c.queueAtOccurrence) bench.QueueClose();
        if (command == c.pendingAt && n == c.pendingAtOccurrence) pending = dialog->ClosePending();
      };
    };
    if (c.generalApp) {
      Script({{"09 64 00 00", "AA", at("09 64 00 00")},
              {"image", "A0", at("image")},
              {"03 04", "AA", at("03 04")},
              {"03 02 00 00", "23 01 03 00", at("03 02 00 00")},
              {"03 03", testing::fake::Hex(kUid), at("03 03")},
              {"07 00", "AA", at("07 00")},
              {"07 01", "EE", at("07 01")},
              {"07 00", "AA", at("07 00")}});
    } else {
      Script({{"07 00", "AA", at("07 00")},
              {"07 01", "AA", at("07 01")},
              {"07 04 64 00", "AA", at("07 04 64 00")},
              {"image", "A0", at("image")},
              {"03 04", "A0", at("03 04")},
              {"03 04", "A0", at("03 04")},
              {"03 04", "AA", at("03 04")},
              {"07 00", "AA", at("07 00")},
              {"07 00", "AA", at("07 00")},
              {"07 01", "AA", at("07 01")},
              {"07 02 01 00", "A0", at("07 02 01 00")},
              {"03 04", "AA 03 01", at("03 04")},
              {"07 00", "AA", at("07 00")}});
    }

    dialog->UploadImages();

    EXPECT_EQ(pending, std::optional<bool>(c.pendingThen));
    const testing::headless::BenchWindow* window = bench.FindWindow(resources::IDD_MAIN);
    EXPECT_EQ(window->ended(), c.endedByUpload);
    // A close still waiting is handled by the window's loop.
    bench.Pump();
    EXPECT_TRUE(window->ended());
    EXPECT_EQ(driver.Problems(), "");
  }
}

// The log is emptied at the start of an upload but not shown: an upload that ends before its
// first line leaves the device information in the log field.
TEST_F(WindowDrainTest, TheLogFieldKeepsTheDeviceInformationWhenNothingIsUploaded) {
  struct Case {
    const char* name = "";
    std::uint32_t hardware = 3;
    bool ticked = true;
    const char* box = "";
  };
  const Case cases[] = {
      {.name = "incompatible", .hardware = 4, .box = "Incompatible device and image versions!"},
      {.name = "nothing ticked", .ticked = false, .box = "There is nothing to update!"},
  };
  const std::string info =
      "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. version:?.?";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFreshWindow();
    driver.ClearScript();
    OpenDevice(0x0122, 0x0102);
    ExpectRefresh();
    ASSERT_TRUE(dialog->RefreshDevice(1));
    Load(ImageBytes(100, 4), {}, c.hardware);
    if (!c.ticked) SetAllBoxes(false);
    ASSERT_EQ(Text(resources::IDC_LOG), info);
    driver.Expect(device::CMD_READ_UID).Answer(Bytes(kUid));
    bench.ClearRecord();

    dialog->UploadImages();

    EXPECT_EQ(bench.MessageBoxTexts(), std::vector<std::string>{c.box});
    EXPECT_EQ(dialog->logText, "");
    EXPECT_EQ(Text(resources::IDC_LOG), info);
    EXPECT_EQ(bench.WritesTo(resources::IDD_MAIN, resources::IDC_LOG), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace firmware_test
