/*
 * Drives the real main dialog over the simulated instrument as a user would, through UiScript
 * steps that run inside the modal loops. The tests cover opening the service consoles by shortcut,
 * the training mode text, a shortcut with no instrument and the recalibration message box. When a
 * sample package is built in, they also cover choosing the file and uploading it. Each test builds
 * the dialog, queues its steps, calls Start and then DoModal, whose loop carries the steps.
 * Afterwards it checks that every step ran and what the dialog, driver and log were left with.
 * Screenshots are saved along the way.
 */
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>
#include <string>

#include "app/main_dialog.h"
#include "app/updater_app.h"
#include "qt_fixture.h"
#include "resources/resource_ids.h"
#include "sim/sim_driver.h"
#include "startup/instrument_source.h"

namespace {

using qt_test::QtWindowTest;
using qt_test::UiScript;

// The main window against the simulated instrument in-process, on the test's virtual clock.
class MainWindowTest : public QtWindowTest {
 protected:
  // The simulated instruments run on the fixture's virtual clock, so their waits cost no real
  // time.
  sim::SimDriver instruments{clock};

  // Click asserts the control exists first, so a missing id fails the test instead of clicking a
  // null widget.
  static void Click(platform::qt::DialogWindow& window, int id) {
    ASSERT_NE(window.Item(id), nullptr);
    QTest::mouseClick(window.Item(id), Qt::LeftButton);
  }
  static void Keys(platform::qt::DialogWindow& window, Qt::Key key,
                   Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(&window, key, modifiers);
  }
  // Searches the whole log field, so it finds a line anywhere in the log, not only at its end.
  static bool LogHas(const app::MainDialog& dialog, const std::string& text) {
    return dialog.GetItemText(resources::IDC_LOG).find(text) != std::string::npos;
  }
  // True once no visible, not yet ended window of that template remains.
  static bool Closed(int templateId) { return qt_test::RunningDialog(templateId) == nullptr; }
};

// Chooses the file in the open file dialog the way a user does: types its name and confirms.
void ChooseFile(const char* path) {
  // Hidden file dialogs among the top-level widgets are skipped, and only the first visible one is
  // used.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QFileDialog*>(widget);
    if (box == nullptr || !box->isVisible()) continue;
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Open application image file"));
    EXPECT_EQ(box->nameFilters(), QStringList{QStringLiteral("Binary files (*.bin)")});
    // The file name field is found by its object name; setting the path and pressing Return
    // accepts it the way typing would.
    auto* name = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromLocal8Bit(path));
    QTest::keyClick(name, Qt::Key_Return);
    return;
  }
  // Reached only when no visible file dialog was found.
  ADD_FAILURE() << "no file dialog";
}

bool FileDialogShows() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QFileDialog*>(widget) != nullptr && widget->isVisible()) return true;
  }
  return false;
}

// With one simulated instrument attached, the user opens the ICtrl console, the ECtrl console and
// the relay test in turn by Ctrl+Shift shortcuts. Each opens modal over the main window and is
// closed before the next shortcut is pressed. Esc on the main window then ends DoModal.
TEST_F(MainWindowTest, ATechnicianOpensEachServiceDialogOverTheIdentifiedInstrument) {
  instruments.Add();
  app::MainDialog dialog(instruments);
  platform::qt::DialogWindow* main = nullptr;
  std::string ictrlEntered;
  UiScript user;
  // Also checks that the device name came from the instrument and that the window icon was set
  // with two sizes.
  user.OnDialog("main window up", resources::IDD_MAIN,
                [&](platform::qt::DialogWindow& window) {
                  main = &window;
                  EXPECT_EQ(dialog.GetItemText(resources::IDC_DEVICE_NAME),
                            sim::DEFAULT_DESCRIPTION);
                  EXPECT_FALSE(window.windowIcon().isNull());
                  EXPECT_EQ(window.windowIcon().availableSizes().size(), 2);
#ifdef VELTRA_SAMPLE_PACKAGE
                  Click(window, resources::IDC_BROWSE);
#endif
                })
#ifdef VELTRA_SAMPLE_PACKAGE
      .When("file dialog", FileDialogShows, [] { ChooseFile(VELTRA_SAMPLE_PACKAGE); })
      .When(
          "package listed", [&] { return dialog.ListRowCount(resources::IDC_IMAGE_LIST) == 2; },
          [&] {
            EXPECT_EQ(dialog.GetItemText(resources::IDC_IMAGE_PATH), VELTRA_SAMPLE_PACKAGE);
            EXPECT_TRUE(dialog.IsItemEnabled(resources::IDC_UPLOAD));
            qt_test::Grab(*main, "main-window");
            // Ctrl+Shift+T is the ICtrl console's shortcut; the next step waits for that console
            // to show.
            Keys(*main, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
          })
#else
      .When("main window shown", [&] { return main != nullptr; },
            [&] {
              qt_test::Grab(*main, "main-window");
              Keys(*main, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
            })
#endif
      .OnDialog("ICtrl console", resources::IDD_ICTRL_CMD,
                [&](platform::qt::DialogWindow& console) {
                  // The console must be the active modal window and have the main window as its
                  // parent.
                  EXPECT_EQ(QApplication::activeModalWidget(), &console);
                  EXPECT_EQ(console.parentWidget(), main);
                  // The log is read while the console is open; the final check expects it to hold
                  // only the line written on entering ICCmd mode.
                  ictrlEntered = dialog.GetItemText(resources::IDC_LOG);
                  qt_test::Grab(console, "ictrl-console");
                  // The next step waits both for the console to be gone and for the log to show
                  // its exit line.
                  QTest::keyClick(&console, Qt::Key_Escape);
                })
      .When(
          "ICtrl console closed",
          [&] { return Closed(resources::IDD_ICTRL_CMD) && LogHas(dialog, "Exit ICCmd mode"); },
          [&] { Keys(*main, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier); })
      .OnDialog("ECtrl console", resources::IDD_ECTRL_CMD,
                [&](platform::qt::DialogWindow& console) {
                  qt_test::Grab(console, "ectrl-console");
                  // close() goes through the close box path rather than Esc, and the next step
                  // still waits for the console's exit line in the log.
                  console.close();
                })
      .When(
          "ECtrl console closed",
          [&] { return Closed(resources::IDD_ECTRL_CMD) && LogHas(dialog, "Exit ExICCmd mode"); },
          [&] { Keys(*main, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier); })
      .OnDialog("relay test", resources::IDD_RELAY_TEST,
                [&](platform::qt::DialogWindow& relayTest) {
                  qt_test::Grab(relayTest, "relay-test");
                  relayTest.close();
                })
      .When(
          "relay test closed", [&] { return Closed(resources::IDD_RELAY_TEST); },
          [&] { QTest::keyClick(main, Qt::Key_Escape); });
  user.Start();

  (void)dialog.DoModal();
  // done() is true only if every queued step ran.
  EXPECT_TRUE(user.done());
  EXPECT_EQ(ictrlEntered, "Entered in ICCmd mode\r\n");
  // Ending the main dialog must leave no device handle open on the simulated driver.
  EXPECT_EQ(instruments.openHandles(), 0u) << "closing the window closes the device";
}

// The window as the program starts it, with and without --simulate: in training mode the device
// field names the training instrument and the log field says so under the device information.
TEST_F(MainWindowTest, TrainingModeIsSaidUnderTheDeviceInformation) {
  struct Case {
    const char* name;
    bool simulate;
    const char* device;
    const char* field;
  };
  const Case cases[] = {
      {"training", true, sim::TRAINING_DESCRIPTION,
       "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. "
       "version:1.02\r\nTraining mode: simulated instrument"},
      {"attached", false, sim::DEFAULT_DESCRIPTION,
       "Device HW version: 0x3\r\nGeneral app. version:1.34\r\nInp. controller app. "
       "version:1.02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDriver attached(clock);
    attached.Add();
    // The source is opened with or without simulate over the same attached driver, and the updater
    // is built from whichever driver and training flag it yields.
    startup::InstrumentSource source(attached, clock);
    ASSERT_TRUE(source.Open({.simulate = c.simulate}, {.program = "test", .version = "0"}));
    app::UpdaterApp updater(source.driver(), {.training = source.training()});
    std::string device;
    std::string field;
    UiScript user;
    // The only step reads both fields from the window as first shown and then ends it with Esc.
    user.OnDialog("main window up", resources::IDD_MAIN, [&](platform::qt::DialogWindow& window) {
      device = window.ItemText(resources::IDC_DEVICE_NAME);
      field = window.ItemText(resources::IDC_LOG);
      if (c.simulate) qt_test::Grab(window, "training-mode");
      QTest::keyClick(&window, Qt::Key_Escape);
    });
    user.Start();
    // InitInstance shows the main window, whose loop carries the script, and returns false after
    // the Esc ends it.
    EXPECT_FALSE(updater.InitInstance());
    EXPECT_TRUE(user.done());
    EXPECT_EQ(device, c.device);
    // The training case differs only by an extra last line naming the simulated instrument.
    EXPECT_EQ(field, c.field);
  }
}

// With no instrument added, the ICtrl shortcut must reach the dialog without opening the console,
// and the device name stays empty.
TEST_F(MainWindowTest, AShortcutWithoutAnInstrumentGoesToTheDialogAndOpensNothing) {
  app::MainDialog dialog(instruments);
  bool consoleOpened = false;
  UiScript user;
  user.OnDialog("main window up", resources::IDD_MAIN, [&](platform::qt::DialogWindow& window) {
    QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    // The wait gives a console time to show, if one were opened, before RunningDialog looks for
    // it.
    QTest::qWait(50);
    consoleOpened = qt_test::RunningDialog(resources::IDD_ICTRL_CMD) != nullptr;
    QTest::keyClick(&window, Qt::Key_Escape);
  });
  user.Start();
  (void)dialog.DoModal();
  EXPECT_FALSE(consoleOpened);
  EXPECT_EQ(dialog.GetItemText(resources::IDC_DEVICE_NAME), "");
}

// Clicking recalibrate shows a warning box over the main window, whose text depends only on
// whether an instrument is present.
TEST_F(MainWindowTest, RecalibrateShowsAWarningBoxWithTheFixedText) {
  struct Case {
    const char* name;
    bool instrument;
    const char* text;
  };
  const Case cases[] = {{"with an instrument", true, "Recalibration has been done"},
                        {"without one", false, "Recalibration has been failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDriver driver(clock);
    if (c.instrument) driver.Add();
    app::MainDialog dialog(driver);
    platform::qt::DialogWindow* main = nullptr;
    UiScript user;
    user.OnDialog("main window up", resources::IDD_MAIN,
                  [&](platform::qt::DialogWindow& window) {
                    main = &window;
                    Click(window, resources::IDC_RECALIBRATE);
                  })
        .OnMessageBox("the box",
                      [&](QMessageBox& box) {
                        EXPECT_EQ(box.text(), QString::fromLatin1(c.text));
                        EXPECT_EQ(box.windowTitle(), QStringLiteral("veltra-updater"));
                        EXPECT_EQ(box.icon(), QMessageBox::Warning);
                        // Exactly one button, and it is OK.
                        EXPECT_EQ(box.buttons().size(), 1);
                        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
                        EXPECT_EQ(box.parentWidget(), main);
                        box.button(QMessageBox::Ok)->click();
                      })
        .When(
            "box gone", [] { return qt_test::OpenMessageBox() == nullptr; },
            [&] { QTest::keyClick(main, Qt::Key_Escape); });
    // The last step presses Esc on the main window only after the box is gone.
    user.Start();
    (void)dialog.DoModal();
    EXPECT_TRUE(user.done());
  }
}

#ifdef VELTRA_SAMPLE_PACKAGE
// Loads the sample package through the file dialog and waits until both rows are listed with the
// second one ticked. It then uploads and waits for the upload to end with an Ok in the log.
// Afterwards both rows must be unticked.
TEST_F(MainWindowTest, UploadingTheSamplePackageBurnsBothImagesAndUnticksTheirRows) {
  instruments.Add();
  app::MainDialog dialog(instruments);
  platform::qt::DialogWindow* main = nullptr;
  UiScript user;
  user.OnDialog("main window up", resources::IDD_MAIN,
                [&](platform::qt::DialogWindow& window) {
                  main = &window;
                  Click(window, resources::IDC_BROWSE);
                })
      .When("file dialog", FileDialogShows, [] { ChooseFile(VELTRA_SAMPLE_PACKAGE); })
      .When(
          "both images ticked",
          [&] {
            // The upload is clicked only once the second row also reads as checked through its
            // state image bits.
            return dialog.ListRowCount(resources::IDC_IMAGE_LIST) == 2 &&
                   dialog.ListGetItemState(resources::IDC_IMAGE_LIST, 1,
                                           platform::LVIS_STATEIMAGEMASK) == platform::LVIS_CHECKED;
          },
          [&] { Click(*main, resources::IDC_UPLOAD); })
      .When(
          "upload done", [&] { return !dialog.UploadRunning() && LogHas(dialog, " Ok."); },
          [&] {
            // Reads the tick state straight from the QTableWidget, the Qt side of the bits the
            // dialog reads with ListGetItemState.
            auto* list = qobject_cast<QTableWidget*>(main->Item(resources::IDC_IMAGE_LIST));
            EXPECT_EQ(list->item(0, 0)->checkState(), Qt::Unchecked);
            EXPECT_EQ(list->item(1, 0)->checkState(), Qt::Unchecked);
            qt_test::Grab(*main, "main-window-after-upload");
            QTest::keyClick(main, Qt::Key_Escape);
          });
  user.Start();
  (void)dialog.DoModal();
  EXPECT_TRUE(user.done());
  // The whole log is copied after the run and printed with any failed search below.
  const std::string log = dialog.logText;
  EXPECT_NE(log.find("general app. image burning succeed."), std::string::npos) << log;
  EXPECT_NE(log.find("Upload input controller app. image. Ok\r\nBurn image."), std::string::npos)
      << log;
}
#endif

}  // namespace
