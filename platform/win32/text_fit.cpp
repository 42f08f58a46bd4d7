#include "platform/win32/text_fit.h"

#include <algorithm>
#include <iterator>
#include <string>

// clang-format off
#include <commctrl.h>
// clang-format on

namespace platform::win32 {

namespace {

// Static controls that show their text, and whether they break it into lines.
constexpr LONG kStaticTypeMask = 0x1F;
constexpr LONG kStaticSimple = 0x0B;
constexpr LONG kStaticLeftNoWordWrap = 0x0C;
constexpr LONG kButtonTypeMask = 0x0F;

// A list view keeps this much room beside a cell's text, and its header this much on either side
// of a heading for each edge width.
constexpr int kListLabelPadding = 12;
constexpr int kHeaderMarginEdges = 3;
// A group box's title starts this far in from either side.
constexpr int kGroupTitleInset = 7;
// A check box's box is drawn 12 pixels wide at 96 dots per inch, plus its edge.
constexpr int kCheckBoxPixelsAt96 = 12;
// A narrower font keeps at least four fifths of the average character width.
constexpr int kNarrowestNumerator = 4;
constexpr int kNarrowestDenominator = 5;

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

bool IsClass(HWND window, const wchar_t* name) {
  wchar_t className[32] = {};
  GetClassNameW(window, className, static_cast<int>(std::size(className)));
  return lstrcmpiW(className, name) == 0;
}

// Where the control's class draws its text, and how: the room within the client area and the
// DrawText flags. False for a control that draws no text.
bool TextLayout(HWND control, HDC dc, RECT& room, UINT& flags) {
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  GetClientRect(control, &room);
  if (IsClass(control, L"Static")) {
    const LONG type = style & kStaticTypeMask;
    const bool wraps = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
    if (!wraps && type != kStaticSimple && type != kStaticLeftNoWordWrap) return false;
    flags = DT_EXPANDTABS | (wraps ? DT_WORDBREAK : DT_SINGLELINE);
    if ((style & SS_NOPREFIX) != 0) flags |= DT_NOPREFIX;
    return true;
  }
  if (!IsClass(control, L"Button")) return false;
  flags = (style & BS_MULTILINE) != 0 ? DT_WORDBREAK : DT_SINGLELINE;
  switch (style & kButtonTypeMask) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
      // Inside the raised edge and the focus rectangle.
      InflateRect(&room, -(GetSystemMetrics(SM_CXEDGE) + 1), -(GetSystemMetrics(SM_CYEDGE) + 1));
      return true;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: {
      // The text starts after the box and half a digit's width, and one pixel more for the
      // focus rectangle.
      int digit = 0;
      GetCharWidth32W(dc, L'0', L'0', &digit);
      room.left += kCheckBoxPixelsAt96 * GetDeviceCaps(dc, LOGPIXELSX) / 96 + 1 + digit / 2 + 1;
      return true;
    }
    case BS_GROUPBOX:
      flags = DT_SINGLELINE;
      room.left += kGroupTitleInset + 1;
      room.right -= kGroupTitleInset;
      return true;
    default:
      return false;
  }
}

int TextWidth(HDC dc, const std::wstring& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

}  // namespace

bool MeasureControlText(HWND control, HFONT font, TextFit& fit) {
  const std::wstring text = WindowText(control);
  if (text.empty()) return false;
  HDC dc = GetDC(control);
  if (dc == nullptr) return false;
  const HGDIOBJ previous = SelectObject(dc, font != nullptr ? font : GetStockObject(SYSTEM_FONT));
  RECT room{};
  UINT flags = 0;
  const bool drawsText = TextLayout(control, dc, room, flags);
  if (drawsText) {
    // Laid out in the room's width: a wrapping text takes as many lines as it needs, and a word
    // wider than the room widens the result.
    RECT needed{0, 0, std::max<LONG>(room.right - room.left, 1), 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, flags | DT_CALCRECT);
    fit = {.neededWidth = static_cast<int>(needed.right - needed.left),
           .neededHeight = static_cast<int>(needed.bottom - needed.top),
           .roomWidth = static_cast<int>(room.right - room.left),
           .roomHeight = static_cast<int>(room.bottom - room.top)};
  }
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return drawsText;
}

HFONT NarrowerFontToFit(HWND control) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  TextFit fit;
  if (font == nullptr || !MeasureControlText(control, font, fit) || fit.Fits()) return nullptr;
  LOGFONTW narrower{};
  if (GetObjectW(font, sizeof(narrower), &narrower) == 0) return nullptr;
  TEXTMETRICW metrics{};
  HDC dc = GetDC(control);
  const HGDIOBJ previous = SelectObject(dc, font);
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  // A bitmap face comes in fixed widths only; its outline namesake narrows.
  if ((metrics.tmPitchAndFamily & TMPF_TRUETYPE) == 0) {
    lstrcpynW(narrower.lfFaceName, L"Microsoft Sans Serif", LF_FACESIZE);
  }
  const int average = metrics.tmAveCharWidth;
  const int narrowest =
      (average * kNarrowestNumerator + kNarrowestDenominator - 1) / kNarrowestDenominator;
  HFONT chosen = nullptr;
  for (int width = average - 1; width >= narrowest && width > 0; --width) {
    narrower.lfWidth = width;
    HFONT candidate = CreateFontIndirectW(&narrower);
    if (candidate == nullptr) break;
    if (chosen != nullptr) DeleteObject(chosen);
    chosen = candidate;
    if (MeasureControlText(control, chosen, fit) && fit.Fits()) break;
  }
  return chosen;
}

int HeadingShortfall(HWND list, int column) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  if (header == nullptr) return 0;
  wchar_t heading[256] = {};
  HDITEMW item{};
  item.mask = HDI_TEXT;
  item.pszText = heading;
  item.cchTextMax = static_cast<int>(std::size(heading));
  if (SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column),
                   reinterpret_cast<LPARAM>(&item)) == 0) {
    return 0;
  }
  HDC dc = GetDC(header);
  const HGDIOBJ previous =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0)));
  const int needed = TextWidth(dc, heading) + 2 * kHeaderMarginEdges * GetSystemMetrics(SM_CXEDGE);
  SelectObject(dc, previous);
  ReleaseDC(header, dc);
  const auto width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
  return std::max(0, needed - width);
}

int CellShortfall(HWND list, int row, int column) {
  wchar_t text[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = static_cast<int>(std::size(text));
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  if (text[0] == L'\0') return 0;
  const auto width =
      static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text)));
  // The first column's label starts after the row's check box; the others fill their cell.
  RECT label{};
  label.left = LVIR_LABEL;
  label.top = column;
  const UINT message = column == 0 ? LVM_GETITEMRECT : LVM_GETSUBITEMRECT;
  if (SendMessageW(list, message, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&label)) ==
      0) {
    return 0;
  }
  return std::max(0, width + kListLabelPadding - static_cast<int>(label.right - label.left));
}

}  // namespace platform::win32
