// Every way the instrument can let a two-image upload down, at every request of the upload: the
// window never reports a burn that the instrument does not confirm, a failed image keeps its
// tick, and once the fault has cleared the user's retry finishes the job. Also the story of two
// instruments, where the first one's slow restart must not hand the rest of its upload to the
// second.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "device/protocol.h"
#include "resources/resource_ids.h"
#include "sim/sim_driver.h"
#include "testing/fixtures/forwarding_driver.h"
#include "testing/fixtures/sample_package_test.h"
#include "testing/headless/bench.h"
#include "tools/sample_package.h"

namespace firmware_test {
namespace {

constexpr sim::Uid kOtherUid{0x99, 0x88, 0x77, 0x00, 0x05, 'O', 'T', 'H', 'E', 'R', '0', '2'};

// What goes wrong, and when: each kind strikes just before the request it is armed for.
enum class Strike {
  Refuse,       // the request is refused
  StayBusy,     // the request answers busy, and so does every status poll after it
  Short,        // one reply byte goes missing
  Garbage,      // the reply is noise
  DropLink,     // the link drops during the request
  Silent,       // the request is never answered
  Unplug,       // the cable is pulled
  Replug,       // the cable is pulled and put back at once: the host's handle is dead
  NewUid,       // another instrument takes this one's place
  NeverReturn,  // a restart from now on never ends
  BurnRefused,  // the image check or the burning under way ends in a refusal
  BurnEndless,  // the image check or the burning under way never ends
};

struct StrikeName {
  Strike strike;
  const char* name;
};
constexpr StrikeName kStrikes[] = {
    {Strike::Refuse, "refuse"},
    {Strike::StayBusy, "stay busy"},
    {Strike::Short, "short"},
    {Strike::Garbage, "garbage"},
    {Strike::DropLink, "drop link"},
    {Strike::Silent, "silent"},
    {Strike::Unplug, "unplug"},
    {Strike::Replug, "replug"},
    {Strike::NewUid, "new UID"},
    {Strike::NeverReturn, "never return"},
    {Strike::BurnRefused, "burn refused"},
    {Strike::BurnEndless, "burn endless"},
};

// The simulated instruments behind a counter of requests, with one strike armed at request
// `strikeAt`. A runaway upload is cut off, so that a fault which makes the tool loop fails the
// test instead of hanging it.
class StrikingDriver final : public testing::fixtures::ForwardingDriver {
 public:
  static constexpr int kRunawayRequests = 20000;

  StrikingDriver(sim::SimDriver& inner, Strike strike, int strikeAt)
      : ForwardingDriver(inner), sim_(inner), strike_(strike), strikeAt_(strikeAt) {}

  // Requests are counted, and the strike armed, from here on.
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }
  [[nodiscard]] int requests() const { return requests_; }
  // Whether the strike hit: a fault that cannot hit the request it was armed for does not.
  [[nodiscard]] bool struck() const { return struck_; }
  [[nodiscard]] bool ranAway() const { return requests_ > kRunawayRequests; }

  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    if (armed_) {
      if (requests_ == strikeAt_) struck_ = StrikeNow(code == device::IOCTL_DEVICE_IDENTIFY);
      if (++requests_ > kRunawayRequests) {
        returned = 0;
        return false;
      }
    }
    return inner().Control(handle, code, input, inputLength, output, outputCapacity, returned);
  }

 private:
  bool StrikeNow(bool identify) {
    sim::Instrument& instrument = sim_.instrument(0);
    const auto fault = [&](sim::FaultKind kind, sim::FaultTarget target) {
      if (!sim::FaultFits(kind, target)) return false;
      instrument.AddFault({.kind = kind, .target = target, .remaining = 1});
      return true;
    };
    const sim::FaultTarget request =
        identify ? sim::FaultTarget::Identify : sim::FaultTarget::Commands;
    switch (strike_) {
      case Strike::Refuse:
        return fault(sim::FaultKind::Refuse, request);
      case Strike::StayBusy:
        return fault(sim::FaultKind::StayBusy, request);
      case Strike::Short:
        return fault(sim::FaultKind::Short, request);
      case Strike::Garbage:
        return fault(sim::FaultKind::Garbage, request);
      case Strike::DropLink:
        return fault(sim::FaultKind::DropLink, request);
      case Strike::Silent:
        return fault(sim::FaultKind::Silent, request);
      case Strike::Unplug:
        instrument.Unplug();
        return true;
      case Strike::Replug:
        instrument.Unplug();
        instrument.Plug();
        return true;
      case Strike::NewUid:
        instrument.SetUid(kOtherUid);
        return true;
      case Strike::NeverReturn:
        instrument.SetNeverReturn(true);
        return true;
      case Strike::BurnRefused:
        return fault(sim::FaultKind::Refuse, sim::FaultTarget::Burn);
      case Strike::BurnEndless:
        return fault(sim::FaultKind::StayBusy, sim::FaultTarget::Burn);
    }
    return false;
  }

  sim::SimDriver& sim_;
  Strike strike_;
  int strikeAt_;
  int requests_ = 0;
  bool armed_ = false;
  bool struck_ = false;
};

// The texts that claim a burn: the general application's, and the inputs controller's " Ok."
// right after its burning progress, each unless the next line says it was not confirmed.
bool ClaimsGeneralApp(const std::string& log) {
  static const std::regex burnt(
      "general app\\. image burning succeed\\.\r\n(?!The instrument "
      "answered after its restart but did not report)");
  return std::regex_search(log, burnt);
}
bool ClaimsInputsCtrl(const std::string& log) {
  static const std::regex burnt(
      "Burn image\\.\\+* Ok\\.(?!\r\nThe inputs controller did not report its version)");
  return std::regex_search(log, burnt);
}

class UploadFaultTest : public testing::fixtures::SamplePackageTest {
 public:
  void Click(int id) {
    bench.user().Click(id);
    bench.RunScript();
  }
};

TEST_F(UploadFaultTest, EveryFaultAtEveryRequestOfATwoImageUpload) {
  // A clean run counts the requests of the upload: each of them gets each strike.
  int requestCount = 0;
  {
    sim::SimDriver simulated(bench.clock());
    simulated.Add();
    StrikingDriver driver(simulated, Strike::Refuse, -1);
    app::MainDialog dialog(driver);
    ASSERT_TRUE(bench.Open(dialog));
    driver.Arm();
    Click(resources::IDC_UPLOAD);
    requestCount = driver.requests();
    EXPECT_TRUE(ClaimsGeneralApp(dialog.logText) && ClaimsInputsCtrl(dialog.logText))
        << dialog.logText;
    bench.Destroy(dialog);
  }
  ASSERT_GT(requestCount, 150);

  for (const StrikeName& kind : kStrikes) {
    int struck = 0;
    for (int at = 0; at < requestCount; ++at) {
      SCOPED_TRACE(std::string(kind.name) + " at request " + std::to_string(at));
      // Each case starts from a new instrument that runs the old images.
      sim::SimDriver simulated(bench.clock());
      sim::Instrument& instrument = simulated.Add();
      StrikingDriver driver(simulated, kind.strike, at);
      app::MainDialog dialog(driver);
      ASSERT_TRUE(bench.Open(dialog));
      ASSERT_TRUE(Ticked(0) && Ticked(1));
      driver.Arm();
      Click(resources::IDC_UPLOAD);
      driver.Disarm();
      ASSERT_FALSE(driver.ranAway()) << dialog.logText;
      if (!driver.struck()) {
        bench.Destroy(dialog);
        continue;
      }
      ++struck;
      const std::string firstLog = dialog.logText;

      // What the window claims, the instrument runs; a row loses its tick only for a burn the
      // instrument confirmed.
      const sim::InstrumentConfig& runs = instrument.config();
      const bool generalAppBurnt = runs.generalAppVersion == tools::SAMPLE_GENERAL_APP_VERSION;
      const bool inputsCtrlBurnt = runs.inputsCtrlVersion == tools::SAMPLE_INPUTS_CTRL_VERSION;
      EXPECT_TRUE(!ClaimsGeneralApp(dialog.logText) || generalAppBurnt) << dialog.logText;
      EXPECT_TRUE(!ClaimsInputsCtrl(dialog.logText) || inputsCtrlBurnt) << dialog.logText;
      EXPECT_TRUE(Ticked(0) || generalAppBurnt) << dialog.logText;
      EXPECT_TRUE(Ticked(1) || inputsCtrlBurnt) << dialog.logText;
      // Whatever happened, the inputs controller is out of its command mode.
      EXPECT_FALSE(instrument.ictrlCommandMode()) << dialog.logText;

      // The fault clears; the user looks for the instrument again and uploads what is ticked.
      instrument.ClearFaults();
      instrument.SetNeverReturn(false);
      instrument.Plug();
      instrument.SetUid(sim::DEFAULT_UID);
      // An instrument that finished its image check restarts when the window lets go of it; the
      // user clicks Re-scan again until it is back.
      for (int rescan = 0; rescan < 3; ++rescan) {
        bench.clock().Sleep(2000);
        Click(resources::IDC_RESCAN);
        if (bench.Text(resources::IDD_MAIN, resources::IDC_LOG) != "...") break;
      }
      Click(resources::IDC_UPLOAD);
      EXPECT_TRUE(runs.generalAppVersion == tools::SAMPLE_GENERAL_APP_VERSION &&
                  runs.inputsCtrlVersion == tools::SAMPLE_INPUTS_CTRL_VERSION && !Ticked(0) &&
                  !Ticked(1))
          << "the retry did not finish: " << dialog.logText << "\nafter the fault: " << firstLog
          << "\nthe field shows: " << bench.Text(resources::IDD_MAIN, resources::IDC_LOG);
      bench.Destroy(dialog);
      EXPECT_EQ(simulated.openHandles(), 0u);
      EXPECT_EQ(bench.errors(), std::vector<std::string>{});
      if (HasFailure()) return;
    }
    // A kind that never struck would test nothing.
    EXPECT_GT(struck, 0) << kind.name;
  }
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The simulated instruments, with a record of which instrument each command went to.
class AddressedDriver final : public testing::fixtures::ForwardingDriver {
 public:
  struct Sent {
    std::string path;
    std::vector<std::uint8_t> command;
  };
  explicit AddressedDriver(platform::Driver& inner) : ForwardingDriver(inner) {}

  platform::DeviceHandle Open(const std::string& path) override {
    const platform::DeviceHandle handle = inner().Open(path);
    if (handle != platform::kInvalidHandle) paths_[handle] = path;
    return handle;
  }
  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    if (code == device::IOCTL_DEVICE_COMMAND) {
      sent.push_back({paths_[handle], std::vector<std::uint8_t>(input, input + inputLength)});
    }
    return inner().Control(handle, code, input, inputLength, output, outputCapacity, returned);
  }

  std::vector<Sent> sent;

 private:
  std::map<platform::DeviceHandle, std::string> paths_;
};

// Two instruments on one bench; the first takes longer to restart than the window waits for it.
// The second answers in its place, and gets nothing of the first one's upload: the scan's
// identification is all it hears.
TEST_F(UploadFaultTest, ASlowRestartDoesNotHandTheUploadToAnotherInstrument) {
  sim::SimDriver simulated(bench.clock());
  sim::InstrumentConfig slow{.name = "sim0"};
  slow.timing.rebootMs = 10000;
  sim::Instrument& first = simulated.Add(slow);
  sim::Instrument& second = simulated.Add({.name = "sim1", .uid = kOtherUid});
  AddressedDriver driver(simulated);
  app::MainDialog dialog(driver);
  ASSERT_TRUE(bench.Open(dialog));
  driver.sent.clear();

  Click(resources::IDC_UPLOAD);

  EXPECT_EQ(dialog.logText,
            "Upload general app. image. Ok.\r\nCheck Image. Ok.\r\nBurn image...\r\n"
            "general app. image burning fail.\r\nThe instrument took the image but did not "
            "answer after its restart within the wait; another instrument answered (UID "
            "OTHER02.05.00778899). Re-scan shows which version it runs. The upload stops "
            "here.\r\n");
  const std::string secondPath = sim::SimDriver::PathOf(second);
  const std::vector<std::vector<std::uint8_t>> identification = {
      {device::CMD_READ_VERSIONS.begin(), device::CMD_READ_VERSIONS.end()},
      {device::CMD_READ_UID.begin(), device::CMD_READ_UID.end()},
      {device::CMD_ICTRL_LEAVE.begin(), device::CMD_ICTRL_LEAVE.end()},
      {device::CMD_ICTRL_ENTER.begin(), device::CMD_ICTRL_ENTER.end()},
      {device::CMD_ICTRL_READ_VERSION.begin(), device::CMD_ICTRL_READ_VERSION.end()},
      {device::CMD_STATUS_POLL.begin(), device::CMD_STATUS_POLL.end()}};
  int toSecond = 0;
  for (const AddressedDriver::Sent& sent : driver.sent) {
    if (sent.path != secondPath) continue;
    ++toSecond;
    EXPECT_NE(std::find(identification.begin(), identification.end(), sent.command),
              identification.end())
        << "a command of the upload went to the second instrument: " << Hex(sent.command);
  }
  EXPECT_GT(toSecond, 0) << "the second instrument was never found";
  EXPECT_EQ(second.config().generalAppVersion, sim::DEFAULT_GENERAL_APP_VERSION);
  EXPECT_EQ(second.config().inputsCtrlVersion, sim::DEFAULT_INPUTS_CTRL_VERSION);
  // The first instrument burnt the general application, as it reports once it is back; the
  // window did not see that, so both rows keep their ticks for the retry.
  bench.clock().Sleep(10000);
  EXPECT_EQ(first.config().generalAppVersion, tools::SAMPLE_GENERAL_APP_VERSION);
  EXPECT_EQ(first.config().inputsCtrlVersion, sim::DEFAULT_INPUTS_CTRL_VERSION);
  EXPECT_TRUE(Ticked(0) && Ticked(1));
  bench.Destroy(dialog);
  EXPECT_EQ(simulated.openHandles(), 0u);
}

}  // namespace
}  // namespace firmware_test
