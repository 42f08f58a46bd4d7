#include "platform/qt/dialog_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>

#include "platform/dialog_rules.h"
#include "platform/qt/dialog_window.h"

// Building a dialog's window from its template: a widget per control, placed and styled as the
// dialog manager would create the control.
namespace platform::qt {

namespace {

using resources::ControlKind;
namespace style = resources::style;

constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;  // on a window; on a control WS_GROUP
constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;  // on a window; on a control WS_TABSTOP
constexpr std::uint32_t SS_TYPEMASK = 0x001F;
constexpr std::uint32_t SS_RIGHT = 0x0002;
constexpr std::uint32_t SS_SIMPLE = 0x000B;
constexpr std::uint32_t SS_LEFTNOWORDWRAP = 0x000C;
constexpr std::uint32_t SS_ETCHEDHORZ = 0x0010;
constexpr std::uint32_t SS_ETCHEDVERT = 0x0011;
// Between a check box and its label, in dialog units.
constexpr int kCheckBoxLabelSpacing = 2;

bool IsDecoration(ControlKind kind) {
  return kind == ControlKind::GroupBox || kind == ControlKind::Frame;
}

bool HasBorder(const resources::ControlTemplate& control) {
  return HasStyle(control.style, style::WS_BORDER) ||
         HasStyle(control.exStyle, style::WS_EX_CLIENTEDGE);
}

// A read-only edit shows the dialog's background, as it does on Windows.
void ShowAsReadOnly(QWidget& edit) {
  QPalette palette = edit.palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edit.setPalette(palette);
}

Qt::Alignment StaticAlignment(std::uint32_t styleBits) {
  switch (styleBits & SS_TYPEMASK) {
    case style::SS_CENTER:
      return Qt::AlignHCenter | Qt::AlignTop;
    case SS_RIGHT:
      return Qt::AlignRight | Qt::AlignTop;
    default:
      return Qt::AlignLeft | Qt::AlignTop;
  }
}

// The width a control leaves for its text.
int TextRoom(QWidget& widget) {
  if (dynamic_cast<GroupBox*>(&widget) != nullptr) {
    // The title starts an average character and a little in, and keeps as far from the right.
    return widget.width() - 2 * (QFontMetrics(widget.font()).averageCharWidth() + 2);
  }
  if (auto* label = qobject_cast<QLabel*>(&widget)) {
    return label->contentsRect().width() - std::max(label->indent(), 0);
  }
  if (qobject_cast<QCheckBox*>(&widget) != nullptr) {
    return widget.width() - widget.style()->pixelMetric(QStyle::PM_IndicatorWidth) -
           widget.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) - 1;
  }
  if (qobject_cast<QPushButton*>(&widget) != nullptr) {
    return widget.width() - widget.style()->pixelMetric(QStyle::PM_ButtonMargin) -
           2 * widget.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  }
  return widget.width();
}

// Texts were laid out for the Windows dialog font, and a stand-in face of the same average
// width can still run wider on a given text. A one-line text that would be cut narrows its
// font just enough to fit, down to a limit; taller statics wrap instead.
void FitText(QWidget& widget, const QString& text) {
  constexpr int kNarrowestStretch = 80;
  const QFontMetrics metrics(widget.font());
  if (auto* label = qobject_cast<QLabel*>(&widget);
      label != nullptr && label->contentsRect().height() >= 2 * metrics.height()) {
    return;
  }
  int needed = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    needed = std::max(needed, metrics.horizontalAdvance(QString(line).remove(QLatin1Char('&'))));
  }
  const int room = TextRoom(widget);
  if (needed <= room || room <= 0) return;
  QFont narrower = widget.font();
  narrower.setStretch(std::max(kNarrowestStretch, room * 100 / needed));
  widget.setFont(narrower);
}

}  // namespace

GroupBox::GroupBox(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void GroupBox::setTitle(const QString& title) {
  title_ = title;
  update();
}

void GroupBox::paintEvent(QPaintEvent* event) {
  (void)event;
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const int top = metrics.height() / 2 - 1;
  const QRect frame(0, top, width() - 2, height() - top - 2);
  // The etched edge: a shadow line with a light line one pixel below and right of it.
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(frame.translated(1, 1));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(frame);
  if (title_.isEmpty()) return;
  const int textLeft = metrics.averageCharWidth() + 2;
  const QRect textRect(textLeft, 0, metrics.horizontalAdvance(title_) + 2, metrics.height());
  painter.fillRect(textRect, palette().color(QPalette::Window));
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(textRect.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, title_);
}

int CheckBoxStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const {
  if (metric == QStyle::PM_CheckBoxLabelSpacing) return labelSpacing_;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void DialogWindow::Build() {
  const bool appWindow =
      HasStyle(template_.exStyle, style::WS_EX_APPWINDOW) || parentWidget() == nullptr;
  Qt::WindowFlags flags = appWindow ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (HasStyle(template_.style, style::WS_SYSMENU)) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  if (HasStyle(template_.style, WS_MINIMIZEBOX)) flags |= Qt::WindowMinimizeButtonHint;
  if (HasStyle(template_.style, WS_MAXIMIZEBOX)) flags |= Qt::WindowMaximizeButtonHint;
  setWindowFlags(flags);
  setWindowTitle(ToQString(template_.caption != nullptr ? template_.caption : ""));

  const QFont dialogFont = DialogFont(template_);
  setFont(dialogFont);
  units_ = UnitsOf(dialogFont);
  setFixedSize(units_.X(template_.cx), units_.Y(template_.cy));
  checkBoxStyle_ = new CheckBoxStyle(units_.X(kCheckBoxLabelSpacing));
  checkBoxStyle_->setParent(this);

  controls_.reserve(template_.controls.size());
  for (const resources::ControlTemplate& control : template_.controls) {
    Control entry;
    entry.source = &control;
    entry.text = control.text != nullptr ? control.text : "";
    entry.widget = CreateControl(control);
    (void)entry.shown.Reset(entry.text);
    controls_.push_back(entry);
  }

  // Stacking as the dialog manager leaves it: a control earlier in the template lies above a
  // later one, and the frames and group boxes lie below every control they frame.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if (!IsDecoration(it->source->kind)) it->widget->raise();
  }
  for (const Control& control : controls_) {
    if (IsDecoration(control.source->kind)) control.widget->lower();
  }
}

// A group box's frame and caption.
QWidget* DialogWindow::NewGroupBox(const resources::ControlTemplate& control) {
  return new GroupBox(WithoutMnemonics(control.text != nullptr ? control.text : ""), this);
}

// A static text: aligned and wrapped as its style says, framed when it has an edge.
QWidget* DialogWindow::NewStatic(const resources::ControlTemplate& control) {
  auto* label = new QLabel(WithoutMnemonics(control.text != nullptr ? control.text : ""), this);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(StaticAlignment(control.style));
  const std::uint32_t type = control.style & SS_TYPEMASK;
  label->setWordWrap(type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP);
  if (HasStyle(control.style, style::SS_SUNKEN) ||
      HasStyle(control.exStyle, style::WS_EX_STATICEDGE)) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
    label->setIndent(1);
  } else if (HasStyle(control.style, style::WS_BORDER)) {
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setLineWidth(1);
    label->setIndent(1);
  }
  // A static text without notification lets the mouse through, as on Windows.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// An etched line or rectangle.
QWidget* DialogWindow::NewFrame(const resources::ControlTemplate& control) {
  auto* frame = new QFrame(this);
  switch (control.style & SS_TYPEMASK) {
    case SS_ETCHEDHORZ:
      frame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
      break;
    case SS_ETCHEDVERT:
      frame->setFrameStyle(QFrame::VLine | QFrame::Sunken);
      break;
    default:
      frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
      break;
  }
  frame->setLineWidth(1);
  frame->setMidLineWidth(0);
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  return frame;
}

// An edit field: several lines with the scroll bars its style names, or one line.
QWidget* DialogWindow::NewEdit(const resources::ControlTemplate& control) {
  const QString text = ToQString(control.text != nullptr ? control.text : "");
  const bool readOnly = HasStyle(control.style, style::ES_READONLY);
  if (HasStyle(control.style, style::ES_MULTILINE)) {
    auto* edit = new QPlainTextEdit(this);
    edit->setReadOnly(readOnly);
    edit->setTabChangesFocus(true);
    edit->document()->setDocumentMargin(1);
    const bool scrollsSideways = HasStyle(control.style, style::WS_HSCROLL) ||
                                 HasStyle(control.style, style::ES_AUTOHSCROLL);
    edit->setLineWrapMode(scrollsSideways ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    edit->setVerticalScrollBarPolicy(HasStyle(control.style, style::WS_VSCROLL)
                                         ? Qt::ScrollBarAlwaysOn
                                         : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(HasStyle(control.style, style::WS_HSCROLL)
                                           ? Qt::ScrollBarAlwaysOn
                                           : Qt::ScrollBarAlwaysOff);
    if (HasBorder(control)) {
      edit->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    } else if (HasStyle(control.exStyle, style::WS_EX_STATICEDGE)) {
      edit->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      edit->setLineWidth(1);
    } else {
      edit->setFrameStyle(QFrame::NoFrame);
    }
    edit->setPlainText(ToDisplayLines(control.text != nullptr ? control.text : ""));
    edit->document()->setModified(false);
    if (readOnly) ShowAsReadOnly(*edit);
    return edit;
  } else {
    auto* edit = new QLineEdit(text, this);
    edit->setReadOnly(readOnly);
    edit->setFrame(HasBorder(control) || HasStyle(control.exStyle, style::WS_EX_STATICEDGE));
    edit->setCursorPosition(0);
    if (readOnly) ShowAsReadOnly(*edit);
    return edit;
  }
}

// A push button, which the dialog's rules press on Enter.
QWidget* DialogWindow::NewPushButton(const resources::ControlTemplate& control) {
  const QString text = ToQString(control.text != nullptr ? control.text : "");
  const int id = control.id;
  auto* button = new QPushButton(text, this);
  // Enter is the dialog's business (keyPressEvent), not the focused button's.
  button->setAutoDefault(false);
  // Of several buttons with the default style, the first in the template is the default.
  if (id == platform::DefaultPushButton(template_)) button->setDefault(true);
  // A default QPushButton clicks itself on Enter, with Alt held too; the dialog decides.
  button->installEventFilter(this);
  connect(button, &QPushButton::clicked, this, [this, id] { Command(id); });
  return button;
}

// An automatic check box.
QWidget* DialogWindow::NewCheckBox(const resources::ControlTemplate& control) {
  const QString text = ToQString(control.text != nullptr ? control.text : "");
  const int id = control.id;
  auto* box = new QCheckBox(text, this);
  box->setStyle(checkBoxStyle_);
  // The box covers what lies beneath it, such as the top edge of the group box it sits on.
  box->setAutoFillBackground(true);
  // An automatic check box has toggled itself by the time its click is routed.
  connect(box, &QCheckBox::clicked, this, [this, id] { Command(id); });
  return box;
}

// A combo box with an edit field: typed text stays typed text.
QWidget* DialogWindow::NewComboBox(const resources::ControlTemplate& control) {
  const QString text = ToQString(control.text != nullptr ? control.text : "");
  const int id = control.id;
  auto* combo = new QComboBox(this);
  combo->setEditable(true);
  // Typed text stays typed text: no completion, and Enter adds no entry.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setCompleter(nullptr);
  for (const char* item : control.items) combo->addItem(ToQString(item));
  combo->setCurrentIndex(-1);
  combo->setEditText(text);
  // Neither Enter in the edit field nor leaving it chooses the entry the text equals, as
  // Qt would: Enter is the dialog's key, and typed text stays typed text.
  QObject::disconnect(combo->lineEdit(), &QLineEdit::returnPressed, combo, nullptr);
  QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
  // What the user types leaves no entry selected; a choice from the list selects one.
  connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, id] {
    if (Control* typedInto = Find(id)) typedInto->selection.Typed();
  });
  connect(combo, &QComboBox::activated, this, [this, id, combo](int index) {
    if (Control* chosenFrom = Find(id)) chosenFrom->selection.Select(index, combo->count());
  });
  return combo;
}

// A report list view: rows selected whole, no grid, rows as tall as a check box.
QWidget* DialogWindow::NewListView(const resources::ControlTemplate& control) {
  auto* list = new QTableWidget(0, 0, this);
  list->verticalHeader()->hide();
  list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->horizontalHeader()->setHighlightSections(false);
  list->horizontalHeader()->setStretchLastSection(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setShowGrid(false);
  list->setWordWrap(false);
  list->setCornerButtonEnabled(false);
  // Rows and header as tall as a report view makes them: a line of the font and a little,
  // and at least the height of a check box.
  const int lineHeight = QFontMetrics(font()).height();
  const int rowHeight = std::max(lineHeight + 4, 17);
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setMinimumSectionSize(rowHeight);
  list->verticalHeader()->setDefaultSectionSize(rowHeight);
  list->horizontalHeader()->setFixedHeight(lineHeight + 5);
  list->setFrameStyle(HasBorder(control) ? (QFrame::StyledPanel | QFrame::Sunken)
                                         : QFrame::NoFrame);
  return list;
}

QWidget* DialogWindow::CreateControl(const resources::ControlTemplate& control) {
  const QString text = ToQString(control.text != nullptr ? control.text : "");
  QWidget* widget = nullptr;
  switch (control.kind) {
    case ControlKind::GroupBox:
      widget = NewGroupBox(control);
      break;
    case ControlKind::Static:
      widget = NewStatic(control);
      break;
    case ControlKind::Frame:
      widget = NewFrame(control);
      break;
    case ControlKind::Edit:
      widget = NewEdit(control);
      break;
    case ControlKind::PushButton:
      widget = NewPushButton(control);
      break;
    case ControlKind::CheckBox:
      widget = NewCheckBox(control);
      break;
    case ControlKind::ComboBox:
      widget = NewComboBox(control);
      break;
    case ControlKind::ListView:
      widget = NewListView(control);
      break;
  }

  if (control.kind == ControlKind::ComboBox) {
    // The template's height includes the dropped-down list; the closed box is one line high.
    const QRect area = units_.Rect(control.x, control.y, control.cx, control.cy);
    widget->setGeometry(area.x(), area.y(), area.width(),
                        std::min(area.height(), widget->sizeHint().height()));
  } else {
    widget->setGeometry(units_.Rect(control.x, control.y, control.cx, control.cy));
  }

  if (control.kind == ControlKind::Static || control.kind == ControlKind::PushButton ||
      control.kind == ControlKind::CheckBox || control.kind == ControlKind::GroupBox) {
    FitText(*widget, text);
  }

  // Group boxes, static texts and frames never take the focus.
  const bool interactive = control.kind != ControlKind::GroupBox &&
                           control.kind != ControlKind::Static &&
                           control.kind != ControlKind::Frame;
  if (!interactive) {
    widget->setFocusPolicy(Qt::NoFocus);
  } else {
    widget->setFocusPolicy(HasStyle(control.style, style::WS_TABSTOP) ? Qt::StrongFocus
                                                                      : Qt::ClickFocus);
  }
  if (HasStyle(control.style, style::WS_DISABLED)) widget->setEnabled(false);
  if (!HasStyle(control.style, style::WS_VISIBLE)) widget->setHidden(true);
  return widget;
}

}  // namespace platform::qt
