// Fuzz target of everything in the tool that reads an instrument's answers: the scan and the
// identity reads, the command line's listing, both upload procedures with their burning polls
// and read-backs, the two service consoles and the relay test. The input chooses a scenario,
// sets the stage, scripts the user, and then answers every control request in turn; once it is
// used up, every request fails. The dialogs run on the headless bench, whose virtual clock makes
// every wait free.
//
// The input, front to back:
//   byte 0      the scenario (Scenario, modulo its count)
//   byte 1      the present interfaces: bit 0 two of them, bits 1 and 2 the first and the second
//               refuse every open, bit 3 the enumeration cannot start, bit 4 the first one
//               cannot be read
//   bytes 2-6   the instrument as a scan left it (where the scenario starts with one open): the
//               general application's and the inputs controller's version (little-endian), the
//               hardware version
//   bytes 7-13  the package: the general application's version, its size / 8, the inputs
//               controller's version, its size / 8, and flags (PackageFlag)
//   byte 14     how many user actions follow (at most kMaxActions); each is an operation byte
//               (Op, modulo its count) and an argument byte, and an operation that types text
//               has a length byte (at most kMaxTypedLength) and the text after them
//   the rest    the answers: for each control request a byte whose bit 0 says whether it
//               succeeds, then for a success a length byte (0xFF: all the room asked for),
//               clipped to the room asked for, and that many reply bytes
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_dialog.h"
#include "cli/instruments.h"
#include "device/bytes.h"
#include "device/device_link.h"
#include "device/protocol.h"
#include "firmware/package_reader.h"
#include "firmware/upload.h"
#include "platform/driver.h"
#include "resources/resource_ids.h"
#include "service/ctrl_cmd_dialog.h"
#include "testing/headless/bench.h"

namespace {

using testing::headless::kCtrl;
using testing::headless::kShift;

constexpr std::size_t kMaxActions = 16;
constexpr std::size_t kMaxTypedLength = 40;
constexpr std::uint32_t kWaitStepMs = 10;
constexpr std::uint32_t kLaterStepMs = 25;
// The largest request either side of the driver port may make.
constexpr std::uint32_t kMaxRequestBytes = 4096;
constexpr std::uint8_t kAllTheRoom = 0xFF;

// The bytes of the input, read once from the front. Past the end every read gives zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool Empty() const { return offset_ == size_; }
  std::uint8_t Byte() { return Empty() ? 0 : data_[offset_++]; }
  std::uint16_t Word() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }
  // Copies up to `count` bytes to `out`; returns how many there were.
  std::size_t Take(std::uint8_t* out, std::size_t count) {
    count = std::min(count, size_ - offset_);
    if (count != 0) std::memcpy(out, data_ + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// The present interfaces the driver shows.
struct Enumeration {
  std::uint32_t count = 0;
  bool refuse[2] = {false, false};
  bool beginFails = false;
  bool skipFirst = false;
};

const char* const kPaths[] = {"\\\\?\\veltra#instrument#0", "\\\\?\\veltra#instrument#1"};

// A driver whose instruments answer from the input. It also holds the tool to the driver
// port's rules, and stops the run where the tool breaks them: requests only on the open
// handle, buffers as large as the request says, one handle at a time, no handle closed twice.
// It follows the inputs controller of each instrument as the instrument would (see
// FollowController), so that a run can be judged by the state the tool left it in.
class AnswerDriver final : public platform::Driver {
 public:
  explicit AnswerDriver(Input& answers) : answers_(answers) {}

  Enumeration enumeration;

  [[nodiscard]] bool HoldsHandle() const { return open_ != platform::kInvalidHandle; }
  // Some controller is still in its command (or exchange) mode.
  [[nodiscard]] bool LeftInCommandMode() const {
    return controller_[0].commandMode || controller_[1].commandMode;
  }
  // Some controller is still in its mode although the tool did not try, as a command, to leave
  // it since it last entered it.
  [[nodiscard]] bool LeftInCommandModeUntried() const {
    return (controller_[0].commandMode && !controller_[0].lastLeaveFailed) ||
           (controller_[1].commandMode && !controller_[1].lastLeaveFailed);
  }

  [[nodiscard]] bool BeginEnumeration() override { return !enumeration.beginFails; }

  [[nodiscard]] platform::EnumResult InterfacePath(std::uint32_t index,
                                                   std::string& path) override {
    if (index >= enumeration.count) return platform::EnumResult::NoMoreItems;
    if (index == 0 && enumeration.skipFirst) return platform::EnumResult::Skip;
    path = kPaths[index];
    return platform::EnumResult::Found;
  }

  void EndEnumeration() override {}

  [[nodiscard]] platform::DeviceHandle Open(const std::string& path) override {
    // The link closes what it holds before it opens again; a second handle would leak the first.
    if (HoldsHandle()) __builtin_trap();
    for (std::size_t i = 0; i < std::size(kPaths); ++i) {
      if (path != kPaths[i]) continue;
      if (enumeration.refuse[i]) return platform::kInvalidHandle;
      open_ = ++lastHandle_;
      openIndex_ = i;
      // A new connection abandons an image transfer the controller had not received whole:
      // what comes next are commands again.
      controller_[i].dataLeft = 0;
      return open_;
    }
    // Only paths the enumeration gave are ever opened.
    __builtin_trap();
  }

  [[nodiscard]] bool Control(platform::DeviceHandle handle, std::uint32_t code,
                             const std::uint8_t* input, std::uint32_t inputLength,
                             std::uint8_t* output, std::uint32_t outputCapacity,
                             std::uint32_t& returned) override {
    if (!HoldsHandle() || handle != open_) __builtin_trap();
    if (code != device::IOCTL_DEVICE_IDENTIFY && code != device::IOCTL_DEVICE_COMMAND) {
      __builtin_trap();
    }
    if (inputLength > kMaxRequestBytes || outputCapacity > kMaxRequestBytes) __builtin_trap();
    if ((input == nullptr && inputLength != 0) || (output == nullptr && outputCapacity != 0)) {
      __builtin_trap();
    }
    // Both buffers are copied whole, as the kernel does with a buffered request, so that the
    // sanitizer sees a buffer smaller than the request claims.
    if (inputLength != 0) std::memcpy(scratch_.data(), input, inputLength);
    if (outputCapacity != 0) std::memcpy(scratch_.data(), output, outputCapacity);

    returned = 0;
    if (answers_.Empty() || (answers_.Byte() & 1) == 0) {
      if (code == device::IOCTL_DEVICE_COMMAND) {
        FollowController(std::span(input, inputLength), Answered::Failed);
      }
      return false;
    }
    std::uint32_t length = answers_.Byte();
    if (length == kAllTheRoom) length = outputCapacity;
    length = std::min(length, outputCapacity);
    if (length != 0) returned = static_cast<std::uint32_t>(answers_.Take(output, length));
    if (code == device::IOCTL_DEVICE_COMMAND) {
      FollowController(std::span(input, inputLength), returned != 0 && output[0] == device::REPLY_OK
                                                          ? Answered::Accepted
                                                          : Answered::Other);
    }
    return true;
  }

  void Close(platform::DeviceHandle handle) override {
    if (!HoldsHandle() || handle != open_) __builtin_trap();
    open_ = platform::kInvalidHandle;
  }

 private:
  enum class Answered { Accepted, Other, Failed };

  // What the inputs controller of one instrument is doing.
  struct Controller {
    bool commandMode = false;
    // Bytes of an announced image still to come: until they have, every command request is
    // image data, whatever its bytes.
    std::uint32_t dataLeft = 0;
    // Since it last entered its mode, the tool's last leave sent as a command got no
    // acceptable answer.
    bool lastLeaveFailed = false;
  };

  // The controller enters its command mode (or the exchange mode) when it accepts the command
  // to enter it. An accepted upload start makes the next command requests image data until the
  // announced size has come. The mode is left only by a leave accepted outside the image data.
  // A request that failed never reached the instrument and changes nothing.
  void FollowController(std::span<const std::uint8_t> command, Answered answered) {
    Controller& controller = controller_[openIndex_];
    if (controller.dataLeft != 0) {
      // Image data: a leave sent now is no attempt to leave.
      if (answered != Answered::Failed) {
        controller.dataLeft -= std::min<std::uint32_t>(controller.dataLeft,
                                                       static_cast<std::uint32_t>(command.size()));
      }
      return;
    }
    const bool accepted = answered == Answered::Accepted;
    const auto is = [&](std::span<const std::uint8_t> other) {
      return std::equal(command.begin(), command.end(), other.begin(), other.end());
    };
    if (is(device::CMD_ICTRL_LEAVE)) {
      if (accepted) controller.commandMode = false;
      controller.lastLeaveFailed = !accepted;
    } else if (is(device::CMD_ICTRL_ENTER) || is(device::CMD_ICTRL_EXCHANGE)) {
      if (accepted) controller = {.commandMode = true};
    } else if (command.size() == 4 && command[0] == device::GROUP_ICTRL &&
               command[1] == device::CMD_ICTRL_UPLOAD_START && accepted) {
      controller.dataLeft = device::LoadLe16(command.data() + 2);
    }
  }

  Input& answers_;
  platform::DeviceHandle open_ = platform::kInvalidHandle;
  platform::DeviceHandle lastHandle_ = 0;
  std::size_t openIndex_ = 0;
  Controller controller_[2];
  std::array<std::uint8_t, kMaxRequestBytes> scratch_{};
};

enum class Scenario : std::uint8_t {
  Window,            // the main window scans as it opens, then the user acts
  IdentifiedWindow,  // the main window with an instrument already identified, then the user
  List,              // the command line lists the present instruments
  GeneralApp,        // the general application's upload on an identified instrument
  InputsCtrl,        // the inputs controller's upload
  InputsConsole,     // the inputs controller's console (Ctrl+Shift+T)
  ExtConsole,        // the external controller's console (Ctrl+Shift+E)
  RelayTest,         // the crossbar relay test (Ctrl+Shift+R)
  Count,
};

enum PackageFlag : std::uint8_t {
  kGeneralLoaded = 1,
  kInputsLoaded = 2,
  kInputsFirst = 4,  // the inputs controller's record comes first in the file
  kNamesHardware = 8,
};

struct Stage {
  Scenario scenario = Scenario::Window;
  Enumeration enumeration;
  device::DeviceIdentity identity;
  std::uint16_t imageVersion[firmware::SLOT_COUNT] = {};
  std::uint8_t imageSize[firmware::SLOT_COUNT] = {};
  std::uint8_t packageFlags = 0;
};

// Bytes 0-3 serial, byte 4 batch, bytes 5-11 the text part.
constexpr device::Uid kUid{0x45, 0x23, 0x01, 0x00, 0x03, 'V', 'S', 'I', 'M', '0', '0', '1'};

// The phrase with which an upload procedure says that it could not leave the command mode.
constexpr std::string_view kMayStillBeInMode = "may still be in its command mode";

// Whether the tool left every controller as it should. An upload procedure has the means to
// make sure: it leaves over a fresh connection when its own is in doubt, and where even that
// fails it says so in the log; so it is judged by the controller's state and its log alone. The
// scan, the listing and the consoles send one leave when they are done with the mode. When
// that leave is refused or gets no answer, there is nothing more they could do: sending it again
// on a link that just failed, or reopening the instrument behind the user's back, would be
// guessing. So there a controller left in its mode is a fault only when the tool did not try to
// leave it since it last entered it (or tried only with a leave sent inside the image data,
// which the controller takes for data), and no procedure said that it may still be in the mode.
bool LeftAsItShould(const AnswerDriver& driver, bool toldInLog) {
  return !driver.LeftInCommandModeUntried() || toldInLog;
}

bool LogTells(const testing::headless::Bench& bench) {
  for (const std::string& text : bench.WritesTo(resources::IDD_MAIN, resources::IDC_LOG)) {
    if (text.find(kMayStillBeInMode) != std::string::npos) return true;
  }
  return false;
}

Stage ReadStage(Input& input) {
  Stage stage;
  stage.scenario = static_cast<Scenario>(input.Byte() % static_cast<std::uint8_t>(Scenario::Count));
  const std::uint8_t present = input.Byte();
  stage.enumeration = {.count = (present & 1) != 0 ? 2u : 1u,
                       .refuse = {(present & 2) != 0, (present & 4) != 0},
                       .beginFails = (present & 8) != 0,
                       .skipFirst = (present & 16) != 0};
  stage.identity.generalAppVersion = input.Word();
  stage.identity.inputsCtrlVersion = input.Word();
  stage.identity.hwVersion = input.Byte();
  stage.identity.uid = kUid;
  stage.identity.driverMinor = 5;
  stage.imageVersion[firmware::SLOT_GENERAL_APP] = input.Word();
  stage.imageSize[firmware::SLOT_GENERAL_APP] = input.Byte();
  stage.imageVersion[firmware::SLOT_INPUTS_CTRL] = input.Word();
  stage.imageSize[firmware::SLOT_INPUTS_CTRL] = input.Byte();
  stage.packageFlags = input.Byte();
  return stage;
}

// What the user does, over every dialog; each scenario takes the operations of its dialog and
// skips the others.
enum class Op : std::uint8_t {
  Wait,
  Enter,
  Escape,
  // The main window.
  Rescan,
  Upload,
  Recalibrate,
  ServiceKey,   // Ctrl+Shift+P, C or U
  TickRow,      // the check box of an image's row
  HoldCtrl,     // held: older images pass the version gate
  ReleaseCtrl,  // let go
  ClickLater,   // a click or a close that arrives while a handler runs, at a given time
  // The consoles.
  TypeCommand,     // the text as typed
  TypeHexCommand,  // the text's bytes typed as "0x.." numbers
  SendCmd,
  IdDevCmd,
  Channel,      // pick an entry of the channel list
  TypeChannel,  // type into the channel list
  InputMonitoring,
  ClearReport,
  PowerOn,
  LifeUpdate,
  ClearCounters,
  // The relay test.
  RelayBox,
  Inverse,
  Start,
  Stop,
  Count,
};

struct Action {
  Op op = Op::Wait;
  std::uint8_t argument = 0;
  std::string text;
};

bool TypesText(Op op) {
  return op == Op::TypeCommand || op == Op::TypeHexCommand || op == Op::TypeChannel;
}

std::vector<Action> ReadScript(Input& input) {
  std::vector<Action> script(std::min<std::size_t>(input.Byte(), kMaxActions));
  for (Action& action : script) {
    action.op = static_cast<Op>(input.Byte() % static_cast<std::uint8_t>(Op::Count));
    action.argument = input.Byte();
    if (!TypesText(action.op)) continue;
    action.text.resize(std::min<std::size_t>(input.Byte(), kMaxTypedLength));
    action.text.resize(
        input.Take(reinterpret_cast<std::uint8_t*>(action.text.data()), action.text.size()));
  }
  return script;
}

std::string HexText(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char number[8];
    std::snprintf(number, sizeof number, "0x%02X ", static_cast<unsigned char>(c));
    text += number;
  }
  return text;
}

// The actions every dialog takes alike; false for the others.
bool ScriptAnyDialog(testing::headless::User& user, const Action& a) {
  switch (a.op) {
    case Op::Wait:
      user.Wait(a.argument * kWaitStepMs);
      return true;
    case Op::Enter:
      user.Key(platform::VK_RETURN);
      return true;
    case Op::Escape:
      user.Key(platform::VK_ESCAPE);
      return true;
    default:
      return false;
  }
}

// Scripts the user of the main window. Only its own controls are addressed, so that every
// error the bench records is the tool's.
void ScriptWindow(testing::headless::Bench& bench, const std::vector<Action>& script, int rows) {
  constexpr unsigned kServiceKeys[] = {'P', 'C', 'U'};
  constexpr int kLaterClicks[] = {resources::IDC_UPLOAD, resources::IDC_RESCAN,
                                  resources::IDC_RECALIBRATE, platform::IDCANCEL};
  testing::headless::User& user = bench.user();
  for (const Action& a : script) {
    if (ScriptAnyDialog(user, a)) continue;
    switch (a.op) {
      case Op::Rescan:
        user.Click(resources::IDC_RESCAN);
        break;
      case Op::Upload:
        user.Click(resources::IDC_UPLOAD);
        break;
      case Op::Recalibrate:
        user.Click(resources::IDC_RECALIBRATE);
        break;
      case Op::ServiceKey:
        user.Key(kServiceKeys[a.argument % std::size(kServiceKeys)], kCtrl | kShift);
        break;
      case Op::TickRow:
        if (rows > 0) user.TickRow(resources::IDC_IMAGE_LIST, a.argument % rows);
        break;
      case Op::HoldCtrl:
        user.HoldKey(platform::VK_CONTROL);
        break;
      case Op::ReleaseCtrl:
        user.ReleaseKey(platform::VK_CONTROL);
        break;
      case Op::ClickLater: {
        const int id = kLaterClicks[a.argument % std::size(kLaterClicks)];
        bench.At(a.argument * kLaterStepMs, [&bench, id] {
          if (id == platform::IDCANCEL) {
            bench.QueueClose();
          } else {
            bench.QueueClick(id);
          }
        });
        break;
      }
      default:
        break;
    }
  }
}

// Scripts the user of a console or of the relay test.
void ScriptServiceDialog(testing::headless::User& user, const std::vector<Action>& script,
                         Scenario scenario) {
  const bool inputs = scenario == Scenario::InputsConsole;
  const bool ext = scenario == Scenario::ExtConsole;
  const bool relay = scenario == Scenario::RelayTest;
  for (const Action& a : script) {
    if (ScriptAnyDialog(user, a)) continue;
    switch (a.op) {
      case Op::TypeCommand:
        if (!relay) user.Type(resources::IDC_CMD_TEXT, a.text);
        break;
      case Op::TypeHexCommand:
        if (!relay) user.Type(resources::IDC_CMD_TEXT, HexText(a.text));
        break;
      case Op::SendCmd:
        if (!relay) user.Click(resources::IDC_SEND_CMD);
        break;
      case Op::IdDevCmd:
        if (inputs) user.Click(resources::IDC_ID_DEV_CMD);
        break;
      case Op::Channel:
        if (inputs) user.SelectItem(resources::IDC_CHANNEL, a.argument % 8);
        break;
      case Op::TypeChannel:
        if (inputs) user.Type(resources::IDC_CHANNEL, a.text);
        break;
      case Op::InputMonitoring:
        if (inputs) user.Click(resources::IDC_INPUT_MONITORING);
        break;
      case Op::ClearReport:
        if (inputs) user.Click(resources::IDC_CLEAR_REPORT);
        break;
      case Op::PowerOn:
        if (ext) user.Click(resources::IDC_POWER_ON);
        break;
      case Op::LifeUpdate:
        if (ext) user.Click(resources::IDC_LIFE_UPDATE);
        break;
      case Op::ClearCounters:
        if (ext) user.Click(resources::IDC_CLEAR_COUNTERS);
        break;
      case Op::RelayBox:
        if (relay) user.Click(resources::IDC_RELAY_FIRST + a.argument % 8);
        break;
      case Op::Inverse:
        if (relay) user.Click(resources::IDC_RELAY_INVERSE);
        break;
      case Op::Start:
        if (relay) user.Click(resources::IDC_RELAY_START);
        break;
      case Op::Stop:
        if (relay) user.Click(resources::IDC_RELAY_STOP);
        break;
      default:
        break;
    }
  }
}

// An image of 1 to 2041 bytes: up to four pieces of a chunked write.
void LoadImage(firmware::ImageSlot& slot, std::uint16_t version, std::uint8_t sizeBy8) {
  slot.version = version;
  slot.size = 1 + sizeBy8 * 8u;
  slot.data = std::make_unique<std::uint8_t[]>(slot.size);
  for (std::uint32_t i = 0; i < slot.size; ++i) slot.data[i] = static_cast<std::uint8_t>(i);
}

// Puts the stage's package into the window as the package reader would: the images in file
// order, one list row each. Returns the number of rows.
int ShowPackage(app::MainDialog& main, const Stage& stage) {
  firmware::ImagePackage& package = main.package;
  const bool inputsFirst = (stage.packageFlags & kInputsFirst) != 0;
  const int order[firmware::SLOT_COUNT] = {
      inputsFirst ? firmware::SLOT_INPUTS_CTRL : firmware::SLOT_GENERAL_APP,
      inputsFirst ? firmware::SLOT_GENERAL_APP : firmware::SLOT_INPUTS_CTRL};
  const std::uint8_t loadedFlag[firmware::SLOT_COUNT] = {kGeneralLoaded, kInputsLoaded};
  int rows = 0;
  for (const int index : order) {
    if ((stage.packageFlags & loadedFlag[index]) == 0) continue;
    firmware::ImageSlot& slot = package.slots[index];
    LoadImage(slot, stage.imageVersion[index], stage.imageSize[index]);
    slot.listRow = static_cast<std::int16_t>(
        main.ListInsertRow(resources::IDC_IMAGE_LIST, rows, firmware::SlotTypeName(index)));
    ++rows;
    ++package.loadedCount;
  }
  if ((stage.packageFlags & kNamesHardware) != 0) {
    package.requiredHwVersion = stage.identity.hwVersion;
  } else {
    package.driverMinorRange = 0xFFFF0000u;  // every driver
  }
  main.RefreshImageChecks();
  main.UpdateUploadButton();
  return rows;
}

// Opens the first instrument on the link as a scan would have left it.
void OpenIdentified(device::DeviceLink& link, AnswerDriver& driver, const Stage& stage) {
  driver.enumeration = {.count = 1};
  link.deviceHandle = driver.Open(kPaths[0]);
  link.driverDescription = "Veltra measuring instrument driver V4.05";
  link.identity = stage.identity;
}

void RunWindow(const Stage& stage, const std::vector<Action>& script, Input& answers) {
  testing::headless::Bench bench;
  // No default package lies beside the program: the stage's package is the one shown.
  bench.SetProgramPath("/nonexistent/veltra-updater");
  AnswerDriver driver(answers);
  app::MainDialog main(driver);
  const bool identified = stage.scenario == Scenario::IdentifiedWindow;
  // With an identified instrument, nothing is present while the window opens.
  if (!identified) driver.enumeration = stage.enumeration;
  if (!bench.Open(main)) __builtin_trap();
  if (identified) {
    OpenIdentified(main.link, driver, stage);
    driver.enumeration = stage.enumeration;
  }
  const int rows = ShowPackage(main, stage);
  ScriptWindow(bench, script, rows);
  bench.RunScript();
  bench.Destroy(main);
  if (driver.HoldsHandle() || !LeftAsItShould(driver, LogTells(bench)) || !bench.errors().empty()) {
    __builtin_trap();
  }
}

void RunServiceDialog(const Stage& stage, const std::vector<Action>& script, Input& answers) {
  testing::headless::Bench bench;
  bench.SetProgramPath("/nonexistent/veltra-updater");
  AnswerDriver driver(answers);
  app::MainDialog main(driver);
  if (!bench.Open(main)) __builtin_trap();
  OpenIdentified(main.link, driver, stage);
  driver.enumeration = stage.enumeration;
  ScriptServiceDialog(bench.user(), script, stage.scenario);
  switch (stage.scenario) {
    case Scenario::InputsConsole:
      main.OnIcCmdMode();
      break;
    case Scenario::ExtConsole:
      main.OnExIcCmdMode(resources::ID_SERVICE_ECTRL);
      break;
    default:
      main.OnExIcCmdMode(resources::ID_SERVICE_RELAY);
      break;
  }
  bench.Destroy(main);
  if (driver.HoldsHandle() || !LeftAsItShould(driver, LogTells(bench)) || !bench.errors().empty()) {
    __builtin_trap();
  }
}

void RunList(const Stage& stage, Input& answers) {
  testing::headless::BenchClock clock;
  AnswerDriver driver(answers);
  driver.enumeration = stage.enumeration;
  device::DeviceLink link(driver, clock);
  static_cast<void>(cli::ListInstruments(link));
  // Every instrument is closed again once it is listed.
  if (driver.HoldsHandle() || !LeftAsItShould(driver, false)) __builtin_trap();
}

// The command line's side of an upload: the restarted instrument is looked for by its UID.
class FindByUidSink final : public firmware::UploadSink {
 public:
  explicit FindByUidSink(device::DeviceLink& link) : link_(link) {}
  void Log(std::string_view text) override { log.append(text); }
  void Pump() override {}
  device::Search FindAgain(const device::Uid& uid, std::int32_t attempts,
                           device::Uid& other) override {
    return device::FindByUid(link_, uid, attempts, &other);
  }

  std::string log;

 private:
  device::DeviceLink& link_;
};

void RunUpload(const Stage& stage, Input& answers) {
  testing::headless::BenchClock clock;
  AnswerDriver driver(answers);
  device::DeviceLink link(driver, clock);
  OpenIdentified(link, driver, stage);
  driver.enumeration = stage.enumeration;
  FindByUidSink sink(link);
  const int index = stage.scenario == Scenario::GeneralApp ? firmware::SLOT_GENERAL_APP
                                                           : firmware::SLOT_INPUTS_CTRL;
  firmware::ImageSlot slot;
  LoadImage(slot, stage.imageVersion[index], stage.imageSize[index]);
  const firmware::BurnResult burn = firmware::UploadSlot(index, link, slot, sink);
  // A burn counts only when the instrument confirmed the image's version.
  if (burn.verdict == firmware::Verdict::Burnt &&
      firmware::DeviceVersionOf(index, link.identity) != slot.version) {
    __builtin_trap();
  }
  // The controller is out of its command mode, or the log says that it may not be.
  if (driver.LeftInCommandMode() && sink.log.find(kMayStillBeInMode) == std::string::npos) {
    __builtin_trap();
  }
  link.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const Stage stage = ReadStage(input);
  const std::vector<Action> script = ReadScript(input);
  // What is left answers the requests.
  switch (stage.scenario) {
    case Scenario::Window:
    case Scenario::IdentifiedWindow:
      RunWindow(stage, script, input);
      break;
    case Scenario::List:
      RunList(stage, input);
      break;
    case Scenario::GeneralApp:
    case Scenario::InputsCtrl:
      RunUpload(stage, input);
      break;
    case Scenario::InputsConsole:
    case Scenario::ExtConsole:
    case Scenario::RelayTest:
      RunServiceDialog(stage, script, input);
      break;
    case Scenario::Count:
      break;
  }
  return 0;
}
