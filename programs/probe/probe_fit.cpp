// The probe's measuring half, a DLL that the probe hooks into the thread of the window it looks
// at. A font belongs to the process that made it, so the texts are measured there: when the
// window receives the registered message "veltra-probe-fit", every static text, button, check
// box and group box, every heading and every cell of its list views is measured with its own
// font, and one line each goes into the probe's shared memory, named after the probe's process
// id, which the message carries:
//   fit <id> <class> <needed w>x<h> in <room w>x<h> <fits|cut> "<text>"
//   fit <id> heading <column> <needed> in <room> <fits|cut> "<text>"
//   fit <id> cell <row>.<column> <needed> in <room> <fits|cut> "<text>"
#include <cstdio>
#include <string>

#include "platform/win32/text_fit.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace {

constexpr DWORD kReportCapacity = 64 * 1024;

struct Report {
  char* text;
  std::size_t used;
};

void Add(Report& report, const std::string& line) {
  if (report.used + line.size() + 2 > kReportCapacity) return;
  line.copy(report.text + report.used, line.size());
  report.used += line.size();
  report.text[report.used++] = '\n';
  report.text[report.used] = '\0';
}

std::string Quoted(const char* text) {
  std::string quoted = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') {
      quoted += "\\r";
    } else if (*p == '\n') {
      quoted += "\\n";
    } else {
      quoted += *p;
    }
  }
  return quoted + "\"";
}

const char* Verdict(bool fits) {
  return fits ? "fits" : "cut";
}

void ReportList(Report& report, HWND list, int id) {
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  const int columns =
      header != nullptr ? static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  const auto rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  char line[768];
  for (int column = 0; column < columns; ++column) {
    char heading[256] = {};
    HDITEMA item{};
    item.mask = HDI_TEXT;
    item.pszText = heading;
    item.cchTextMax = sizeof(heading);
    SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&item));
    const int width = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, column, 0));
    const int shortfall = platform::win32::HeadingShortfall(list, column);
    std::snprintf(line, sizeof(line), "fit %d heading %d %d in %d %s %s", id, column,
                  width + shortfall, width, Verdict(shortfall == 0), Quoted(heading).c_str());
    Add(report, line);
    for (int row = 0; row < rows; ++row) {
      char cell[256] = {};
      LVITEMA cellItem{};
      cellItem.iSubItem = column;
      cellItem.pszText = cell;
      cellItem.cchTextMax = sizeof(cell);
      SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&cellItem));
      const int cellShortfall = platform::win32::CellShortfall(list, row, column);
      std::snprintf(line, sizeof(line), "fit %d cell %d.%d %d in %d %s %s", id, row, column,
                    width + cellShortfall, width, Verdict(cellShortfall == 0),
                    Quoted(cell).c_str());
      Add(report, line);
    }
  }
}

BOOL CALLBACK ReportControl(HWND control, LPARAM parameter) {
  auto& report = *reinterpret_cast<Report*>(parameter);
  char className[64] = {};
  GetClassNameA(control, className, sizeof(className));
  const int id = GetDlgCtrlID(control);
  if (lstrcmpiA(className, WC_LISTVIEWA) == 0) {
    ReportList(report, control, id);
    return TRUE;
  }
  platform::win32::TextFit fit;
  const auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  if (!platform::win32::MeasureControlText(control, font, fit)) return TRUE;
  char text[512] = {};
  GetWindowTextA(control, text, sizeof(text));
  char line[768];
  std::snprintf(line, sizeof(line), "fit %d %s %dx%d in %dx%d %s %s", id, className,
                fit.neededWidth, fit.neededHeight, fit.roomWidth, fit.roomHeight,
                Verdict(fit.Fits()), Quoted(text).c_str());
  Add(report, line);
  return TRUE;
}

void Measure(HWND window, DWORD probeProcess) {
  char name[64];
  std::snprintf(name, sizeof(name), "veltra-probe-fit-%lu",
                static_cast<unsigned long>(probeProcess));
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
  if (mapping == nullptr) return;
  if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kReportCapacity)) {
    Report report{static_cast<char*>(view), 0};
    report.text[0] = '\0';
    EnumChildWindows(window, ReportControl, reinterpret_cast<LPARAM>(&report));
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
}

}  // namespace

// The hook procedure: it sees each message sent to the window's thread before the window does.
extern "C" __declspec(dllexport) LRESULT CALLBACK
    MeasureTexts(int code, WPARAM wParam, LPARAM lParam) {
  static const UINT measureMessage = RegisterWindowMessageA("veltra-probe-fit");
  if (code == HC_ACTION) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (message->message == measureMessage) {
      Measure(message->hwnd, static_cast<DWORD>(message->wParam));
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
