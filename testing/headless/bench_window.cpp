/*
 * Models a dialog's window for the headless bench: the constructor copies each control of the
 * template into a ControlState, and the platform::Window overrides read and change those states
 * instead of real controls. Every lookup goes through Control, Find, FindKind or Row. When the
 * control is missing, of the wrong kind or lacks the row, the lookup reports it to the bench as an
 * error and returns null, so the operation then does nothing or returns a neutral value. Text
 * writes, drawn icons, timers and posted commands go to the bench's record and queues, where tests
 * read them.
 */
#include "testing/headless/bench_window.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "resources/resource_ids.h"
#include "testing/headless/bench.h"

namespace testing::headless {

namespace {

// Dialog units become pixels through the base units of 8-point MS Sans Serif: an average
// character is 6 pixels wide and 13 high, a dialog unit a quarter and an eighth of that.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

}  // namespace

std::string Where(int templateId, int controlId) {
  return "template " + std::to_string(templateId) + ", control " + std::to_string(controlId);
}

BenchWindow::BenchWindow(Bench& bench, platform::Dialog& dialog,
                         const resources::DialogTemplate& source)
    : bench_(bench), dialog_(&dialog), source_(source) {
  // Control, Find and Row return pointers into controls_, and a reallocation would leave them
  // dangling; reserving sizes the vector once for the whole template.
  controls_.reserve(source.controls.size());
  for (const resources::ControlTemplate& t : source.controls) {
    ControlState c;
    // source points into the template that source_ refers to, so the template must outlive the
    // window.
    c.source = &t;
    c.id = t.id;
    c.kind = t.kind;
    c.style = t.style;
    c.text.Assign(t.text != nullptr ? t.text : "");
    // A control starts enabled unless WS_DISABLED is set, but visible only if WS_VISIBLE is set;
    // NextTabStop and FocusedPushButton pass over controls that are hidden or disabled.
    c.enabled = (t.style & resources::style::WS_DISABLED) == 0;
    c.visible = (t.style & resources::style::WS_VISIBLE) != 0;
    for (const char* item : t.items) c.items.emplace_back(item);
    controls_.push_back(std::move(c));
  }
  // Dialog units to client pixels with integer division: cx 200 gives 200 * 6 / 4 = 300, and cy
  // 100 gives 1300 / 8 = 162, the half pixel dropped.
  clientWidth_ = source.cx * kBaseUnitX / 4;
  clientHeight_ = source.cy * kBaseUnitY / 8;
}

const ControlState* BenchWindow::Control(int id) const {
  // IDC_STATIC never names a single control, so it is never found, even when template controls
  // carry it.
  if (id == resources::IDC_STATIC) return nullptr;
  for (const ControlState& c : controls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const ControlState* BenchWindow::Find(int id, const char* operation) const {
  const ControlState* c = Control(id);
  if (c == nullptr) bench_.Error(Where(source_.id, id) + ": no such control (" + operation + ")");
  return c;
}

ControlState* BenchWindow::Find(int id, const char* operation) {
  // The mutable overload runs the const lookup and casts the result back; the ControlState lives
  // in controls_ of this non-const window, so writing through it is well defined.
  return const_cast<ControlState*>(std::as_const(*this).Find(id, operation));
}

const ControlState* BenchWindow::FindKind(int id, resources::ControlKind kind,
                                          const char* operation) const {
  const ControlState* c = Find(id, operation);
  // A control of the wrong kind is reported and then treated like a missing one, so SetCheck on a
  // push button changes nothing.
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
  // The record entry keeps the text's buffer together with its length at this moment. A later
  // append into that buffer leaves the stored length, and so what this write showed, unchanged,
  // while Assign has given this write a buffer of its own.
  bench_.writes_.push_back({source_.id, id, c->text.buffer(), c->text.str().size(), false});
}

void BenchWindow::AppendItemText(int id, std::string_view text) {
  ControlState* c = Find(id, "AppendItemText");
  if (c == nullptr) return;
  // Append grows the buffer that earlier entries of the record hold; true marks this entry as an
  // append.
  c->text.Append(text);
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
  // The edit field follows the selection: entry 2 of "a", "b", "c" shows "c", and a cleared
  // selection empties the field.
  if (c->selection.index() >= 0) {
    c->text.Assign(c->items[static_cast<std::size_t>(index)]);
  } else {
    c->text.Assign("");
  }
}

void BenchWindow::ListInsertColumn(int id, int column, std::string_view heading, int width) {
  ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListInsertColumn");
  if (list == nullptr) return;
  // The position is clamped into 0..size: with two columns, column 7 appends as the third and -1
  // inserts at the front.
  const auto at =
      static_cast<std::size_t>(std::clamp(column, 0, static_cast<int>(list->columns.size())));
  list->columns.insert(list->columns.begin() + static_cast<std::ptrdiff_t>(at),
                       {std::string(heading), width});
}

void BenchWindow::ListSetExtendedStyle(int id, std::uint32_t style) {
  ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListSetExtendedStyle");
  if (list == nullptr) return;
  // Checked before the style is overwritten, since TurnsCheckBoxesOn compares the old and the new
  // style; only that change remaps the existing rows' states.
  const bool checkBoxesOn = platform::TurnsCheckBoxesOn(list->listExtendedStyle, style);
  list->listExtendedStyle = style;
  if (!checkBoxesOn) return;
  for (ListRow& row : list->rows) row.state = platform::RowStateWhenCheckBoxesTurnOn(row.state);
}

int BenchWindow::ListInsertRow(int id, int row, std::string_view text) {
  ControlState* list = FindKind(id, resources::ControlKind::ListView, "ListInsertRow");
  // A negative row is refused with -1 and no error; a row past the end appends, so row 10 of a
  // three-row list goes in at 3, which is returned.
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
  const ControlState* list = Control(id);
  // The item's own text (column 0) exists without columns; a subitem needs its column.
  if (column < 0 || (column > 0 && column >= static_cast<int>(list->columns.size()))) {
    bench_.Error(Where(source_.id, id) + ": no column " + std::to_string(column));
    return;
  }
  // The row grows to reach the column, and skipped columns stay empty: column 2 of a row with one
  // text resizes texts to three.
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
  // RowsAddressed turns row into an inclusive span first..last of rows to change, or nothing when
  // row addresses no row.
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
  // Queued on the bench, tagged with this window, instead of being handled within this call.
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
  // The window is not destroyed here; ended() and result() report the outcome.
  ended_ = true;
  result_ = result;
}

int BenchWindow::NextTabStop(int from, bool backwards) const {
  const int n = static_cast<int>(controls_.size());
  // When from is 0 or not found, the search starts just outside the list: at -1 going forward, so
  // the first step lands on index 0, and at n going backwards, so it lands on n-1.
  int start = backwards ? n : -1;
  for (int i = 0; i < n; ++i) {
    if (controls_[static_cast<std::size_t>(i)].id == from && from != 0) start = i;
  }
  // At most n steps, so each control is tried once and the last try is from itself; with no
  // controls the loop is skipped and 0 is returned.
  for (int step = 1; step <= n; ++step) {
    // The double modulo keeps negative positions in range: with n = 4, start 1 and going
    // backwards, step 2 gives ((-1 % 4) + 4) % 4 = 3.
    const int i = ((start + (backwards ? -step : step)) % n + n) % n;
    const ControlState& c = controls_[static_cast<std::size_t>(i)];
    if (c.id != resources::IDC_STATIC && (c.style & resources::style::WS_TABSTOP) != 0 &&
        c.visible && c.enabled) {
      return c.id;
    }
  }
  return 0;
}

int BenchWindow::FocusedPushButton() const {
  const ControlState* focused = Control(focus_);
  return focused != nullptr && focused->kind == resources::ControlKind::PushButton &&
                 focused->enabled && focused->visible
             ? focused->id
             : 0;
}

}  // namespace testing::headless
