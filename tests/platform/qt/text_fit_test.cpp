// Every text of the four dialogs shows whole in the font the Qt window really uses: static texts,
// group box titles, buttons, check boxes, the image list's headings and its cells for the
// largest images a package can hold. Each text is measured with QFontMetrics of its widget's own
// font against the room the widget's style leaves it.
#include <unistd.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "firmware/image_package.h"
#include "firmware/package_builder.h"
#include "qt_fixture.h"
#include "resources/resource_ids.h"
#include "sim/sim_driver.h"

namespace {

using qt_test::QtWindowTest;
using qt_test::UiScript;

class PlainDialog : public platform::Dialog {
 public:
  explicit PlainDialog(int templateId) : platform::Dialog(templateId) {}
};

// The widest line of a text, without the mnemonic marks a button or box does not show.
int TextWidth(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(QString(line).remove(QLatin1Char('&'))));
  }
  return widest;
}

std::string Cut(const char* what, const QString& text, int needed, int room) {
  return std::string(what) + " \"" + text.toStdString() + "\" needs " + std::to_string(needed) +
         " pixels, has " + std::to_string(room);
}

// The texts of the list that do not show whole: headings and cells.
void CheckList(QTableWidget& list, std::vector<std::string>& cut) {
  QHeaderView& header = *list.horizontalHeader();
  const int headerMargin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
  const int cellMargin =
      list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
  for (int column = 0; column < list.columnCount(); ++column) {
    const QString heading = list.horizontalHeaderItem(column)->text();
    const int room = header.sectionSize(column) - 2 * headerMargin;
    const int needed = QFontMetrics(header.font()).horizontalAdvance(heading);
    if (needed > room) cut.push_back(Cut("heading", heading, needed, room));
    for (int row = 0; row < list.rowCount(); ++row) {
      const QTableWidgetItem* item = list.item(row, column);
      if (item == nullptr) continue;
      // The text's part of the cell, beside the check box when the row has one.
      QStyleOptionViewItem option;
      option.initFrom(list.viewport());
      option.rect = list.visualItemRect(item);
      option.font = list.font();
      option.text = item->text();
      option.features = QStyleOptionViewItem::HasDisplay;
      if (item->flags().testFlag(Qt::ItemIsUserCheckable)) {
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
      }
      const int cellRoom =
          list.style()
              ->subElementRect(QStyle::SE_ItemViewItemText, &option, list.viewport())
              .width() -
          2 * cellMargin;
      const int cellNeeded = QFontMetrics(list.font()).horizontalAdvance(item->text());
      if (cellNeeded > cellRoom) cut.push_back(Cut("cell", item->text(), cellNeeded, cellRoom));
    }
  }
}

// Every text of a dialog window that is wider (or, wrapped, taller) than its control.
std::vector<std::string> CutTexts(platform::qt::DialogWindow& window) {
  std::vector<std::string> cut;
  for (const platform::qt::DialogWindow::Control& control : window.controls()) {
    QWidget& widget = *control.widget;
    const QFontMetrics metrics(widget.font());
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
      // A wrapping static breaks its text into lines; they must all fit its height.
      const QRect room = label->contentsRect().adjusted(std::max(label->indent(), 0), 0, 0, 0);
      const QRect needed =
          metrics.boundingRect(QRect(0, 0, room.width(), 10000),
                               label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
      const int lineSpacing = metrics.lineSpacing();
      const int lines = (needed.height() + lineSpacing / 2) / lineSpacing;
      const int roomLines = std::max(1, (room.height() + lineSpacing / 2) / lineSpacing);
      if (needed.width() > room.width() || lines > roomLines) {
        cut.push_back(Cut("static", label->text(), needed.width(), room.width()) + " in " +
                      std::to_string(lines) + " lines, has " + std::to_string(roomLines));
      }
    } else if (auto* group = dynamic_cast<platform::qt::GroupBox*>(&widget)) {
      // The title starts an average character in and must end before the frame's right edge.
      const int room = group->width() - 2 * (metrics.averageCharWidth() + 2);
      const int needed = metrics.horizontalAdvance(group->title());
      if (needed > room) cut.push_back(Cut("group box", group->title(), needed, room));
    } else if (auto* button = qobject_cast<QPushButton*>(&widget)) {
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      const int room =
          button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
      const int needed = TextWidth(metrics, button->text());
      if (needed > room) cut.push_back(Cut("button", button->text(), needed, room));
    } else if (auto* box = qobject_cast<QCheckBox*>(&widget)) {
      // The label is drawn from the left of its part of the box, unclipped but by the box's
      // edge: what must fit is the ink of each line.
      QStyleOptionButton option;
      option.initFrom(box);
      option.text = box->text();
      const int room =
          box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
      int needed = 0;
      for (const QString& line : box->text().split(QLatin1Char('\n'))) {
        needed = std::max(needed, metrics.boundingRect(line).right() + 1);
      }
      if (needed > room) cut.push_back(Cut("check box", box->text(), needed, room));
    } else if (auto* list = qobject_cast<QTableWidget*>(&widget)) {
      CheckList(*list, cut);
    }
  }
  return cut;
}

TEST_F(QtWindowTest, EveryServiceDialogTextShowsWhole) {
  for (const int id :
       {resources::IDD_ICTRL_CMD, resources::IDD_ECTRL_CMD, resources::IDD_RELAY_TEST}) {
    SCOPED_TRACE(id);
    PlainDialog dialog(id);
    platform::qt::DialogWindow window(dialog, *resources::FindDialogTemplate(id), nullptr,
                                      platform);
    EXPECT_EQ(CutTexts(window), std::vector<std::string>{});
  }
}

// The main window with an instrument and a package of the largest images a package can hold, so
// that the image list shows its widest sizes.
TEST_F(QtWindowTest, EveryMainWindowTextShowsWholeWithTheLargestImages) {
  const std::filesystem::path package =
      std::filesystem::temp_directory_path() /
      ("veltra-fit-" + std::to_string(::getpid()) + "-UpdateAppImg.bin");
  {
    firmware::PackageBuilder builder;
    builder.Header("mIMF", 3)
        .Image("GC", 0x0123, firmware::MaxImageSize(firmware::SLOT_GENERAL_APP))
        .Image("IC", 0x0102, firmware::MaxImageSize(firmware::SLOT_INPUTS_CTRL));
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(builder.bytes.data()),
               static_cast<std::streamsize>(builder.bytes.size()));
  }
  sim::SimDriver instruments(clock);
  instruments.Add();
  app::MainDialog dialog(instruments);
  std::vector<std::string> cut{"not measured"};
  UiScript user;
  user.OnDialog("main window up", resources::IDD_MAIN, [&](platform::qt::DialogWindow& window) {
    EXPECT_EQ(dialog.LoadImageFile(package.c_str()), nullptr);
    ASSERT_EQ(dialog.ListRowCount(resources::IDC_IMAGE_LIST), 2);
    cut = CutTexts(window);
    qt_test::Grab(window, "main-window-largest-images");
    QTest::keyClick(&window, Qt::Key_Escape);
  });
  user.Start();
  (void)dialog.DoModal();
  std::filesystem::remove(package);
  EXPECT_TRUE(user.done());
  EXPECT_EQ(cut, std::vector<std::string>{});
}

}  // namespace
