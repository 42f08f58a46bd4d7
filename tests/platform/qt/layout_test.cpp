/*
 * Checks the Qt layer that turns dialog templates into widgets. The first tests check pure
 * conversions: dialog units to pixels, tool text to display lines, file filters and key codes. The
 * later ones use the QtWindowTest fixture, which installs the Qt platform. For each listed
 * template they check that the window builds one widget per control, of the matching class, at the
 * scaled place, with the expected text and enabled and visible state. ShownText and IsWidgetOfKind
 * read a widget back so it can be compared with its template entry. The last two tests cover the
 * default button and a template id that has no template.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/dialog_layout.h"
#include "qt_fixture.h"
#include "resources/resource_ids.h"

namespace {

using qt_test::QtWindowTest;
using resources::ControlKind;

// A dialog with no handlers of its own, so these tests see only what the Qt window builds from the
// template id it is given.
class PlainDialog : public platform::Dialog {
 public:
  explicit PlainDialog(int templateId) : platform::Dialog(templateId) {}
};

// DialogUnits gives dlu times baseX over 4 across and dlu times baseY over 8 down, rounding halves
// away from zero. For 319 units down that is 319 * 13 / 8 = 518.375, which gives 518.
TEST(DialogUnitsTest, ConvertLikeTheDialogManagerRoundingHalvesUp) {
  struct Case {
    const char* name;
    int dlu;
    int x;
    int y;
  };
  // A font with an average character width of 6 and a height of 13 pixels.
  const platform::qt::DialogUnits units{6, 13};
  const Case cases[] = {
      {"zero", 0, 0, 0},
      {"one unit", 1, 2, 2},           // 1.5 and 1.625 round up
      {"four units", 4, 6, 7},         // 6 and 6.5
      {"main width", 319, 479, 518},   // 478.5 rounds up
      {"main height", 204, 306, 332},  // 331.5 rounds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(units.X(c.dlu), c.x);
    EXPECT_EQ(units.Y(c.dlu), c.y);
  }
  // MulDiv is the shared rounding step; it is checked here on a negative product because the table
  // above covers only positive ones.
  EXPECT_EQ(platform::qt::DialogUnits::MulDiv(-3, 6, 4), -5);  // -4.5 rounds away from zero
}

TEST(DialogLayoutTest, TextsForWidgets) {
  struct Case {
    const char* name;
    std::string tool;
    const char* lines;
  };
  // ToDisplayLines keeps each CRLF or lone LF as one line break and drops a CR that no LF follows.
  // Text that does not decode as UTF-8 is shown one character per byte.
  const Case cases[] = {
      {"CRLF breaks", "Entered in ICCmd mode\r\nExit ICCmd mode\r\n",
       "Entered in ICCmd mode\nExit ICCmd mode\n"},
      {"a lone LF breaks too", "Start ExtIntrfCtrl calibration\nFailure!",
       "Start ExtIntrfCtrl calibration\nFailure!"},
      {"a lone CR is dropped", "a\rb", "ab"},
      {"bytes that are no UTF-8 show one character each", std::string("UID:\xC4\x01", 6),
       "UID:\xC3\x84\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::qt::ToDisplayLines(c.tool), QString::fromUtf8(c.lines));
  }
  // A single & marks a mnemonic and is removed, while && stands for one literal ampersand.
  EXPECT_EQ(platform::qt::WithoutMnemonics("&Start && stop"), QStringLiteral("Start & stop"));
}

// GrowingText keeps the shown form of everything given so far. Append returns only the converted
// new end when that matches converting the whole again. Otherwise it returns an empty optional,
// and the caller must Reset with the whole text. The path string records which way each end after
// the first went.
TEST(DialogLayoutTest, AGrowingTextShowsAsTheWholeWouldWithOnlyItsEndConverted) {
  struct Case {
    const char* name = "";
    std::vector<std::string> ends = {};
    const char* path = "";  // per end: 'a' appended alone, 'r' the whole shown again
  };
  // An end that cuts a character in two, or that is not UTF-8, forces one reset. After that, later
  // ends append again, and once the whole is shown as bytes, further bytes append too. A CR ending
  // one end and an LF starting the next still append, and the result shows a single break.
  const Case cases[] = {
      {.name = "relay lines",
       .ends = {"Switch relay Ok\r\n", "Switch relay Ok\r\n", "Switch relay FAILURE\r\n"},
       .path = "aa"},
      {.name = "CR and LF in two ends", .ends = {"one\r", "\ntwo\r", "\r\n"}, .path = "aa"},
      {.name = "UTF-8 ends", .ends = {"Gr\xC3\xBC\xC3\x9F", "e \xE2\x82\xAC"}, .path = "a"},
      {.name = "a character cut between two ends",
       .ends = {"x\xE2\x82", "\xAC y", " z"},
       .path = "ra"},
      {.name = "an end that is no UTF-8 turns the whole to bytes",
       .ends = {"Gr\xC3\xBC", "\xFF", "\xC3\xBC"},
       .path = "ra"},
      {.name = "bytes stay bytes", .ends = {"\xFF abc", "def", "\xC3\xBC"}, .path = "aa"},
      {.name = "a stray continuation byte is no cut character",
       .ends = {"abc\x80", "\xBC"},
       .path = "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::qt::GrowingText text;
    std::string whole = c.ends.front();
    // Reset starts the text over and returns how the whole is shown; the loop then grows that
    // string with each appended end.
    QString shown = text.Reset(whole);
    EXPECT_EQ(shown, platform::qt::ToDisplayLines(whole));
    std::string path;
    for (std::size_t i = 1; i < c.ends.size(); ++i) {
      whole += c.ends[i];
      if (std::optional<QString> end = text.Append(c.ends[i])) {
        shown += *end;
        path += 'a';
      } else {
        // When Append declines, the expected display is rebuilt from the full concatenation, so
        // the check below holds both branches to the same ToDisplayLines of the whole.
        shown = text.Reset(whole);
        path += 'r';
      }
      EXPECT_EQ(shown, platform::qt::ToDisplayLines(whole)) << "after end " << i;
    }
    EXPECT_EQ(path, c.path);
  }
}

// FileDialogFilter reads label and pattern pairs separated by |, ending at ||, and joins the
// entries with ;;. In these examples, a label that already shows its pattern in parentheses is
// kept as it is. Otherwise, the semicolon-separated patterns are added in parentheses, separated
// by spaces. A null filter gives an empty string.
TEST(DialogLayoutTest, FileDialogFilterAndSuffix) {
  EXPECT_EQ(platform::qt::FileDialogFilter("Binary files (*.bin)|*.bin||"),
            QStringLiteral("Binary files (*.bin)"));
  EXPECT_EQ(platform::qt::FileDialogFilter("Images|*.bin;*.img|All files (*.*)|*.*||"),
            QStringLiteral("Images (*.bin *.img);;All files (*.*)"));
  EXPECT_EQ(platform::qt::FileDialogFilter(nullptr), QString());
  // DefaultSuffix drops a leading *. and leaves a bare extension unchanged.
  EXPECT_EQ(platform::qt::DefaultSuffix("*.bin"), QStringLiteral("bin"));
  EXPECT_EQ(platform::qt::DefaultSuffix("bin"), QStringLiteral("bin"));
}

// VirtualKey maps a Qt key to the platform's key code. Key_Exclam gets 0x31, on the same pattern
// by which Key_5 gets 0x35. A key with no mapping, such as Key_Eacute, gives 0.
TEST(DialogLayoutTest, VirtualKeyCodes) {
  struct Case {
    int qt;
    unsigned vk;
  };
  const Case cases[] = {{Qt::Key_T, 0x54},      {Qt::Key_E, 0x45},      {Qt::Key_U, 0x55},
                        {Qt::Key_5, 0x35},      {Qt::Key_Exclam, 0x31}, {Qt::Key_Return, 0x0D},
                        {Qt::Key_Escape, 0x1B}, {Qt::Key_Shift, 0x10},  {Qt::Key_Control, 0x11},
                        {Qt::Key_F5, 0x74},     {Qt::Key_Eacute, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qt);
    EXPECT_EQ(platform::qt::VirtualKey(c.qt), c.vk);
  }
}

// What a control of each kind shows, read from its widget.
QString ShownText(QWidget& widget) {
  // Each widget class keeps its visible text in a different property: a group box its title, a
  // multi-line edit its plain text, a combo box its current text. Any other widget gives an empty
  // string.
  if (auto* label = qobject_cast<QLabel*>(&widget)) return label->text();
  if (auto* group = dynamic_cast<platform::qt::GroupBox*>(&widget)) return group->title();
  if (auto* button = qobject_cast<QAbstractButton*>(&widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(&widget)) return edit->text();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(&widget)) return edit->toPlainText();
  if (auto* combo = qobject_cast<QComboBox*>(&widget)) return combo->currentText();
  return {};
}

// An edit must be a QPlainTextEdit when its style has ES_MULTILINE and a QLineEdit otherwise, and
// a list view must be a QTableWidget. A kind the switch does not name gives false.
bool IsWidgetOfKind(QWidget& widget, const resources::ControlTemplate& control) {
  switch (control.kind) {
    case ControlKind::GroupBox:
      return dynamic_cast<platform::qt::GroupBox*>(&widget) != nullptr;
    case ControlKind::Static:
      return qobject_cast<QLabel*>(&widget) != nullptr;
    case ControlKind::Frame:
      return qobject_cast<QFrame*>(&widget) != nullptr;
    case ControlKind::Edit:
      return (control.style & resources::style::ES_MULTILINE) != 0
                 ? qobject_cast<QPlainTextEdit*>(&widget) != nullptr
                 : qobject_cast<QLineEdit*>(&widget) != nullptr;
    case ControlKind::PushButton:
      return qobject_cast<QPushButton*>(&widget) != nullptr;
    case ControlKind::CheckBox:
      return qobject_cast<QCheckBox*>(&widget) != nullptr;
    case ControlKind::ComboBox:
      return qobject_cast<QComboBox*>(&widget) != nullptr;
    case ControlKind::ListView:
      return qobject_cast<QTableWidget*>(&widget) != nullptr;
  }
  return false;
}

// Builds each listed template's window directly, with no modal loop, and compares it control by
// control with the template. It checks widget class, geometry in scaled dialog units, shown text,
// enabled and hidden state from the style bits, text read back through ItemText, and combo box
// items.
TEST_F(QtWindowTest, EveryTemplateBuildsEveryControlAtItsScaledPlaceWithItsText) {
  for (const int id : {resources::IDD_MAIN, resources::IDD_ICTRL_CMD, resources::IDD_ECTRL_CMD,
                       resources::IDD_RELAY_TEST}) {
    SCOPED_TRACE(id);
    const resources::DialogTemplate* dialogTemplate = resources::FindDialogTemplate(id);
    ASSERT_NE(dialogTemplate, nullptr);
    PlainDialog dialog(id);
    platform::qt::DialogWindow window(dialog, *dialogTemplate, nullptr, platform);
    const platform::qt::DialogUnits& units = window.units();

    // The units come from the dialog's own font, of the template's point size.
    EXPECT_EQ(window.font().pointSize(), dialogTemplate->pointSize);
    // The vertical base is the full line height of the dialog's font. The horizontal base is only
    // checked to lie between 4 and 9 pixels.
    EXPECT_EQ(units.baseY, QFontMetrics(window.font()).height());
    EXPECT_GE(units.baseX, 4);
    EXPECT_LE(units.baseX, 9);
    EXPECT_EQ(window.windowTitle(), QString::fromLatin1(dialogTemplate->caption));
    // The client size is the template's cx and cy passed through the same X and Y conversions as
    // the controls.
    EXPECT_EQ(window.size(), QSize(units.X(dialogTemplate->cx), units.Y(dialogTemplate->cy)));

    // The window keeps its controls in template order, so index i pairs each widget with its
    // template entry.
    ASSERT_EQ(window.controls().size(), dialogTemplate->controls.size());
    for (std::size_t i = 0; i < dialogTemplate->controls.size(); ++i) {
      const resources::ControlTemplate& control = dialogTemplate->controls[i];
      SCOPED_TRACE(std::to_string(control.id) + " \"" + control.text + "\"");
      QWidget& widget = *window.controls()[i].widget;
      EXPECT_TRUE(IsWidgetOfKind(widget, control));
      const QRect place = units.Rect(control.x, control.y, control.cx, control.cy);
      if (control.kind == ControlKind::ComboBox) {
        // The template's height includes the dropped-down list.
        EXPECT_EQ(widget.pos(), place.topLeft());
        EXPECT_EQ(widget.width(), place.width());
        EXPECT_LE(widget.height(), place.height());
      } else {
        EXPECT_EQ(widget.geometry(), place);
      }
      // List views and frames show no text. Statics and group boxes show the text without mnemonic
      // markers, while other controls show it only converted to QString.
      if (control.kind != ControlKind::ListView && control.kind != ControlKind::Frame) {
        EXPECT_EQ(ShownText(widget),
                  control.kind == ControlKind::Static || control.kind == ControlKind::GroupBox
                      ? platform::qt::WithoutMnemonics(control.text)
                      : platform::qt::ToQString(control.text));
      }
      // A widget is disabled exactly when WS_DISABLED is set, and hidden exactly when WS_VISIBLE
      // is missing.
      EXPECT_EQ(widget.isEnabled(), (control.style & resources::style::WS_DISABLED) == 0);
      EXPECT_EQ(widget.isHidden(), (control.style & resources::style::WS_VISIBLE) == 0);
      // ItemText returns the template text unchanged, mnemonic markers included; controls with
      // IDC_STATIC and list views are skipped.
      if (control.id != resources::IDC_STATIC && control.kind != ControlKind::ListView) {
        EXPECT_EQ(window.ItemText(control.id), control.text);
      }
      if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
        ASSERT_EQ(static_cast<std::size_t>(combo->count()), control.items.size());
        for (int item = 0; item < combo->count(); ++item) {
          EXPECT_EQ(combo->itemText(item), QString::fromLatin1(control.items[item]));
        }
        // A freshly built combo box has its items but no selection, so ComboSelection gives -1.
        EXPECT_EQ(window.ComboSelection(control.id), -1);
      }
    }
  }
}

// The send button must be the Qt default button and the clear button must not, although both are
// push buttons in the same template.
TEST_F(QtWindowTest, TheFirstDefaultButtonInTheTemplateIsTheDefault) {
  PlainDialog dialog(resources::IDD_ICTRL_CMD);
  platform::qt::DialogWindow window(
      dialog, *resources::FindDialogTemplate(resources::IDD_ICTRL_CMD), nullptr, platform);
  EXPECT_TRUE(qobject_cast<QPushButton*>(window.Item(resources::IDC_SEND_CMD))->isDefault());
  EXPECT_FALSE(qobject_cast<QPushButton*>(window.Item(resources::IDC_CLEAR_REPORT))->isDefault());
}

TEST_F(QtWindowTest, AnUnknownTemplateRunsNoDialog) {
  PlainDialog dialog(4711);
  // 4711 matches no template, so DoModal fails with -1.
  EXPECT_EQ(dialog.DoModal(), -1);
}

}  // namespace
