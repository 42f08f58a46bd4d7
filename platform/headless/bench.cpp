/*
 * Simulates a dialog host for tests, with no real window system. Bench registers itself as the
 * platform host. It builds a BenchWindow for each dialog from the dialog's resource template and
 * runs a message loop on a virtual BenchClock. Each BenchWindow holds control state (text, check
 * marks, combo selection, list columns and rows) that dialog code changes through the window
 * methods and that assertions read back, even after the window has closed. A scripted User queues
 * actions, which RunModal, RunScript and prompts take one at a time whenever no posted command,
 * queued input or timer tick is waiting. Timers, message boxes, file dialogs, field writes, drawn
 * icons, opened templates and errors are recorded for tests to check, and ClearRecord empties
 * those records.
 */
#include "platform/headless/bench.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/dialog_rules.h"
#include "resources/resource_ids.h"

namespace platform::headless {

namespace {

// Dialog units become pixels through the base units of 8-point MS Sans Serif: an average
// character is 6 pixels wide and 13 high, a dialog unit a quarter and an eighth of that.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
// IconSize reports this value for both width and height.
constexpr int kSystemIconSize = 32;

// Builds the place named at the start of error messages; Where(101, 1001) gives "template 101,
// control 1001".
std::string Where(int templateId, int controlId) {
  return "template " + std::to_string(templateId) + ", control " + std::to_string(controlId);
}

// Maps a virtual key to its modifier bit. Every key other than Shift, Ctrl and Alt gives
// kNoModifier, which IsKeyDown, SetKeyDown and the HoldKey/ReleaseKey actions use to reject it.
unsigned ModifierOf(unsigned vk) {
  if (vk == platform::VK_SHIFT) return kShift;
  if (vk == platform::VK_CONTROL) return kCtrl;
  if (vk == platform::VK_MENU) return kAlt;
  return kNoModifier;
}

}  // namespace

// ---- The scripted user ----

User& User::Add(Action action) {
  // Each builder below appends one action to the end of the script and returns the same User, so
  // calls chain; the bench consumes actions from the front, in the order they were added.
  actions_.push_back(std::move(action));
  return *this;
}

User& User::Click(int id) {
  Action a;
  a.kind = Action::Kind::Click;
  a.id = id;
  return Add(std::move(a));
}

User& User::Type(int id, std::string_view text) {
  Action a;
  a.kind = Action::Kind::Type;
  a.id = id;
  a.text = text;
  return Add(std::move(a));
}

User& User::SelectItem(int comboId, int index) {
  Action a;
  a.kind = Action::Kind::SelectItem;
  a.id = comboId;
  a.index = index;
  return Add(std::move(a));
}

User& User::TickRow(int listId, int row) {
  Action a;
  a.kind = Action::Kind::TickRow;
  a.id = listId;
  a.index = row;
  return Add(std::move(a));
}

User& User::Key(unsigned vk, unsigned modifiers, int repeats) {
  Action a;
  a.kind = Action::Kind::Key;
  a.vk = vk;
  a.modifiers = modifiers;
  // The repeat count travels in index. Perform sends the first key-down at once and queues index -
  // 1 repeats, so a count of 0 or 1 gives a single press.
  a.index = repeats;
  return Add(std::move(a));
}

User& User::Wait(std::uint32_t ms) {
  Action a;
  a.kind = Action::Kind::Wait;
  // Only the length is stored. StepWait fixes the end time when the wait reaches the front of the
  // script, not when it is added here.
  a.ms = ms;
  return Add(std::move(a));
}

User& User::ChooseFile(std::string_view path) {
  Action a;
  a.kind = Action::Kind::ChooseFile;
  // Only RunPrompt, while a file dialog is open, consumes ChooseFile and CancelFile; Perform
  // reports them as errors anywhere else.
  a.text = path;
  return Add(std::move(a));
}

User& User::CancelFile() {
  Action a;
  a.kind = Action::Kind::CancelFile;
  return Add(std::move(a));
}

User& User::Close() {
  Action a;
  a.kind = Action::Kind::Close;
  return Add(std::move(a));
}

User& User::HoldKey(unsigned vk) {
  Action a;
  a.kind = Action::Kind::HoldKey;
  a.vk = vk;
  return Add(std::move(a));
}

User& User::ReleaseKey(unsigned vk) {
  Action a;
  a.kind = Action::Kind::ReleaseKey;
  a.vk = vk;
  return Add(std::move(a));
}

// ---- The clock ----

void BenchClock::Sleep(std::uint32_t ms) {
  // Each sleep is recorded for tests before the time passes, so scheduled actions that fall due
  // within the sleep run during it.
  sleeps_.push_back(ms);
  AdvanceTo(NowMs() + ms);
}

void BenchClock::AdvanceTo(std::uint64_t ms) {
  // Runs scheduled actions in time order until none is due by ms. Equal times run in the order
  // they were scheduled. The search repeats on every pass, so an action scheduled by another
  // action still runs here if it is due by ms.
  for (;;) {
    auto next = std::min_element(scheduled_.begin(), scheduled_.end(),
                                 [](const Scheduled& a, const Scheduled& b) {
                                   return a.atMs != b.atMs ? a.atMs < b.atMs : a.order < b.order;
                                 });
    if (next == scheduled_.end() || next->atMs > ms) break;
    // The clock moves to the action's own time before the action runs, so the action sees that
    // time; an action already overdue runs at the current time, because the clock never moves
    // back.
    if (next->atMs > NowMs()) Advance(next->atMs - NowMs());
    // The action is moved out and erased before it is called, because calling it may push to
    // scheduled_ and invalidate next.
    std::function<void()> action = std::move(next->action);
    scheduled_.erase(next);
    action();
  }
  // After the last due action, the clock still ends at ms, e.g. AdvanceTo(500) with one action at
  // 200 runs it at 200 and then moves on to 500.
  if (ms > NowMs()) Advance(ms - NowMs());
}

void BenchClock::At(std::uint64_t ms, std::function<void()> action) {
  // nextOrder_ grows with every call, so actions scheduled for the same time run first-in,
  // first-out.
  scheduled_.push_back({ms, nextOrder_++, std::move(action)});
}

void BenchClock::RunDue() {
  // Runs only actions due at or before the current time, without moving the clock forward.
  AdvanceTo(NowMs());
}

std::uint64_t BenchClock::NextCallbackMs() const {
  // Returns UINT64_MAX when nothing is scheduled, so that taking the minimum in StepWait ignores
  // it.
  std::uint64_t next = UINT64_MAX;
  for (const Scheduled& s : scheduled_) next = std::min(next, s.atMs);
  return next;
}

// ---- A window ----

BenchWindow::BenchWindow(Bench& bench, platform::Dialog& dialog,
                         const resources::DialogTemplate& source)
    : bench_(bench), dialog_(&dialog), source_(source) {
  // Each control starts from its template: a null text becomes empty, the control is enabled
  // unless WS_DISABLED is set, and it is visible only if WS_VISIBLE is set.
  controls_.reserve(source.controls.size());
  for (const resources::ControlTemplate& t : source.controls) {
    ControlState c;
    c.source = &t;
    c.id = t.id;
    c.kind = t.kind;
    c.style = t.style;
    c.text.Assign(t.text != nullptr ? t.text : "");
    c.enabled = (t.style & resources::style::WS_DISABLED) == 0;
    c.visible = (t.style & resources::style::WS_VISIBLE) != 0;
    for (const char* item : t.items) c.items.emplace_back(item);
    controls_.push_back(std::move(c));
  }
  // Converts template dialog units to pixels: 4 horizontal units make one base unit, and 8
  // vertical ones do; with integer division, cx 200 gives 300 pixels and cy 100 gives 100 * 13 / 8
  // = 162.
  clientWidth_ = source.cx * kBaseUnitX / 4;
  clientHeight_ = source.cy * kBaseUnitY / 8;
}

const ControlState* BenchWindow::Control(int id) const {
  // IDC_STATIC never resolves to a control, so Find reports a lookup by that id as a missing
  // control.
  if (id == resources::IDC_STATIC) return nullptr;
  for (const ControlState& c : controls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const ControlState* BenchWindow::Find(int id, const char* operation) const {
  const ControlState* c = Control(id);
  // A missing control is logged as a test error and the caller gets null. The window methods built
  // on Find then do nothing, or return a neutral value.
  if (c == nullptr) bench_.Error(Where(source_.id, id) + ": no such control (" + operation + ")");
  return c;
}

ControlState* BenchWindow::Find(int id, const char* operation) {
  // The non-const overloads reuse the const lookup; casting away const is sound here because this
  // object is not const.
  return const_cast<ControlState*>(std::as_const(*this).Find(id, operation));
}

const ControlState* BenchWindow::FindKind(int id, resources::ControlKind kind,
                                          const char* operation) const {
  const ControlState* c = Find(id, operation);
  // A control with the right id but the wrong kind counts as missing, after an error names the
  // operation.
  if (c != nullptr && c->kind != kind) {
    bench_.Error(Where(source_.id, id) + ": wrong kind of control for " + operation);
    return nullptr;
  }
  return c;
}

ControlState* BenchWindow::FindKind(int id, resources::ControlKind kind, const char* operation) {
  return const_cast<ControlState*>(std::as_const(*this).FindKind(id, kind, operation));
}

const ListRow* BenchWindow::Row(int id, int row, const char* operation) const {
  const ControlState* list = FindKind(id, resources::ControlKind::ListView, operation);
  if (list == nullptr) return nullptr;
  // Rows are checked against the list's current size, so a row that ListDeleteAllRows removed is
  // an error, not a stale read.
  if (row < 0 || row >= static_cast<int>(list->rows.size())) {
    bench_.Error(Where(source_.id, id) + ": no row " + std::to_string(row) + " (" + operation +
                 ")");
    return nullptr;
  }
  return &list->rows[static_cast<std::size_t>(row)];
}

ListRow* BenchWindow::Row(int id, int row, const char* operation) {
  return const_cast<ListRow*>(std::as_const(*this).Row(id, row, operation));
}

std::string BenchWindow::ItemText(int id) const {
  const ControlState* c = Find(id, "ItemText");
  return c != nullptr ? c->text.str() : std::string();
}

void BenchWindow::SetItemText(int id, std::string_view text) {
  ControlState* c = Find(id, "SetItemText");
  if (c == nullptr) return;
  c->text.Assign(text);
  // Every write is logged with its window and control so that WritesTo can return the history of a
  // field, not just its final text; the last value marks an append.
  bench_.writes_.push_back({source_.id, id, c->text.buffer(), c->text.str().size(), false});
}

void BenchWindow::AppendItemText(int id, std::string_view text) {
  ControlState* c = Find(id, "AppendItemText");
  if (c == nullptr) return;
  c->text.Append(text);
  // The record taken after an append describes the field's whole text after the append.
  bench_.writes_.push_back({source_.id, id, c->text.buffer(), c->text.str().size(), true});
}

bool BenchWindow::IsItemEnabled(int id) const {
  const ControlState* c = Find(id, "IsItemEnabled");
  return c != nullptr && c->enabled;
}

void BenchWindow::EnableItem(int id, bool enable) {
  if (ControlState* c = Find(id, "EnableItem")) c->enabled = enable;
}

int BenchWindow::Check(int id) const {
  const ControlState* c = FindKind(id, resources::ControlKind::CheckBox, "Check");
  // Falls back to BST_UNCHECKED when the control is missing or is not a check box; the error has
  // already been logged.
  return c != nullptr ? c->check : platform::BST_UNCHECKED;
}

void BenchWindow::SetCheck(int id, int state) {
  if (ControlState* c = FindKind(id, resources::ControlKind::CheckBox, "SetCheck"))
    c->check = state;
}

int BenchWindow::ComboSelection(int id) const {
  const ControlState* c = FindKind(id, resources::ControlKind::ComboBox, "ComboSelection");
  return c != nullptr ? c->selection.index() : -1;
}

void BenchWindow::SetComboSelection(int id, int index) {
  ControlState* c = FindKind(id, resources::ControlKind::ComboBox, "SetComboSelection");
  if (c == nullptr) return;
  // An index out of range clears the selection and the edit field, as -1 does.
  c->selection.Select(index, static_cast<int>(c->items.size()));
  // The selection's own result decides the case, so a rejected index leaves the edit field empty
  // rather than reading items out of range.
  if (c->selection.index() >= 0) {
    c->text.Assign(c->items[static_cast<std::size_t>(index)]);
  } else {
    c->text.Assign("");
  }
}

void BenchWindow::ListInsertColumn(int id, int column, std::string_view heading, int width) {
  ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListInsertColumn");
  if (list == nullptr) return;
  // The position is clamped into the existing columns: with 3 columns, column 9 appends at 3 and
  // column -2 inserts at the front.
  const auto at =
      static_cast<std::size_t>(std::clamp(column, 0, static_cast<int>(list->columns.size())));
  list->columns.insert(list->columns.begin() + static_cast<std::ptrdiff_t>(at),
                       {std::string(heading), width});
}

void BenchWindow::ListSetExtendedStyle(int id, std::uint32_t style) {
  ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListSetExtendedStyle");
  if (list == nullptr) return;
  // Whether check boxes are just turning on is decided from the old and the new style, so the old
  // style must be read before it is overwritten; only that change rewrites the state of existing
  // rows.
  const bool checkBoxesOn = platform::TurnsCheckBoxesOn(list->listExtendedStyle, style);
  list->listExtendedStyle = style;
  if (!checkBoxesOn) return;
  for (ListRow& row : list->rows) row.state = platform::RowStateWhenCheckBoxesTurnOn(row.state);
}

int BenchWindow::ListInsertRow(int id, int row, std::string_view text) {
  ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListInsertRow");
  // A negative row is refused with -1. A row past the end is appended, and the actual index is
  // returned: with 2 rows, inserting at 5 gives 2.
  if (list == nullptr || row < 0) return -1;
  const int at = std::min(row, static_cast<int>(list->rows.size()));
  ListRow inserted;
  inserted.texts.emplace_back(text);
  inserted.state = platform::RowStateOnInsert(list->listExtendedStyle);
  list->rows.insert(list->rows.begin() + at, std::move(inserted));
  return at;
}

void BenchWindow::ListSetItemText(int id, int row, int column, std::string_view text) {
  ListRow* r = Row(id, row, "ListSetItemText");
  if (r == nullptr) return;
  // Row already found this id as a list view, so the lookup cannot return null here.
  const ControlState* list = Control(id);
  // The item's own text (column 0) exists without columns; a subitem needs its column.
  if (column < 0 || (column > 0 && column >= static_cast<int>(list->columns.size()))) {
    bench_.Error(Where(source_.id, id) + ": no column " + std::to_string(column));
    return;
  }
  // Missing texts before the column are filled with empty strings: a row holding only its item
  // text gets texts of size 3 when column 2 is set.
  if (r->texts.size() <= static_cast<std::size_t>(column)) {
    r->texts.resize(static_cast<std::size_t>(column) + 1);
  }
  r->texts[static_cast<std::size_t>(column)] = std::string(text);
}

void BenchWindow::ListDeleteAllRows(int id) {
  if (ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListDeleteAllRows")) {
    list->rows.clear();
  }
}

int BenchWindow::ListRowCount(int id) const {
  const ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListRowCount");
  return list != nullptr ? static_cast<int>(list->rows.size()) : 0;
}

std::uint32_t BenchWindow::ListItemState(int id, int row, std::uint32_t mask) const {
  const ListRow* r = Row(id, row, "ListItemState");
  return r != nullptr ? r->state & mask : 0;
}

void BenchWindow::ListSetItemState(int id, int row, std::uint32_t state, std::uint32_t mask) {
  ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListSetItemState");
  if (list == nullptr) return;
  // RowsAddressed turns the row argument into an inclusive span of rows, or nothing when it
  // addresses no row; every row in the span gets the same state change.
  const std::optional<platform::RowSpan> rows =
      platform::RowsAddressed(row, static_cast<int>(list->rows.size()));
  if (!rows) {
    bench_.Error(Where(source_.id, id) + ": no row " + std::to_string(row) + " (ListSetItemState)");
    return;
  }
  for (int r = rows->first; r <= rows->last; ++r) {
    ListRow& target = list->rows[static_cast<std::size_t>(r)];
    target.state = platform::RowStateAfterSet(target.state, state, mask);
  }
}

int BenchWindow::SetTimer(int timerId, unsigned periodMs) {
  return bench_.SetTimer(*this, timerId, periodMs);
}

void BenchWindow::KillTimer(int timerId) {
  bench_.KillTimer(*this, timerId);
}

void BenchWindow::PostCommand(int id) {
  // Posted commands go to their own queue, which DispatchNext serves before user input and timer
  // ticks.
  bench_.posted_.push_back({Bench::Queued::Kind::Command, this, id, 0, 0, false});
}

void BenchWindow::SetIcon(platform::IconHandle icon, bool big) {
  (big ? bigIcon_ : smallIcon_) = icon;
}

void BenchWindow::ClientSize(int& width, int& height) const {
  width = clientWidth_;
  height = clientHeight_;
}

void BenchWindow::SetClientSize(int width, int height) {
  clientWidth_ = width;
  clientHeight_ = height;
}

void BenchWindow::DrawIcon(int x, int y, platform::IconHandle icon) {
  bench_.drawnIcons_.push_back({source_.id, x, y, icon});
}

void BenchWindow::EndModal(int result) {
  // Only marks the end. The modal loop sees ended_ before its next step, and Close tears the
  // window down afterwards.
  ended_ = true;
  result_ = result;
}

int BenchWindow::NextTabStop(int from, bool backwards) const {
  // With no controls the search loop never runs and the result is 0, so the modulo never divides
  // by zero.
  const int n = static_cast<int>(controls_.size());
  // An unknown or zero from starts just outside the list, so the first step lands on the first
  // control going forward or on the last going backward.
  int start = backwards ? n : -1;
  for (int i = 0; i < n; ++i) {
    // If the id appears more than once, the last match becomes the start.
    if (controls_[static_cast<std::size_t>(i)].id == from && from != 0) start = i;
  }
  for (int step = 1; step <= n; ++step) {
    // Wraps in both directions, e.g. with 3 controls and start 2, step 1 gives 0, and going
    // backward from 0 gives 2. Step n comes back to the start, so a control that is the only tab
    // stop can be returned for itself.
    const int i = ((start + (backwards ? -step : step)) % n + n) % n;
    const ControlState& c = controls_[static_cast<std::size_t>(i)];
    if (c.id != resources::IDC_STATIC && (c.style & resources::style::WS_TABSTOP) != 0 &&
        c.visible && c.enabled) {
      return c.id;
    }
  }
  // 0 means no control is an enabled, visible tab stop.
  return 0;
}

int BenchWindow::FocusedPushButton() const {
  // Returns 0 unless the focus sits on an enabled, visible push button; EnterButton gets this as
  // the button Enter should press.
  const ControlState* focused = Control(focus_);
  return focused != nullptr && focused->kind == resources::ControlKind::PushButton &&
                 focused->enabled && focused->visible
             ? focused->id
             : 0;
}

// ---- The bench ----

Bench::Bench() {
  // Platform calls are routed to this bench while it lives. The destructor hands the platform a
  // null host, so no call reaches a destroyed bench.
  platform::SetHost(this);
}

Bench::~Bench() {
  platform::SetHost(nullptr);
}

void Bench::Error(std::string message) {
  errors_.push_back(std::move(message));
}

BenchWindow* Bench::Create(platform::Dialog& dialog) {
  // A dialog whose template id has no resource template gets no window. The caller receives null,
  // and the miss is logged as an error.
  const resources::DialogTemplate* source = resources::FindDialogTemplate(dialog.templateId());
  if (source == nullptr) {
    Error("no dialog template " + std::to_string(dialog.templateId()));
    return nullptr;
  }
  open_.push_back(std::make_unique<BenchWindow>(*this, dialog, *source));
  // opened_ keeps every template opened, in order, including ones already closed, until
  // ClearRecord.
  opened_.push_back(source->id);
  // A modal dialog disables its owner until it ends.
  if (dialog.owner() != nullptr) {
    if (BenchWindow* owner = FindOpen(*dialog.owner())) ++owner->disableCount_;
  }
  return open_.back().get();
}

void Bench::Initialize(BenchWindow& window) {
  // The frame is pushed before OnInitDialog, so Frontmost and the Queue calls already target this
  // window while it initializes.
  frames_.push_back({&window});
  window.dialog_->Attach(&window);
  const bool focusFirstTabStop = window.dialog_->OnInitDialog();
  // The dialog_ check skips focusing if OnInitDialog closed its own window; otherwise a true
  // result focuses the first tab stop, as NextTabStop(0, false) starts at the first control.
  if (focusFirstTabStop && window.dialog_ != nullptr) window.focus_ = window.NextTabStop(0, false);
}

void Bench::Close(BenchWindow& window) {
  platform::Dialog* dialog = window.dialog_;
  // A second close, or a close of a window whose dialog is already detached, does nothing, so the
  // owner's disable count is lowered only once.
  if (dialog == nullptr) return;
  if (dialog->owner() != nullptr) {
    if (BenchWindow* owner = FindOpen(*dialog->owner())) --owner->disableCount_;
  }
  // Destroy is dispatched while the dialog is still attached, so its handler can still use the
  // window; timers and queued input are removed only afterwards.
  dialog->Dispatch({platform::Message::Kind::Destroy, 0});
  // The window's timers and waiting messages die with it.
  std::erase_if(timerList_, [&](const Timer& t) { return t.window == &window; });
  std::erase_if(posted_, [&](const Queued& q) { return q.window == &window; });
  std::erase_if(input_, [&](const Queued& q) { return q.window == &window; });
  // Detaching comes after the erasures, so nothing left in a queue or timer list points at this
  // window.
  dialog->Attach(nullptr);
  window.dialog_ = nullptr;
  std::erase_if(frames_, [&](const Frame& f) { return f.window == &window; });
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->get() != &window) continue;
    // The closed window is kept by template id for FindWindow and the assertions, and a later
    // close of the same template replaces it; moving the unique_ptr keeps the window at the same
    // address.
    closed_[window.templateId()] = std::move(*it);
    open_.erase(it);
    break;
  }
}

BenchWindow* Bench::Frontmost() const {
  // Searches from the newest frame and skips null frames, which RunPrompt pushes for prompts
  // without a window.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->window != nullptr) return it->window;
  }
  return nullptr;
}

BenchWindow* Bench::FindOpen(const platform::Dialog& dialog) const {
  for (const auto& w : open_) {
    if (w->dialog_ == &dialog) return w.get();
  }
  return nullptr;
}

BenchWindow* Bench::FindOpenTemplate(int templateId) const {
  // Searches from the newest window, so with two open windows of one template the later one is
  // found.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if ((*it)->templateId() == templateId) return it->get();
  }
  return nullptr;
}

const BenchWindow* Bench::FindWindow(int templateId) const {
  // Open windows come first, so an open window shadows a closed one of the same template.
  if (const BenchWindow* w = FindOpenTemplate(templateId)) return w;
  auto closed = closed_.find(templateId);
  return closed != closed_.end() ? closed->second.get() : nullptr;
}

bool Bench::IsOpen(int templateId) const {
  return FindOpenTemplate(templateId) != nullptr;
}

void Bench::SendCommand(BenchWindow& window, int id) {
  if (window.dialog_ != nullptr) window.dialog_->Dispatch({platform::Message::Kind::Command, id});
}

// ---- Timers ----

int Bench::SetTimer(BenchWindow& window, int timerId, unsigned periodMs) {
  // A failed set returns 0 and leaves no entry in the timer log; a successful one returns timerId.
  if (timersFail_ || !platform::TimerIdAccepted(timerId)) return 0;
  const std::uint64_t now = clock_.NowMs();
  const unsigned period = platform::TimerPeriodMs(periodMs);
  auto running = std::find_if(timerList_.begin(), timerList_.end(), [&](const Timer& t) {
    return t.window == &window && t.id == timerId;
  });
  // The log keeps the period as requested, while the timer runs with the period TimerPeriodMs
  // gives; the last field tells whether the timer was already running.
  timerLog_.push_back({TimerRecord::Op::Set, window.templateId(), timerId, periodMs, now,
                       running != timerList_.end()});
  // Setting a running timer again restarts it with the new period.
  if (running != timerList_.end()) {
    running->periodMs = period;
    running->nextFireMs = now + period;
    running->ready = false;
  } else {
    // timerOrder_ breaks ties when two timers become ready at the same moment.
    timerList_.push_back({&window, timerId, period, now + period, false, 0, timerOrder_++});
  }
  return timerId;
}

void Bench::KillTimer(BenchWindow& window, int timerId) {
  // Killing a timer that does not exist is not an error; the log only records that nothing was
  // removed.
  const auto removed = std::erase_if(
      timerList_, [&](const Timer& t) { return t.window == &window && t.id == timerId; });
  timerLog_.push_back(
      {TimerRecord::Op::Kill, window.templateId(), timerId, 0, clock_.NowMs(), removed != 0});
}

void Bench::RefreshTimers() {
  const std::uint64_t now = clock_.NowMs();
  for (Timer& t : timerList_) {
    if (t.nextFireMs > now) continue;
    // However often it fell due, a timer has at most one tick waiting.
    if (!t.ready) {
      t.ready = true;
      t.readyAtMs = t.nextFireMs;
    }
    // Moves the next firing to the first period boundary after now: with period 100, next firing
    // 100 and now 350, (250 / 100 + 1) * 100 = 300 gives 400, while readyAtMs stays 100.
    t.nextFireMs += ((now - t.nextFireMs) / t.periodMs + 1) * t.periodMs;
  }
}

std::uint64_t Bench::NextTimerFireMs() const {
  std::uint64_t next = UINT64_MAX;
  for (const Timer& t : timerList_) next = std::min(next, t.nextFireMs);
  return next;
}

// ---- The message loop ----

Bench::Dispatched Bench::DispatchNext(Mode mode) {
  // Each call first runs the clock's due actions and marks due timers, then serves at most one
  // message, in priority order: posted command, queued input, oldest ready timer.
  clock_.RunDue();
  RefreshTimers();
  if (!posted_.empty()) {
    // The entry is copied and popped before dispatch, because a handler can post or queue further
    // messages.
    const Queued q = posted_.front();
    posted_.pop_front();
    SendCommand(*q.window, q.id);
    return Dispatched::Command;
  }
  if (!input_.empty()) {
    const Queued q = input_.front();
    input_.pop_front();
    switch (q.kind) {
      case Queued::Kind::Click:
        return DeliverClick(*q.window, q.id);
      case Queued::Kind::Close:
        // Closing a window that is disabled, for example by its own modal child, is swallowed like
        // any other ignored input.
        if (!q.window->enabled()) return Dispatched::Other;
        SendCommand(*q.window, platform::IDCANCEL);
        return Dispatched::Close;
      case Queued::Kind::Key:
        // Dispatched straight to the control, a key gets no dialog handling.
        if (mode == Mode::Loop) DeliverKey(*q.window, q.vk, q.modifiers, q.repeat);
        return Dispatched::Other;
      case Queued::Kind::Command:
        break;
    }
    return Dispatched::Other;
  }
  // The ready timer with the earliest readyAtMs wins; equal times go to the timer created first.
  auto due = timerList_.end();
  for (auto it = timerList_.begin(); it != timerList_.end(); ++it) {
    if (!it->ready) continue;
    if (due == timerList_.end() || it->readyAtMs < due->readyAtMs ||
        (it->readyAtMs == due->readyAtMs && it->order < due->order)) {
      due = it;
    }
  }
  if (due == timerList_.end()) return Dispatched::None;
  // The tick is consumed before the handler runs, so a handler that sets the timer again starts a
  // fresh cycle, and the tick is logged even if the window has closed.
  due->ready = false;
  BenchWindow& window = *due->window;
  const int id = due->id;
  timerLog_.push_back({TimerRecord::Op::Tick, window.templateId(), id, 0, clock_.NowMs(), true});
  if (window.dialog_ != nullptr) window.dialog_->Dispatch({platform::Message::Kind::Timer, id});
  return Dispatched::Other;
}

bool Bench::StepWait() {
  // Returns false only when the next action is not a Wait; a wait in progress returns true until
  // its time has passed, so the loops keep dispatching during it.
  if (user_.actions_.empty() || user_.actions_.front().kind != Action::Kind::Wait) return false;
  Action& wait = user_.actions_.front();
  const std::uint64_t now = clock_.NowMs();
  // The end time is fixed the first time the wait is reached; e.g. a 300 ms wait reached at 1000
  // ends at 1300.
  if (!wait.started) {
    wait.started = true;
    wait.untilMs = now + wait.ms;
  }
  if (now >= wait.untilMs) {
    user_.actions_.pop_front();
    return true;
  }
  // Idle time passes up to the next event: a tick falling due, a scheduled action, or the end.
  const std::uint64_t next = std::min({wait.untilMs, NextTimerFireMs(), clock_.NextCallbackMs()});
  // The max keeps the clock from being asked to move backward.
  clock_.AdvanceTo(std::max(next, now));
  return true;
}

int Bench::RunModal(platform::Dialog& dialog) {
  BenchWindow* window = Create(dialog);
  // A dialog without a template returns -1 and is never initialized.
  if (window == nullptr) return -1;
  Initialize(*window);
  while (!window->ended_) {
    if (DispatchNext(Mode::Loop) != Dispatched::None) continue;
    if (StepWait()) continue;
    if (user_.empty()) {
      // The script has run out: the user presses Esc. A dialog that still stays open is ended,
      // so that a test cannot hang.
      if (!window->exhaustCancelSent_) {
        window->exhaustCancelSent_ = true;
        SendCommand(*window, platform::IDCANCEL);
      } else {
        Error("template " + std::to_string(window->templateId()) +
              ": did not close when the script ran out");
        window->EndModal(platform::IDCANCEL);
      }
      continue;
    }
    // The action is copied and popped before Perform, because its handler may open a nested modal
    // loop or prompt that consumes further actions from the same script.
    const Action action = user_.actions_.front();
    user_.actions_.pop_front();
    Perform(*window, action);
  }
  const int result = window->result_;
  Close(*window);
  return result;
}

void Bench::Perform(BenchWindow& window, const Action& action) {
  const int t = window.templateId();
  switch (action.kind) {
    case Action::Kind::Click:
      DeliverClick(window, action.id);
      return;
    case Action::Kind::Type: {
      ControlState* c = window.Find(action.id, "Type");
      // Input to a disabled window or a disabled or hidden control is dropped without an error, as
      // a real user's would be.
      if (c == nullptr || !window.enabled() || !c->enabled || !c->visible) return;
      if (c->kind == resources::ControlKind::Edit) {
        if ((c->style & resources::style::ES_READONLY) != 0) {
          Error(Where(t, action.id) + ": typed into a read-only field");
          return;
        }
        c->text.Assign(action.text);
      } else if (c->kind == resources::ControlKind::ComboBox) {
        c->text.Assign(action.text);
        // Typing into a combo box changes only its edit text; the selection is told it was typed
        // over rather than picked.
        c->selection.Typed();
      } else {
        Error(Where(t, action.id) + ": typed into a control without a text field");
        return;
      }
      window.focus_ = action.id;
      return;
    }
    case Action::Kind::SelectItem: {
      ControlState* c = window.FindKind(action.id, resources::ControlKind::ComboBox, "SelectItem");
      if (c == nullptr || !window.enabled() || !c->enabled || !c->visible) return;
      if (action.index < 0 || action.index >= static_cast<int>(c->items.size())) {
        Error(Where(t, action.id) + ": no entry " + std::to_string(action.index));
        return;
      }
      c->selection.Select(action.index, static_cast<int>(c->items.size()));
      c->text.Assign(c->items[static_cast<std::size_t>(action.index)]);
      window.focus_ = action.id;
      return;
    }
    case Action::Kind::TickRow: {
      ControlState* c = window.FindKind(action.id, resources::ControlKind::ListView, "TickRow");
      if (c == nullptr || !window.enabled() || !c->enabled || !c->visible) return;
      // Ticking needs LVS_EX_CHECKBOXES on the list; without it the action is a test error.
      if ((c->listExtendedStyle & platform::LVS_EX_CHECKBOXES) == 0) {
        Error(Where(t, action.id) + ": the list has no check boxes");
        return;
      }
      ListRow* row = window.Row(action.id, action.index, "TickRow");
      if (row == nullptr) return;
      // A click on a row's box changes only that row's state; unlike DeliverClick, no command is
      // sent.
      row->state = platform::RowStateAfterBoxClick(row->state);
      window.focus_ = action.id;
      return;
    }
    case Action::Kind::Key:
      // The first key-down is delivered at once and is not a repeat; e.g. repeats 3 sends one now
      // and queues 2 keys marked as repeats.
      DeliverKey(window, action.vk, action.modifiers, false);
      // The keyboard's repeats come as input behind what is waiting; a command the first
      // key-down posted is handled before the next one.
      for (int i = 1; i < action.index; ++i) {
        input_.push_back({Queued::Kind::Key, &window, 0, action.vk, action.modifiers, true});
      }
      return;
    case Action::Kind::Close:
      // Like a click on the title bar's close button, this sends IDCANCEL, and only while the
      // window is enabled.
      if (window.enabled()) SendCommand(window, platform::IDCANCEL);
      return;
    case Action::Kind::HoldKey:
    case Action::Kind::ReleaseKey:
      if (ModifierOf(action.vk) == kNoModifier) {
        Error("only Shift, Ctrl and Alt can be held, not key " + std::to_string(action.vk));
        return;
      }
      SetKeyDown(action.vk, action.kind == Action::Kind::HoldKey);
      return;
    case Action::Kind::ChooseFile:
    case Action::Kind::CancelFile:
      // Answers for a file dialog are taken only by RunPrompt, so reaching Perform means no file
      // dialog asked for one.
      Error("template " + std::to_string(t) + ": a file dialog answer, but no file dialog is open");
      return;
    case Action::Kind::Wait:
      return;  // StepWait handles it
  }
}

Bench::Dispatched Bench::DeliverClick(BenchWindow& window, int id) {
  // Returns Other for every click that sends no command, so DrainMessages keeps going after an
  // ignored click.
  if (window.dialog_ == nullptr) return Dispatched::Other;
  ControlState* c = window.Find(id, "Click");
  if (c == nullptr) return Dispatched::Other;
  if (c->kind != resources::ControlKind::PushButton &&
      c->kind != resources::ControlKind::CheckBox) {
    // Only push buttons and check boxes take clicks; any other kind is a test error, even when
    // disabled.
    Error(Where(window.templateId(), id) + ": clicked a control that is no button");
    return Dispatched::Other;
  }
  if (!window.enabled() || !c->enabled || !c->visible) return Dispatched::Other;
  window.focus_ = id;
  if (c->kind == resources::ControlKind::CheckBox) {
    // The check mark flips before the command is sent, so the handler reads the new state; any
    // state other than checked becomes checked.
    c->check = c->check == platform::BST_CHECKED ? platform::BST_UNCHECKED : platform::BST_CHECKED;
  }
  SendCommand(window, id);
  return Dispatched::Command;
}

void Bench::DeliverKey(BenchWindow& window, unsigned vk, unsigned modifiers, bool repeat) {
  if (window.dialog_ == nullptr || !window.enabled()) return;
  const unsigned saved = keyModifiers_;
  // For this key only, its own modifiers join the held ones, so IsKeyDown inside the handlers sees
  // both; the old value is restored, which keeps nested deliveries correct.
  keyModifiers_ = modifiers;
  const platform::Msg msg = platform::KeyDownMessage({.vk = vk,
                                                      .alt = IsKeyDown(platform::VK_MENU),
                                                      .ctrl = IsKeyDown(platform::VK_CONTROL),
                                                      .autoRepeat = repeat});
  // Dialog key handling runs only when PreTranslateMessage returns false.
  if (!window.dialog_->PreTranslateMessage(msg)) DialogKey(window, msg);
  keyModifiers_ = saved;
}

void Bench::DialogKey(BenchWindow& window, const platform::Msg& msg) {
  switch (platform::DialogKeyOf(msg)) {
    case platform::DialogKey::Cancel:
      SendCommand(window, platform::IDCANCEL);
      return;
    case platform::DialogKey::Enter: {
      // With no target, Enter sends IDOK as a command, without a click on any control.
      const int target = platform::EnterButton(window.source_, window.FocusedPushButton());
      if (target == 0) {
        SendCommand(window, platform::IDOK);
        return;
      }
      // Enter presses the button where it is: the focus stays.
      const int focus = window.focus_;
      DeliverClick(window, target);
      window.focus_ = focus;
      return;
    }
    case platform::DialogKey::Tab:
      // Shift held, or given with the key, moves the focus backward.
      window.focus_ = window.NextTabStop(window.focus_, IsKeyDown(platform::VK_SHIFT));
      return;
    case platform::DialogKey::None:
      return;
  }
}

Bench::PromptAnswer Bench::RunPrompt(platform::Dialog* owner, bool fileDialog, std::string& path) {
  // The owner is disabled for as long as the prompt is up, and the same count is lowered on the
  // way out.
  BenchWindow* ownerWindow = owner != nullptr ? FindOpen(*owner) : nullptr;
  if (ownerWindow != nullptr) ++ownerWindow->disableCount_;
  // The prompt has no window of its own; this null frame is skipped by Frontmost, so queued input
  // still goes to the window behind.
  frames_.push_back({nullptr});
  // With the script run out, a message box counts as answered with OK, and a file dialog as
  // cancelled.
  const PromptAnswer unanswered = fileDialog ? PromptAnswer::Cancel : PromptAnswer::Ok;
  PromptAnswer answer = unanswered;
  for (;;) {
    if (DispatchNext(Mode::Loop) != Dispatched::None) continue;
    if (StepWait()) continue;
    if (user_.empty()) break;
    // Only the first action not taken by dispatch or a wait is judged, and the loop ends after
    // that single decision.
    const Action& next = user_.actions_.front();
    const bool dismiss = next.kind == Action::Kind::Close ||
                         (next.kind == Action::Kind::Key && next.vk == platform::VK_ESCAPE);
    bool taken = true;
    if (fileDialog && next.kind == Action::Kind::ChooseFile) {
      answer = PromptAnswer::File;
      path = next.text;
    } else if (fileDialog && (next.kind == Action::Kind::CancelFile || dismiss)) {
      answer = PromptAnswer::Cancel;
    } else if (!fileDialog &&
               (dismiss || (next.kind == Action::Kind::Key && next.vk == platform::VK_RETURN) ||
                (next.kind == Action::Kind::Click && next.id == platform::IDOK))) {
      answer = PromptAnswer::Ok;
    } else {
      taken = false;  // meant for a window behind: the user answered the prompt first
    }
    // An action not taken stays at the front of the script for the window behind the prompt.
    if (taken) user_.actions_.pop_front();
    break;
  }
  frames_.pop_back();
  if (ownerWindow != nullptr) --ownerWindow->disableCount_;
  return answer;
}

void Bench::MessageBox(platform::Dialog* owner, std::string_view text) {
  // The box is logged under the owner's template id, or 0 without an owner.
  boxes_.push_back(
      {std::string(text), platform::kApplicationName, owner != nullptr ? owner->templateId() : 0});
  std::string unused;
  RunPrompt(owner, false, unused);
}

bool Bench::OpenFileDialog(platform::Dialog* owner, const platform::FileDialogSpec& options,
                           std::string& path) {
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  // Null strings in the options are logged as empty strings.
  fileDialogs_.push_back({owner != nullptr ? owner->templateId() : 0,
                          text(options.defaultExtension), text(options.fileName), options.flags,
                          text(options.filter), text(options.title)});
  std::string chosen;
  // Only a ChooseFile answer writes path; on cancel the caller's path stays as it was.
  if (RunPrompt(owner, true, chosen) != PromptAnswer::File) return false;
  path = chosen;
  return true;
}

void Bench::DrainMessages() {
  for (;;) {
    const Dispatched d = DispatchNext(Mode::Drain);
    // Stops after the first command or close, so a test can inspect state after one handler, or
    // when nothing is waiting; timer ticks and other messages do not stop it.
    if (d == Dispatched::None || d == Dispatched::Command || d == Dispatched::Close) return;
  }
}

bool Bench::IsKeyDown(unsigned vk) {
  const unsigned modifier = ModifierOf(vk);
  // Keys other than Shift, Ctrl and Alt always count as up.
  return modifier != kNoModifier && ((heldModifiers_ | keyModifiers_) & modifier) != 0;
}

void Bench::SetKeyDown(unsigned vk, bool down) {
  const unsigned modifier = ModifierOf(vk);
  if (modifier == kNoModifier) {
    Error("only Shift, Ctrl and Alt can be held, not key " + std::to_string(vk));
    return;
  }
  // Holding sets the key's bit and releasing clears it, so holding twice is the same as holding
  // once.
  heldModifiers_ = down ? heldModifiers_ | modifier : heldModifiers_ & ~modifier;
}

platform::IconHandle Bench::LoadIcon(int resourceId) {
  // Only the main icon loads, and only when it has images; its handle is its resource id, and any
  // other id gives 0 and an error.
  if (resourceId == resources::IDI_MAIN && !resources::MainIconImages().empty()) return resourceId;
  Error("no icon " + std::to_string(resourceId));
  return 0;
}

void Bench::IconSize(int& width, int& height) {
  width = kSystemIconSize;
  height = kSystemIconSize;
}

// ---- Tests without a loop ----

bool Bench::Open(platform::Dialog& dialog) {
  // Opens a dialog without a modal loop, so a test drives it with RunScript, Pump and the Queue
  // calls and closes it with Destroy.
  BenchWindow* window = Create(dialog);
  if (window == nullptr) return false;
  Initialize(*window);
  return true;
}

void Bench::Destroy(platform::Dialog& dialog) {
  BenchWindow* window = FindOpen(dialog);
  if (window == nullptr) {
    Error("Destroy: the dialog of template " + std::to_string(dialog.templateId()) +
          " is not open");
    return;
  }
  Close(*window);
}

void Bench::RunScript() {
  // The target is fixed at the start, so actions keep going to this window even if it opens
  // others.
  BenchWindow* window = Frontmost();
  if (window == nullptr) {
    Error("RunScript: no dialog is open");
    return;
  }
  while (!window->ended_) {
    if (DispatchNext(Mode::Loop) != Dispatched::None) continue;
    if (StepWait()) continue;
    // Unlike RunModal, an empty script returns at once, with no Esc sent and the window left open.
    if (user_.empty()) return;
    const Action action = user_.actions_.front();
    user_.actions_.pop_front();
    Perform(*window, action);
  }
}

void Bench::Pump() {
  // Serves messages until none is waiting; it takes no user actions and does not advance the
  // clock.
  while (DispatchNext(Mode::Loop) != Dispatched::None) {
  }
}

void Bench::Paint(int templateId) {
  // Paints the newest open window of the template; a closed one gets an error.
  BenchWindow* window = FindOpenTemplate(templateId);
  if (window == nullptr || window->dialog_ == nullptr) {
    Error("Paint: no open window of template " + std::to_string(templateId));
    return;
  }
  window->dialog_->Dispatch({platform::Message::Kind::Paint, 0});
}

void Bench::QueueClick(int id) {
  // The window is chosen when the input is queued; if it closes first, Close removes the entry.
  if (BenchWindow* window = Frontmost()) {
    input_.push_back({Queued::Kind::Click, window, id, 0, 0, false});
  } else {
    Error("QueueClick: no dialog is open");
  }
}

void Bench::QueueClose() {
  if (BenchWindow* window = Frontmost()) {
    input_.push_back({Queued::Kind::Close, window, 0, 0, 0, false});
  } else {
    Error("QueueClose: no dialog is open");
  }
}

void Bench::QueueKey(unsigned vk, unsigned modifiers) {
  if (BenchWindow* window = Frontmost()) {
    input_.push_back({Queued::Kind::Key, window, 0, vk, modifiers, false});
  } else {
    Error("QueueKey: no dialog is open");
  }
}

void Bench::SetMinimized(int templateId, bool minimized) {
  if (BenchWindow* window = FindOpenTemplate(templateId)) {
    window->SetMinimized(minimized);
  } else {
    Error("SetMinimized: no open window of template " + std::to_string(templateId));
  }
}

void Bench::SetClientSize(int templateId, int width, int height) {
  if (BenchWindow* window = FindOpenTemplate(templateId)) {
    window->SetClientSize(width, height);
  } else {
    Error("SetClientSize: no open window of template " + std::to_string(templateId));
  }
}

// ---- Assertions ----

const ControlState* Bench::Inspect(int templateId, int controlId, const char* what) {
  // Falls back to the last closed window of the template, so assertions still work after a dialog
  // has ended.
  const BenchWindow* window = FindWindow(templateId);
  if (window == nullptr) {
    Error(std::string(what) + ": no window of template " + std::to_string(templateId));
    return nullptr;
  }
  const ControlState* c = window->Control(controlId);
  if (c == nullptr) Error(Where(templateId, controlId) + ": no such control (" + what + ")");
  return c;
}

std::string Bench::Text(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "Text");
  return c != nullptr ? c->text.str() : std::string();
}

bool Bench::Enabled(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "Enabled");
  return c != nullptr && c->enabled;
}

bool Bench::Visible(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "Visible");
  return c != nullptr && c->visible;
}

int Bench::Check(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "Check");
  return c != nullptr ? c->check : platform::BST_UNCHECKED;
}

int Bench::ComboSelection(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ComboSelection");
  return c != nullptr ? c->selection.index() : -1;
}

std::vector<std::string> Bench::ComboItems(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ComboItems");
  // Returns a copy, so a test keeps a snapshot that later changes do not touch.
  return c != nullptr ? c->items : std::vector<std::string>();
}

std::vector<ListColumn> Bench::ListColumns(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ListColumns");
  return c != nullptr ? c->columns : std::vector<ListColumn>();
}

std::uint32_t Bench::ListExtendedStyle(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ListExtendedStyle");
  return c != nullptr ? c->listExtendedStyle : 0;
}

int Bench::ListRowCount(int templateId, int controlId) {
  const ControlState* c = Inspect(templateId, controlId, "ListRowCount");
  return c != nullptr ? static_cast<int>(c->rows.size()) : 0;
}

std::vector<std::string> Bench::ListRowTexts(int templateId, int controlId, int row) {
  const ControlState* c = Inspect(templateId, controlId, "ListRowTexts");
  if (c == nullptr) return {};
  // Out-of-range rows give an empty vector together with a logged error.
  if (row < 0 || row >= static_cast<int>(c->rows.size())) {
    Error(Where(templateId, controlId) + ": no row " + std::to_string(row));
    return {};
  }
  return c->rows[static_cast<std::size_t>(row)].texts;
}

std::uint32_t Bench::ListRowState(int templateId, int controlId, int row) {
  const ControlState* c = Inspect(templateId, controlId, "ListRowState");
  if (c == nullptr) return 0;
  if (row < 0 || row >= static_cast<int>(c->rows.size())) {
    Error(Where(templateId, controlId) + ": no row " + std::to_string(row));
    return 0;
  }
  return c->rows[static_cast<std::size_t>(row)].state;
}

std::vector<std::string> Bench::MessageBoxTexts() const {
  std::vector<std::string> texts;
  for (const MessageBoxRecord& box : boxes_) texts.push_back(box.text);
  return texts;
}

std::vector<std::string> Bench::WritesTo(int templateId, int controlId) const {
  std::vector<std::string> texts;
  for (const FieldWrite& w : writes_) {
    // Texts come back in the order they were written, including appends.
    if (w.templateId == templateId && w.controlId == controlId) texts.emplace_back(w.text());
  }
  return texts;
}

// Empties only the records and errors; open windows, timers, queued messages and the script stay
// as they are.
void Bench::ClearRecord() {
  boxes_.clear();
  writes_.clear();
  timerLog_.clear();
  fileDialogs_.clear();
  drawnIcons_.clear();
  opened_.clear();
  errors_.clear();
  clock_.ClearSleeps();
}

}  // namespace platform::headless
