// The conformance table: the dialog manager's behaviour that the dialogs rely on, one named row
// each, played by one probe dialog on every backend that emulates a dialog manager. A row that
// passes on one backend and fails on another is a place where they drift apart.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "resources/dialog_template.h"
#include "resources/resource_ids.h"
#include "tests/platform/backend.h"

namespace {

using conformance::Backend;
using platform::Route;

// The key code of T, which the recorded lines show as 54.
constexpr unsigned kVkT = 0x54;
// The command that onKey posts; it appears as "command 500" in the expected events.
constexpr int kPosted = 500;
constexpr int kList = resources::IDC_IMAGE_LIST;

// The probe: it writes down what reaches it, in a form every backend gives alike.
class Probe : public platform::Dialog {
 public:
  explicit Probe(int templateId) : platform::Dialog(templateId) {}

  // Every observation in the order it arrived. The test compares the whole list with the row's
  // expected list, so any extra or missing line fails.
  std::vector<std::string> events;
  // The number of ticks for each timer id.
  std::map<int, int> ticks;
  // Set from the row only after Open, so keys sent while the dialog opens are never recorded.
  bool recordKeys = false;
  // Called for every key PreTranslateMessage sees; the key is not swallowed.
  std::function<void()> onKey;

  // Writes "keydown" or "syskey", the key code in two hex digits, and " alt" or " repeat" from
  // bits 29 and 30 of lParam. A repeat count in the low 16 bits other than 1 adds a line of its
  // own. For example, Alt+T gives "syskey 54 alt". Returning false passes the key on to the
  // dialog.
  bool PreTranslateMessage(const platform::Msg& msg) override {
    if (recordKeys) {
      char line[64];
      std::snprintf(line, sizeof line, "%s %02X%s%s",
                    msg.message == platform::WM_SYSKEYDOWN ? "syskey" : "keydown", msg.wParam,
                    (msg.lParam & (1L << 29)) != 0 ? " alt" : "",
                    (msg.lParam & (1L << 30)) != 0 ? " repeat" : "");
      events.emplace_back(line);
      if ((msg.lParam & 0xFFFF) != 1) events.emplace_back("repeat count not 1");
    }
    if (onKey) onKey();
    return false;
  }
  // Every command from 1 to 0xFFFF arrives here. For a check box, the check state is read at the
  // moment the command is handled.
  void OnCommand(int id) {
    std::string line = "command " + std::to_string(id);
    // An automatic check box, as its handler sees it.
    if (Kind(id) == resources::ControlKind::CheckBox) {
      line += GetCheck(id) == platform::BST_CHECKED ? " checked" : " unchecked";
    }
    events.push_back(line);
  }
  void OnTimer(int id) { ++ticks[id]; }
  void Note(std::string what) { events.push_back(std::move(what)); }

  // The state-image bits of every row of the list, in hex.
  std::string RowStates(int list) const {
    std::string states = "rows";
    for (int row = 0; row < ListRowCount(list); ++row) {
      char state[8];
      std::snprintf(state, sizeof state, " %04X",
                    ListGetItemState(list, row, platform::LVIS_STATEIMAGEMASK));
      states += state;
    }
    return states;
  }

 protected:
  bool OnMessage(const platform::Message& m) override;

 private:
  // Looks the control up in the dialog's template. An id not found there counts as Static, so its
  // command line gets no check text.
  [[nodiscard]] resources::ControlKind Kind(int id) const {
    for (const resources::ControlTemplate& c :
         resources::FindDialogTemplate(templateId())->controls) {
      if (c.id == id) return c.kind;
    }
    return resources::ControlKind::Static;
  }
};

// OnMessage hands every message to RouteMessage with this map: command ids 1 to 0xFFFF go to
// OnCommand, and every timer goes to OnTimer.
const platform::MapEntry<Probe> kProbeMap[] = {
    {Route::CommandRange(1, 0xFFFF), &Probe::OnCommand},
    {Route::Timer(), &Probe::OnTimer},
};

bool Probe::OnMessage(const platform::Message& m) {
  return platform::RouteMessage(*this, kProbeMap, m);
}

// The image list with a column and `rows` rows, as the main window builds it.
void FillList(Probe& probe, int rows) {
  probe.ListInsertColumn(kList, 0, "Img. type", 100);
  for (int row = 0; row < rows; ++row) probe.ListInsertRow(kList, row, "image");
}

// One line of the table. An empty expected list means nothing at all may be recorded.
struct Row {
  const char* name = "";
  int templateId = resources::IDD_RELAY_TEST;
  bool keys = false;  // the probe writes down the keys PreTranslateMessage sees
  std::function<void(Backend&, Probe&)> act = nullptr;
  std::vector<std::string> expected = {};
};

const Row kRows[] = {
    // Enter and Esc.
    {.name = "Enter presses the first default push button in template order",
     .templateId = resources::IDD_ICTRL_CMD,
     .act =
         [](Backend& b, Probe&) {
           b.Type(resources::IDC_CMD_TEXT, "1");
           b.Key(platform::VK_RETURN, conformance::kNoModifier, 1);
         },
     .expected = {"command 1012"}},
    {.name = "Enter presses the focused push button",
     .act =
         [](Backend& b, Probe&) {
           // The click sends Stop's command and leaves the focus on it, so Enter presses it again
           // and the command comes twice.
           b.Click(resources::IDC_RELAY_STOP);
           b.Key(platform::VK_RETURN, conformance::kNoModifier, 1);
         },
     .expected = {"command 1016", "command 1016"}},
    {.name = "Enter without a default push button sends the standard OK",
     .templateId = resources::IDD_MAIN,
     .act =
         [](Backend& b, Probe&) {
           // From Re-scan, the first tab stop, to the image path, which is no button.
           b.Key(platform::VK_TAB, conformance::kNoModifier, 1);
           b.Key(platform::VK_TAB, conformance::kNoModifier, 1);
           // The focus is on a control that is no button and the dialog has no default push
           // button, so Enter yields IDOK, command 1.
           b.Key(platform::VK_RETURN, conformance::kNoModifier, 1);
         },
     .expected = {"command 1"}},
    {.name = "A disabled default push button takes Enter and does nothing",
     .templateId = resources::IDD_ICTRL_CMD,
     .act =
         [](Backend& b, Probe& p) {
           b.Type(resources::IDC_CMD_TEXT, "1");
           // The button is disabled by the probe, so neither the click nor Enter produces a
           // command, and the expected list is empty.
           p.EnableItem(resources::IDC_SEND_CMD, false);
           b.Click(resources::IDC_SEND_CMD);
           b.Key(platform::VK_RETURN, conformance::kNoModifier, 1);
         }},
    {.name = "Esc sends the standard cancel",
     .act = [](Backend& b, Probe&) { b.Key(platform::VK_ESCAPE, conformance::kNoModifier, 1); },
     .expected = {"command 2"}},
    {.name = "An automatic check box has toggled itself when its click arrives",
     .act =
         [](Backend& b, Probe&) {
           // The box toggles before its command is handled, so the first click reads as checked
           // and the second as unchecked.
           b.Click(resources::IDC_RELAY_FIRST);
           b.Click(resources::IDC_RELAY_FIRST);
         },
     .expected = {"command 1017 checked", "command 1017 unchecked"}},

    // Key messages.
    {.name = "A key-down reaches PreTranslateMessage with a repeat count of 1",
     .keys = true,
     .act = [](Backend& b, Probe&) { b.Key(kVkT, conformance::kNoModifier, 1); },
     .expected = {"keydown 54"}},
    {.name = "Auto-repeated key-downs carry the bit of a key that was down",
     .keys = true,
     .act = [](Backend& b, Probe&) { b.Key(kVkT, conformance::kNoModifier, 3); },
     .expected = {"keydown 54", "keydown 54 repeat", "keydown 54 repeat"}},
    {.name = "Auto-repeated key-downs arrive one loop pass apart",
     .keys = true,
     .act =
         [](Backend& b, Probe& p) {
           // Each key-down posts a command, as the main window's shortcuts do.
           p.onKey = [&p] { p.PostCommand(kPosted); };
           // Each posted command must be handled before the next repeat arrives, which gives the
           // alternating lines below. Ctrl keeps these ordinary key-downs even though Shift is
           // held.
           b.Key(kVkT, conformance::kCtrl | conformance::kShift, 3);
         },
     .expected = {"keydown 54", "command 500", "keydown 54 repeat", "command 500",
                  "keydown 54 repeat", "command 500"}},

    // The channel list, a drop-down combo box with an edit field.
    {.name = "Typed text leaves no entry selected and a choice from the list selects again",
     .templateId = resources::IDD_ICTRL_CMD,
     .act =
         [](Backend& b, Probe& p) {
           constexpr int kChannel = resources::IDC_CHANNEL;
           p.EnableItem(kChannel, true);
           // Choosing entry 2 selects it. Typing the text of entry 1 still leaves -1. Enter sends
           // the default button's command and keeps -1. Choosing entry 4 selects it. Setting index
           // 8 leaves no entry selected, as the last line expects.
           b.Choose(kChannel, 2);
           p.Note("selection " + std::to_string(p.GetComboSelection(kChannel)));
           b.Type(kChannel, " 2");  // the text of entry 1
           p.Note("selection " + std::to_string(p.GetComboSelection(kChannel)));
           b.Key(platform::VK_RETURN, conformance::kNoModifier, 1);
           p.Note("selection " + std::to_string(p.GetComboSelection(kChannel)));
           b.Choose(kChannel, 4);
           p.Note("selection " + std::to_string(p.GetComboSelection(kChannel)));
           p.SetComboSelection(kChannel, 8);
           p.Note("selection " + std::to_string(p.GetComboSelection(kChannel)));
         },
     .expected = {"selection 2", "selection -1", "command 1012", "selection -1", "selection 4",
                  "selection -1"}},

    // Alt.
    {.name = "A key pressed with Alt and without Ctrl is a system key",
     .keys = true,
     .act =
         [](Backend& b, Probe&) {
           // Alt alone and Alt with Shift both make a system key with the alt bit set.
           b.Key(kVkT, conformance::kAlt, 1);
           b.Key(kVkT, conformance::kAlt | conformance::kShift, 1);
         },
     .expected = {"syskey 54 alt", "syskey 54 alt"}},
    {.name = "A key pressed with Alt and Ctrl is an ordinary key-down",
     .keys = true,
     .act = [](Backend& b, Probe&) { b.Key(kVkT, conformance::kAlt | conformance::kCtrl, 1); },
     .expected = {"keydown 54"}},
    {.name = "A system key gets none of the dialog's own key handling",
     .act =
         [](Backend& b, Probe&) {
           // Alt+Enter and Alt+Esc are system keys, so neither OK nor cancel reaches the probe and
           // nothing is recorded.
           b.Key(platform::VK_RETURN, conformance::kAlt, 1);
           b.Key(platform::VK_ESCAPE, conformance::kAlt, 1);
         }},

    // Timers.
    {.name = "SetTimer refuses identifier 0 and returns any other",
     .act =
         [](Backend&, Probe& p) {
           // Identifier 0 is refused with 0, and 7 is returned as 7.
           p.Note("set 0 gives " + std::to_string(p.SetTimer(0, 100)));
           p.Note("set 7 gives " + std::to_string(p.SetTimer(7, 100)));
           p.KillTimer(7);
           // Killing timer 8, which never ran, must leave no problem for the backend to report.
           p.KillTimer(8);  // not running: nothing happens
         },
     .expected = {"set 0 gives 0", "set 7 gives 7"}},
    {.name = "A period under the minimum runs at the minimum",
     .act =
         [](Backend& b, Probe& p) {
           // A 1 ms period runs at the 10 ms minimum. Over 100 ms that gives at most ten ticks
           // plus one at the edge, so any count from 1 to 11 passes.
           p.SetTimer(7, 1);
           b.Pass(100);
           p.KillTimer(7);
           // At most one tick per 10 ms; real time may give fewer, never more.
           const int ticks = p.ticks[7];
           p.Note(ticks >= 1 && ticks <= 11 ? "ticks at the minimum period"
                                            : "ticks: " + std::to_string(ticks));
         },
     .expected = {"ticks at the minimum period"}},

    // List view state bits.
    {.name = "Row -1 changes the state of every row",
     .templateId = resources::IDD_MAIN,
     .act =
         [](Backend&, Probe& p) {
           // Check boxes are on before the rows exist, so each new row starts unchecked (1000).
           // Row -1 then sets all three rows to checked (2000).
           p.ListSetExtendedStyle(kList, platform::LVS_EX_CHECKBOXES);
           FillList(p, 3);
           p.Note(p.RowStates(kList));
           p.ListSetItemState(kList, -1, platform::LVIS_CHECKED, platform::LVIS_STATEIMAGEMASK);
           p.Note(p.RowStates(kList));
         },
     .expected = {"rows 1000 1000 1000", "rows 2000 2000 2000"}},
    {.name = "Turning check boxes on gives every row the unchecked box",
     .templateId = resources::IDD_MAIN,
     .act =
         [](Backend&, Probe& p) {
           // Without check boxes, rows start at 0000 and row 1 can still be set to 2000. Turning
           // check boxes on afterwards resets every row to 1000, which drops that check.
           FillList(p, 3);
           p.ListSetItemState(kList, 1, platform::LVIS_CHECKED, platform::LVIS_STATEIMAGEMASK);
           p.Note(p.RowStates(kList));
           p.ListSetExtendedStyle(kList, platform::LVS_EX_CHECKBOXES);
           p.Note(p.RowStates(kList));
         },
     .expected = {"rows 0000 2000 0000", "rows 1000 1000 1000"}},
    {.name = "Setting check boxes again or turning them off keeps the rows' state",
     .templateId = resources::IDD_MAIN,
     .act =
         [](Backend&, Probe& p) {
           p.ListSetExtendedStyle(kList, platform::LVS_EX_CHECKBOXES);
           FillList(p, 2);
           p.ListSetItemState(kList, 0, platform::LVIS_CHECKED, platform::LVIS_STATEIMAGEMASK);
           // Setting check boxes again, this time with grid lines, keeps row 0 checked, and
           // turning check boxes off keeps the bits as well.
           p.ListSetExtendedStyle(kList, platform::LVS_EX_CHECKBOXES | platform::LVS_EX_GRIDLINES);
           p.Note(p.RowStates(kList));
           p.ListSetExtendedStyle(kList, platform::LVS_EX_GRIDLINES);
           p.Note(p.RowStates(kList));
         },
     .expected = {"rows 2000 1000", "rows 2000 1000"}},
    {.name = "A click on a row's box checks and unchecks it",
     .templateId = resources::IDD_MAIN,
     .act =
         [](Backend& b, Probe& p) {
           p.ListSetExtendedStyle(kList, platform::LVS_EX_CHECKBOXES);
           FillList(p, 2);
           // Each click toggles row 1 only; row 0 stays at 1000.
           b.ClickRowBox(kList, 1);
           p.Note(p.RowStates(kList));
           b.ClickRowBox(kList, 1);
           p.Note(p.RowStates(kList));
         },
     .expected = {"rows 1000 2000", "rows 1000 1000"}},
};

struct Case {
  bool qt = false;
  const Row* row = nullptr;
};

// Lets googletest show a case as its backend followed by the row's name.
void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.qt ? "qt: " : "bench: ") << c.row->name;
}

// Prefixes the backend and keeps letters and digits, turning each run of other characters into one
// underscore. For example, "Row -1 changes the state of every row" becomes
// "bench_Row_1_changes_the_state_of_every_row".
std::string TestName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.qt ? "qt_" : "bench_";
  for (const char* c = info.param.row->name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
      name += *c;
    } else if (name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

// Every row appears twice, first for the bench and then for Qt. The Qt cases skip themselves when
// that backend is not built.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const bool qt : {false, true}) {
    for (const Row& row : kRows) cases.push_back({.qt = qt, .row = &row});
  }
  return cases;
}

class Conformance : public ::testing::TestWithParam<Case> {};

// The window must exist before acting, and keys are recorded only once the dialog is open. Events
// raised while closing also count toward the comparison, and the backend must report no problems.
TEST_P(Conformance, Row) {
  const Row& row = *GetParam().row;
  const std::unique_ptr<Backend> backend =
      GetParam().qt ? conformance::MakeQtBackend() : conformance::MakeBenchBackend();
  if (backend == nullptr) GTEST_SKIP() << "built without the Qt window";
  Probe probe(row.templateId);
  backend->Open(probe);
  ASSERT_NE(probe.window(), nullptr);
  probe.recordKeys = row.keys;
  row.act(*backend, probe);
  backend->Close(probe);
  EXPECT_EQ(probe.events, row.expected);
  EXPECT_EQ(backend->Problems(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, Conformance, ::testing::ValuesIn(AllCases()), TestName);

}  // namespace
