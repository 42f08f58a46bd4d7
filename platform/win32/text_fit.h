#pragma once

// Whether a control's text shows whole, measured the way the control draws it: with its own
// font, in the part of the control its class leaves for the text. The Windows window uses it to
// fit the templates' texts where the dialog font runs wider than the one they were drawn for,
// and the smoke test's probe uses it to check the result inside the running program.
// clang-format off
#include <windows.h>
// clang-format on

namespace platform::win32 {

// What a text needs and the room it has, in pixels.
struct TextFit {
  int neededWidth = 0;
  int neededHeight = 0;
  int roomWidth = 0;
  int roomHeight = 0;

  [[nodiscard]] bool Fits() const { return neededWidth <= roomWidth && neededHeight <= roomHeight; }
};

// The text of a static text, push button, check box or group box in `font`. False for any other
// control and for one without text (an etched frame, an edit, a list view).
[[nodiscard]] bool MeasureControlText(HWND control, HFONT font, TextFit& fit);

// A font as high as the control's own but narrower, in which its text fits, or the narrowest
// one tried (no narrower than four fifths of the average character) when none does. Null when
// the text fits in the control's own font or the control has no text to fit. The caller deletes
// the font once the control is gone.
[[nodiscard]] HFONT NarrowerFontToFit(HWND control);

// How many pixels a list view's column is short of showing its heading whole between the
// header's margins; 0 when it fits.
[[nodiscard]] int HeadingShortfall(HWND list, int column);
// How many pixels a report list view's column is short of showing a cell's text whole, beside
// the row's check box in the first column; 0 when it fits.
[[nodiscard]] int CellShortfall(HWND list, int row, int column);

}  // namespace platform::win32
