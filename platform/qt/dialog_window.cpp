#include "platform/qt/dialog_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "platform/dialog_rules.h"
#include "platform/qt/dialog_controls.h"
#include "platform/qt/qt_platform.h"

namespace platform::qt {

namespace {

constexpr std::uint32_t LVIS_FOCUSED = 0x0001;
constexpr std::uint32_t LVIS_SELECTED = 0x0002;
// A row's state-image bits, kept in its first cell; they show as the row's check box while the
// list has check boxes, and are kept while it has none.
constexpr int kStateImageRole = Qt::UserRole + 1;
// List column widths are pixels laid out for the usual dialog font, whose average character
// is 6 pixels wide; they grow and shrink with the font actually used, as the dialog does.
constexpr int kLayoutBaseX = 6;

// The width a column needs so that its heading shows whole between the header's margins.
int HeadingWidth(const QHeaderView& header, const QString& heading) {
  const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
  return QFontMetrics(header.font()).horizontalAdvance(heading) + 2 * margin;
}

// How many pixels a cell's text lacks to show whole: the text's part of the cell (beside the
// check box, when the row has one) less the margins the list keeps on either side of a text;
// 0 when it fits.
int CellShortfall(const QTableWidget& list, const QTableWidgetItem& item) {
  QStyleOptionViewItem option;
  option.initFrom(list.viewport());
  option.rect = list.visualItemRect(&item);
  option.font = list.font();
  option.text = item.text();
  option.features = QStyleOptionViewItem::HasDisplay;
  if (item.flags().testFlag(Qt::ItemIsUserCheckable)) {
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
  }
  const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
  const int room =
      list.style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list.viewport()).width() -
      2 * margin;
  return std::max(0, QFontMetrics(list.font()).horizontalAdvance(item.text()) - room);
}

// A column never cuts a text short: where the dialog font is wider than the one the widths were
// chosen for, the column grows to show the cell whole. The list is wider than its columns, so
// the others keep their places.
void ShowCellWhole(QTableWidget& list, int row, int column) {
  const QTableWidgetItem* item = list.item(row, column);
  if (item == nullptr) return;
  const int shortfall = CellShortfall(list, *item);
  if (shortfall > 0) list.setColumnWidth(column, list.columnWidth(column) + shortfall);
}

// The key message of a Qt key press, as the keyboard would have delivered it on Windows.
platform::Msg KeyMessageOf(const QKeyEvent& event) {
  return platform::KeyDownMessage({.vk = VirtualKey(event.key()),
                                   .alt = event.modifiers().testFlag(Qt::AltModifier),
                                   .ctrl = event.modifiers().testFlag(Qt::ControlModifier),
                                   .autoRepeat = event.isAutoRepeat()});
}

}  // namespace

DialogWindow::DialogWindow(platform::Dialog& dialog,
                           const resources::DialogTemplate& dialogTemplate, QWidget* parent,
                           QtPlatform& platform)
    : QDialog(parent), dialog_(dialog), template_(dialogTemplate), platform_(platform) {
  Build();
}

DialogWindow::~DialogWindow() {
  StopTimers();
}

int DialogWindow::RunModalLoop() {
  if (ended_) return result_;
  setWindowModality(Qt::ApplicationModal);
  show();
  QEventLoop loop;
  loop_ = &loop;
  loop.exec(QEventLoop::DialogExec);
  loop_ = nullptr;
  return result_;
}

void DialogWindow::FocusFirstTabStop() {
  for (const Control& control : controls_) {
    if (control.widget->focusPolicy() != Qt::StrongFocus || control.widget->isHidden() ||
        !control.widget->isEnabled()) {
      continue;
    }
    control.widget->setFocus(Qt::TabFocusReason);
    return;
  }
}

void DialogWindow::StopTimers() {
  for (auto& [id, timer] : timers_) timer->stop();
}

bool DialogWindow::PreTranslateKey(const QKeyEvent& event) {
  if (ended_ || platform_.draining()) return false;
  return dialog_.PreTranslateMessage(KeyMessageOf(event));
}

QWidget* DialogWindow::Item(int id) const {
  const Control* control = Find(id);
  return control != nullptr ? control->widget : nullptr;
}

DialogWindow::Control* DialogWindow::Find(int id) {
  for (Control& control : controls_) {
    if (control.source->id == id) return &control;
  }
  return nullptr;
}

const DialogWindow::Control* DialogWindow::Find(int id) const {
  for (const Control& control : controls_) {
    if (control.source->id == id) return &control;
  }
  return nullptr;
}

QTableWidget* DialogWindow::List(int id) const {
  const Control* control = Find(id);
  return control != nullptr ? qobject_cast<QTableWidget*>(control->widget) : nullptr;
}

std::string DialogWindow::ItemText(int id) const {
  const Control* control = Find(id);
  if (control == nullptr) return {};
  if (auto* edit = qobject_cast<QLineEdit*>(control->widget)) return ToStdString(edit->text());
  if (auto* combo = qobject_cast<QComboBox*>(control->widget)) {
    return ToStdString(combo->currentText());
  }
  if (auto* edit = qobject_cast<QPlainTextEdit*>(control->widget)) {
    // What the user typed reads back with the tool's own line ends.
    if (edit->document()->isModified()) {
      return ToStdString(edit->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
    }
  }
  return control->text;
}

void DialogWindow::SetItemText(int id, std::string_view text) {
  Control* control = Find(id);
  if (control == nullptr) return;
  control->text.assign(text);
  QWidget* widget = control->widget;
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(ToQString(text));
    // A new text shows from its start, as an edit control shows it.
    edit->setCursorPosition(0);
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
    edit->setPlainText(control->shown.Reset(text));
    edit->document()->setModified(false);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    combo->setEditText(ToQString(text));
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(WithoutMnemonics(text));
  } else if (auto* group = dynamic_cast<GroupBox*>(widget)) {
    group->setTitle(WithoutMnemonics(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(ToQString(text));
  }
}

void DialogWindow::AppendItemText(int id, std::string_view text) {
  Control* control = Find(id);
  if (control == nullptr) return;
  auto* edit = qobject_cast<QPlainTextEdit*>(control->widget);
  // Other controls, and a field the user has typed into, take the whole text.
  if (edit == nullptr || edit->document()->isModified()) {
    SetItemText(id, control->text + std::string(text));
    return;
  }
  control->text.append(text);
  const std::optional<QString> end = control->shown.Append(text);
  if (!end) {
    // The end changes how the whole text decodes: it shows anew.
    SetItemText(id, std::string(control->text));
    return;
  }
  QTextDocument* document = edit->document();
  // Setting a text leaves nothing to undo; neither does an append, or the steps would pile up.
  const bool undo = document->isUndoRedoEnabled();
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(*end);
  document->setUndoRedoEnabled(undo);
  document->setModified(false);
  // As after a new text: the caret and the view at its start.
  edit->moveCursor(QTextCursor::Start);
  edit->horizontalScrollBar()->setValue(0);
  edit->verticalScrollBar()->setValue(0);
}

bool DialogWindow::IsItemEnabled(int id) const {
  const QWidget* widget = Item(id);
  return widget != nullptr && widget->isEnabled();
}

void DialogWindow::EnableItem(int id, bool enable) {
  if (QWidget* widget = Item(id)) widget->setEnabled(enable);
}

int DialogWindow::Check(int id) const {
  auto* box = qobject_cast<QCheckBox*>(Item(id));
  return box != nullptr && box->isChecked() ? platform::BST_CHECKED : platform::BST_UNCHECKED;
}

void DialogWindow::SetCheck(int id, int state) {
  if (auto* box = qobject_cast<QCheckBox*>(Item(id)))
    box->setChecked(state != platform::BST_UNCHECKED);
}

int DialogWindow::ComboSelection(int id) const {
  const Control* control = Find(id);
  if (control == nullptr || qobject_cast<QComboBox*>(control->widget) == nullptr) return -1;
  return control->selection.index();
}

void DialogWindow::SetComboSelection(int id, int index) {
  Control* control = Find(id);
  auto* combo = control != nullptr ? qobject_cast<QComboBox*>(control->widget) : nullptr;
  if (combo == nullptr) return;
  control->selection.Select(index, combo->count());
  if (control->selection.index() < 0) {
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
    return;
  }
  combo->setCurrentIndex(index);
}

void DialogWindow::ListInsertColumn(int id, int column, std::string_view heading, int width) {
  QTableWidget* list = List(id);
  if (list == nullptr || column < 0) return;
  const int at = std::min(column, list->columnCount());
  list->insertColumn(at);
  auto* header = new QTableWidgetItem(ToQString(heading));
  header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->setHorizontalHeaderItem(at, header);
  // The width scaled to the font, and at least what the heading needs.
  list->setColumnWidth(at, std::max(DialogUnits::MulDiv(width, units_.baseX, kLayoutBaseX),
                                    HeadingWidth(*list->horizontalHeader(), header->text())));
}

void DialogWindow::ListSetExtendedStyle(int id, std::uint32_t extendedStyle) {
  Control* control = Find(id);
  QTableWidget* list = List(id);
  if (control == nullptr || list == nullptr) return;
  const bool hadCheckBoxes = HasStyle(control->listExtendedStyle, platform::LVS_EX_CHECKBOXES);
  const bool turnsOn = platform::TurnsCheckBoxesOn(control->listExtendedStyle, extendedStyle);
  control->listExtendedStyle = extendedStyle;
  list->setShowGrid(HasStyle(extendedStyle, platform::LVS_EX_GRIDLINES));
  const bool checkBoxes = HasStyle(extendedStyle, platform::LVS_EX_CHECKBOXES);
  if (checkBoxes == hadCheckBoxes) return;
  // Turning the boxes off hides them and keeps the rows' state images.
  for (int row = 0; row < list->rowCount(); ++row) {
    const std::uint32_t image = RowStateImage(*list, row);
    SetRowStateImage(*list, row, turnsOn ? platform::RowStateWhenCheckBoxesTurnOn(image) : image,
                     checkBoxes);
    // A check box takes room from the row's first text.
    ShowCellWhole(*list, row, 0);
  }
}

int DialogWindow::ListInsertRow(int id, int row, std::string_view text) {
  const Control* control = Find(id);
  QTableWidget* list = List(id);
  if (control == nullptr || list == nullptr || row < 0) return -1;
  const int at = std::min(row, list->rowCount());
  list->insertRow(at);
  if (list->columnCount() > 0) {
    auto* item = new QTableWidgetItem(ToQString(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    list->setItem(at, 0, item);
    SetRowStateImage(*list, at, platform::RowStateOnInsert(control->listExtendedStyle),
                     HasStyle(control->listExtendedStyle, platform::LVS_EX_CHECKBOXES));
    ShowCellWhole(*list, at, 0);
  }
  return at;
}

void DialogWindow::ListSetItemText(int id, int row, int column, std::string_view text) {
  QTableWidget* list = List(id);
  if (list == nullptr || row < 0 || row >= list->rowCount() || column < 0 ||
      column >= list->columnCount()) {
    return;
  }
  QTableWidgetItem* item = list->item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    list->setItem(row, column, item);
  }
  item->setText(ToQString(text));
  ShowCellWhole(*list, row, column);
}

void DialogWindow::ListDeleteAllRows(int id) {
  if (QTableWidget* list = List(id)) list->setRowCount(0);
}

int DialogWindow::ListRowCount(int id) const {
  const QTableWidget* list = List(id);
  return list != nullptr ? list->rowCount() : 0;
}

std::uint32_t DialogWindow::ListItemState(int id, int row, std::uint32_t mask) const {
  const QTableWidget* list = List(id);
  if (list == nullptr || row < 0 || row >= list->rowCount()) return 0;
  std::uint32_t state = RowStateImage(*list, row);
  if (list->selectionModel()->isRowSelected(row, QModelIndex())) state |= LVIS_SELECTED;
  if (list->currentRow() == row) state |= LVIS_FOCUSED;
  return state & mask;
}

void DialogWindow::ListSetItemState(int id, int row, std::uint32_t state, std::uint32_t mask) {
  const Control* control = Find(id);
  QTableWidget* list = List(id);
  if (control == nullptr || list == nullptr) return;
  const std::optional<platform::RowSpan> rows = platform::RowsAddressed(row, list->rowCount());
  if (!rows) return;
  const bool checkBoxes = HasStyle(control->listExtendedStyle, platform::LVS_EX_CHECKBOXES);
  for (int r = rows->first; r <= rows->last; ++r) {
    if ((mask & platform::LVIS_STATEIMAGEMASK) != 0) {
      const std::uint32_t image = platform::RowStateAfterSet(RowStateImage(*list, r), state,
                                                             mask & platform::LVIS_STATEIMAGEMASK);
      SetRowStateImage(*list, r, image, checkBoxes);
    }
    if ((mask & LVIS_SELECTED) != 0) {
      const QModelIndex index = list->model()->index(r, 0);
      list->selectionModel()->select(
          index, ((state & LVIS_SELECTED) != 0 ? QItemSelectionModel::Select
                                               : QItemSelectionModel::Deselect) |
                     QItemSelectionModel::Rows);
    }
    if ((mask & LVIS_FOCUSED) != 0 && (state & LVIS_FOCUSED) != 0) {
      list->setCurrentCell(r, 0, QItemSelectionModel::NoUpdate);
    }
  }
}

std::uint32_t DialogWindow::RowStateImage(const QTableWidget& list, int row) {
  const QTableWidgetItem* item = list.item(row, 0);
  if (item == nullptr) return 0;
  // A box on show holds the newest state: the user may have clicked it.
  if (item->flags().testFlag(Qt::ItemIsUserCheckable)) {
    return item->checkState() == Qt::Checked ? platform::LVIS_CHECKED : platform::LVIS_UNCHECKED;
  }
  return item->data(kStateImageRole).toUInt() & platform::LVIS_STATEIMAGEMASK;
}

void DialogWindow::SetRowStateImage(QTableWidget& list, int row, std::uint32_t state,
                                    bool checkBoxes) {
  const std::uint32_t image = state & platform::LVIS_STATEIMAGEMASK;
  QTableWidgetItem* item = list.item(row, 0);
  if (item == nullptr) {
    if (list.columnCount() == 0) return;
    item = new QTableWidgetItem();
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    list.setItem(row, 0, item);
  }
  item->setData(kStateImageRole, image);
  if (checkBoxes && (image == platform::LVIS_CHECKED || image == platform::LVIS_UNCHECKED)) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(image == platform::LVIS_CHECKED ? Qt::Checked : Qt::Unchecked);
  } else {
    // Without check boxes, or with a state image that is no box, the row shows no box.
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    item->setData(Qt::CheckStateRole, QVariant());
  }
}

int DialogWindow::SetTimer(int timerId, unsigned periodMs) {
  if (!platform::TimerIdAccepted(timerId)) return 0;
  QTimer*& timer = timers_[timerId];
  if (timer == nullptr) {
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    // A tick that runs long is not made up for: the next comes when the loop runs again.
    connect(timer, &QTimer::timeout, this, [this, timerId] {
      Route(platform::Message{platform::Message::Kind::Timer, timerId});
    });
  }
  // Setting a running timer again restarts it with the new period.
  timer->start(static_cast<int>(platform::TimerPeriodMs(periodMs)));
  return timerId;
}

void DialogWindow::KillTimer(int timerId) {
  const auto it = timers_.find(timerId);
  if (it != timers_.end()) it->second->stop();
}

void DialogWindow::PostCommand(int id) {
  // Queued behind what is waiting, and dropped if the window is gone by then.
  QMetaObject::invokeMethod(
      this, [this, id] { Command(id); }, Qt::QueuedConnection);
}

void DialogWindow::SetIcon(platform::IconHandle icon, bool big) {
  // One QIcon carries both sizes; the big and the small icon are the same resource.
  (void)big;
  setWindowIcon(platform_.Icon(icon));
}

bool DialogWindow::IsMinimized() const {
  return isMinimized();
}

void DialogWindow::ClientSize(int& width, int& height) const {
  width = this->width();
  height = this->height();
}

void DialogWindow::DrawIcon(int x, int y, platform::IconHandle icon) {
  if (painter_ == nullptr) return;
  int width = 0;
  int height = 0;
  platform_.IconSize(width, height);
  painter_->drawPixmap(x, y, platform_.Icon(icon).pixmap(width, height));
}

void DialogWindow::EndModal(int result) {
  result_ = result;
  ended_ = true;
  // The window goes at once; nothing more reaches the dialog before its loop returns.
  hide();
  if (loop_ != nullptr) loop_->exit(0);
}

void DialogWindow::accept() {
  Command(platform::IDOK);
}

void DialogWindow::reject() {
  Command(platform::IDCANCEL);
}

void DialogWindow::Route(const platform::Message& message) {
  if (ended_) return;
  dialog_.Dispatch(message);
}

int DialogWindow::FocusedPushButton() const {
  QWidget* focused = focusWidget();
  if (qobject_cast<QPushButton*>(focused) == nullptr) return 0;
  for (const Control& control : controls_) {
    if (control.widget == focused) return control.source->id;
  }
  return 0;
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  // The dialog's own keys: Esc cancels, Enter presses the button the rules name or sends the
  // standard OK; Qt moves the focus on Tab itself. Keys dispatched by DrainMessages skip this.
  if (platform_.draining()) {
    event->ignore();
    return;
  }
  switch (platform::DialogKeyOf(KeyMessageOf(*event))) {
    case platform::DialogKey::Cancel:
      Command(platform::IDCANCEL);
      return;
    case platform::DialogKey::Enter: {
      const int target = platform::EnterButton(template_, FocusedPushButton());
      if (target == 0) {
        Command(platform::IDOK);
        return;
      }
      // A disabled button takes the key and does nothing.
      auto* button = qobject_cast<QPushButton*>(Item(target));
      if (button != nullptr && button->isEnabled() && !button->isHidden()) button->click();
      return;
    }
    case platform::DialogKey::Tab:
    case platform::DialogKey::None:
      event->ignore();
      return;
  }
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && qobject_cast<QPushButton*>(watched) != nullptr) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Not the button's: the key travels on to the dialog's own key handling.
      event->ignore();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The close box asks; the dialog ends itself through EndDialog if it agrees.
  event->ignore();
  Command(platform::IDCANCEL);
}

void DialogWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter_ = &painter;
  Route(platform::Message{platform::Message::Kind::Paint, 0});
  painter_ = nullptr;
}

}  // namespace platform::qt
