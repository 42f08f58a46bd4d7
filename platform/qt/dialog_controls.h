#pragma once

#include <QProxyStyle>
#include <QString>
#include <QWidget>
#include <cstdint>

// The widgets of a dialog's controls, as DialogWindow builds them from the template
// (dialog_controls.cpp builds them; dialog_window.cpp runs the dialog on them).
namespace platform::qt {

// Whether all bits of `flag` are set in a style.
[[nodiscard]] inline bool HasStyle(std::uint32_t bits, std::uint32_t flag) {
  return (bits & flag) == flag;
}

// A group box as the dialog manager draws it: an etched frame whose top edge runs through the
// middle of the title, the title on the dialog's background. It paints nothing inside, and the
// mouse passes through it to the controls it frames. A title of blanks leaves a gap in the top
// edge, in which a check box sitting on the edge shows cleanly.
class GroupBox final : public QWidget {
 public:
  GroupBox(const QString& title, QWidget* parent);
  [[nodiscard]] const QString& title() const { return title_; }
  void setTitle(const QString& title);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
};

// The style of a dialog's check boxes: the label starts as close to the box as the dialog
// manager puts it, which the templates' narrow boxes ("1" to "8") were drawn for.
class CheckBoxStyle final : public QProxyStyle {
 public:
  explicit CheckBoxStyle(int labelSpacing) : labelSpacing_(labelSpacing) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override;

 private:
  int labelSpacing_;
};

}  // namespace platform::qt
