/*
 * Runs the program's dialogs and its standard boxes on Qt. RunModal builds a DialogWindow from the
 * dialog's template, attaches it, runs its loop, then detaches it. Message and file boxes take as
 * owner the owner dialog's window, else the active modal widget, else the active window.
 * DrainMessages handles pending events with a flag set, which DialogWindow reads to leave its own
 * key handling out. Only the main icon is known: it is built once from palette images and cached.
 */
#include "platform/qt/qt_platform.h"

#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <memory>

#include "platform/qt/dialog_layout.h"
#include "platform/qt/dialog_window.h"
#include "resources/dialog_template.h"
#include "resources/resource_ids.h"

namespace platform::qt {

namespace {

// The system's icon size, as the window manager shows a window's big icon.
constexpr int kSystemIconSize = 32;

// Each image adds one pixmap to the icon. The low four bits of a pixel index the 16-colour
// palette, so 0x1F takes entry 15, and a transparent pixel gets alpha 0 whatever its colour.
QIcon IconFromImages(std::span<const resources::IconImage> images) {
  const std::span<const resources::RgbColour, 16> palette = resources::IconPalette();
  QIcon icon;
  for (const resources::IconImage& image : images) {
    QImage pixels(image.size, image.size, QImage::Format_ARGB32);
    for (int y = 0; y < image.size; ++y) {
      for (int x = 0; x < image.size; ++x) {
        // Pixels are stored row by row: in a 16-pixel image, x 3 and y 2 give index 2*16+3 = 35.
        const std::size_t at = static_cast<std::size_t>(y * image.size + x);
        const resources::RgbColour colour = palette[image.pixels[at] & 0x0F];
        pixels.setPixel(
            x, y, image.transparent[at] ? qRgba(0, 0, 0, 0) : qRgb(colour.r, colour.g, colour.b));
      }
    }
    icon.addPixmap(QPixmap::fromImage(pixels));
  }
  return icon;
}

}  // namespace

QtPlatform::QtPlatform(Application& application, platform::Clock& clock)
    : application_(application), clock_(clock) {}

QtPlatform::~QtPlatform() = default;

DialogWindow* QtPlatform::WindowOf(const platform::Dialog* dialog) {
  return dialog != nullptr ? dynamic_cast<DialogWindow*>(dialog->window()) : nullptr;
}

QWidget* QtPlatform::OwnerWidget(platform::Dialog* owner) {
  if (QWidget* window = WindowOf(owner)) return window;
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

// The order matters. The window is attached before OnInitDialog so that the dialog's calls reach
// its controls. The focus moves only when OnInitDialog returns true. Timers stop before Destroy is
// dispatched, so no tick follows it. Without a template, -1 is returned and nothing is shown.
int QtPlatform::RunModal(platform::Dialog& dialog) {
  const resources::DialogTemplate* dialogTemplate =
      resources::FindDialogTemplate(dialog.templateId());
  if (dialogTemplate == nullptr) return -1;
  ModalScope scope(*this);
  auto window =
      std::make_unique<DialogWindow>(dialog, *dialogTemplate, WindowOf(dialog.owner()), *this);
  dialog.Attach(window.get());
  if (dialog.OnInitDialog()) window->FocusFirstTabStop();
  const int result = window->RunModalLoop();
  // Stopping the timers here keeps a tick from reaching the dialog once its loop has returned.
  window->StopTimers();
  dialog.Dispatch(platform::Message{platform::Message::Kind::Destroy, 0});
  dialog.Attach(nullptr);
  return result;
}

void QtPlatform::MessageBox(platform::Dialog* owner, std::string_view text) {
  ModalScope scope(*this);
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(platform::kApplicationName),
                  ToDisplayLines(text), QMessageBox::Ok, OwnerWidget(owner));
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool QtPlatform::IsKeyDown(unsigned vk) {
  // The state that came with the key being handled, else the keyboard's state now.
  const Qt::KeyboardModifiers modifiers =
      application_.keyEventModifiers().value_or(QGuiApplication::queryKeyboardModifiers());
  // Only Shift, Control and Alt are answered; any other key reads as up.
  switch (vk) {
    case platform::VK_SHIFT:
      return modifiers.testFlag(Qt::ShiftModifier);
    case platform::VK_CONTROL:
      return modifiers.testFlag(Qt::ControlModifier);
    case platform::VK_MENU:
      return modifiers.testFlag(Qt::AltModifier);
    default:
      return false;
  }
}

bool QtPlatform::OpenFileDialog(platform::Dialog* owner, const platform::FileDialogSpec& options,
                                std::string& path) {
  ModalScope scope(*this);
  QFileDialog box(OwnerWidget(owner));
  if (options.title != nullptr) box.setWindowTitle(ToQString(options.title));
  // Qt's own dialog everywhere: a desktop's native one may refuse a name that does not exist.
  box.setOption(QFileDialog::DontUseNativeDialog);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  // Any name is returned, also one of a file that does not exist; the caller reports it.
  box.setFileMode(QFileDialog::AnyFile);
  const QString filter = FileDialogFilter(options.filter);
  if (!filter.isEmpty()) box.setNameFilter(filter);
  const QString suffix = DefaultSuffix(options.defaultExtension);
  if (!suffix.isEmpty()) box.setDefaultSuffix(suffix);
  if (options.fileName != nullptr && options.fileName[0] != '\0')
    box.selectFile(ToQString(options.fileName));
  if (box.exec() != QDialog::Accepted) return false;
  const QStringList chosen = box.selectedFiles();
  if (chosen.isEmpty()) return false;
  // The chosen name is turned back into the local file system's byte encoding, the form
  // ProgramPath returns too.
  path = QFile::encodeName(chosen.first()).toStdString();
  return true;
}

void QtPlatform::DrainMessages() {
  // Keeping the earlier value lets a drain nested inside another leave the outer one still marked
  // as draining.
  const bool wasDraining = draining_;
  draining_ = true;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  draining_ = wasDraining;
}

std::string QtPlatform::ProgramPath() {
  return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

// The handle is the resource id itself. It is 0 for any other id, or when the main icon has no
// images, and Icon then gives an empty QIcon.
platform::IconHandle QtPlatform::LoadIcon(int resourceId) {
  if (resourceId != resources::IDI_MAIN || resources::MainIconImages().empty()) return 0;
  if (mainIcon_.isNull()) mainIcon_ = IconFromImages(resources::MainIconImages());
  return resourceId;
}

void QtPlatform::IconSize(int& width, int& height) {
  width = kSystemIconSize;
  height = kSystemIconSize;
}

QIcon QtPlatform::Icon(platform::IconHandle icon) const {
  return icon == resources::IDI_MAIN ? mainIcon_ : QIcon();
}

}  // namespace platform::qt
