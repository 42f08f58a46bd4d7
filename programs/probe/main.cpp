// A small console program for the smoke test under Wine: it waits for a top-level window with
// the given caption and reports what a user would see of it, one line each:
//   window "<caption>" <width>x<height> client <width>x<height>
//   control <id> <class> <x>,<y> <width>x<height> <visible|hidden> <enabled|disabled> "<text>"
//           [items <count>]              (the number of entries of a combo box or a list view)
//   row <id> <index> <checked|unchecked|none> "<text>" "<text>" ...
//                                        (each row of a list view: its check box and the text
//                                        of each column, after the list view's control line)
//   toplevel "<class>" "<caption>"       (every visible top-level window of the same process)
//   focus <id> active "<caption>"        (the window thread's keyboard focus and active window)
//   default <id>                         (the dialog's default push button; 0 for none)
// With "click ID" after the timeout it then clicks the window's control ID as a user would
// (BM_CLICK, posted, so that a long handler such as an upload does not hold the probe up).
// With "fit" after the timeout it then measures every text of the window inside the program
// that shows it, with veltra-probe-fit.dll beside the probe, and adds a line for each:
//   fit <id> <class> <needed w>x<h> in <room w>x<h> <fits|cut> "<text>"
//   fit <id> heading|cell ...            (each heading and cell of a list view)
// It exits with 0 once the window was found (and the control clicked or the texts measured), 1
// if it did not appear in time, has no such control, or could not be measured.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace {

constexpr DWORD kPollIntervalMs = 100;
constexpr UINT kMessageTimeoutMs = 2000;
// Room for the measuring DLL's report, and how long it may take to write it.
constexpr DWORD kFitReportCapacity = 64 * 1024;
constexpr UINT kFitTimeoutMs = 10000;

// Sends a message to a window of another process; 0 when it does not answer in time.
LRESULT Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                          &result) == 0) {
    return 0;
  }
  return static_cast<LRESULT>(result);
}

std::string Escaped(const char* text) {
  std::string escaped;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') {
      escaped += "\\r";
    } else if (*p == '\n') {
      escaped += "\\n";
    } else {
      escaped += *p;
    }
  }
  return escaped;
}

std::string TextOf(HWND window) {
  char text[1024] = {};
  // WM_GETTEXT reaches into another process's controls, where GetWindowText would not.
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, kMessageTimeoutMs, nullptr);
  return Escaped(text);
}

// Memory in the process that owns a list view: LVM_GETITEMTEXT writes the text through the
// pointers of an LVITEM, and Windows does not carry those across processes as it does WM_GETTEXT's
// buffer, so the item and its text buffer must live in the list view's own address space.
class RemoteItem {
 public:
  static constexpr SIZE_T kTextCapacity = 512;

  explicit RemoteItem(HWND owner) {
    DWORD processId = 0;
    GetWindowThreadProcessId(owner, &processId);
    process_ =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process_ == nullptr) return;
    memory_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, sizeof(LVITEMA) + kTextCapacity,
                                                MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~RemoteItem() {
    if (memory_ != nullptr) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  RemoteItem(const RemoteItem&) = delete;
  RemoteItem& operator=(const RemoteItem&) = delete;

  bool Usable() const { return memory_ != nullptr; }

  // The text of one cell, escaped as TextOf escapes; "?" when it cannot be read.
  std::string CellText(HWND list, int row, int column) {
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = memory_ + sizeof(LVITEMA);
    item.cchTextMax = static_cast<int>(kTextCapacity);
    char text[kTextCapacity] = {};
    if (!WriteProcessMemory(process_, memory_, &item, sizeof(item), nullptr) ||
        !WriteProcessMemory(process_, item.pszText, text, sizeof(text), nullptr)) {
      return "?";
    }
    Ask(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(memory_));
    if (!ReadProcessMemory(process_, item.pszText, text, sizeof(text) - 1, nullptr)) return "?";
    return Escaped(text);
  }

 private:
  HANDLE process_ = nullptr;
  char* memory_ = nullptr;
};

// One line per row of a report list view: what its check box shows and each column's text.
void ReportListRows(HWND list, int id, int rowCount) {
  HWND header = reinterpret_cast<HWND>(Ask(list, LVM_GETHEADER, 0, 0));
  const int columnCount =
      header != nullptr ? static_cast<int>(Ask(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
  RemoteItem remote(list);
  for (int row = 0; row < rowCount; ++row) {
    // The check box is the state image: 1 unchecked, 2 checked, 0 none.
    const auto state = static_cast<UINT>(
        Ask(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
    const UINT image = (state & LVIS_STATEIMAGEMASK) >> 12;
    const char* box = image == 2 ? "checked" : image == 1 ? "unchecked" : "none";
    std::printf("row %d %d %s", id, row, box);
    for (int column = 0; column < columnCount; ++column) {
      std::printf(" \"%s\"", remote.Usable() ? remote.CellText(list, row, column).c_str() : "?");
    }
    std::printf("\n");
  }
}

BOOL CALLBACK ReportControl(HWND control, LPARAM parentParam) {
  HWND parent = reinterpret_cast<HWND>(parentParam);
  if (GetParent(control) != parent) return TRUE;  // parts of a control, such as a list header
  char className[64] = {};
  GetClassNameA(control, className, sizeof(className));
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  std::printf("control %d %s %ld,%ld %ldx%ld %s %s \"%s\"", GetDlgCtrlID(control), className,
              rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
              IsWindowVisible(control) ? "visible" : "hidden",
              IsWindowEnabled(control) ? "enabled" : "disabled", TextOf(control).c_str());
  const bool listView = lstrcmpiA(className, WC_LISTVIEWA) == 0;
  int rowCount = 0;
  if (lstrcmpiA(className, "ComboBox") == 0) {
    std::printf(" items %ld", static_cast<long>(SendMessageA(control, CB_GETCOUNT, 0, 0)));
  } else if (listView) {
    rowCount = static_cast<int>(Ask(control, LVM_GETITEMCOUNT, 0, 0));
    std::printf(" items %d", rowCount);
  }
  std::printf("\n");
  if (listView) ReportListRows(control, GetDlgCtrlID(control), rowCount);
  return TRUE;
}

struct ProcessWindows {
  DWORD processId;
};

BOOL CALLBACK ReportTopLevel(HWND window, LPARAM param) {
  const auto* process = reinterpret_cast<const ProcessWindows*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != process->processId || !IsWindowVisible(window)) return TRUE;
  char className[64] = {};
  GetClassNameA(window, className, sizeof(className));
  std::printf("toplevel \"%s\" \"%s\"\n", className, TextOf(window).c_str());
  return TRUE;
}

// Measures the window's texts in its own process: a font belongs to the process that made it.
// The DLL's hook runs in the window's thread and writes its lines into memory shared by name.
bool ReportTextFit(HWND window) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string dllPath(path, length);
  dllPath = dllPath.substr(0, dllPath.find_last_of("\\/") + 1) + "veltra-probe-fit.dll";
  HMODULE dll = LoadLibraryA(dllPath.c_str());
  // Through the generic function pointer type: GetProcAddress knows no signature.
  const auto measure = dll != nullptr ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(
                                            GetProcAddress(dll, "MeasureTexts")))
                                      : nullptr;
  if (measure == nullptr) {
    std::printf("no measuring hook in %s\n", dllPath.c_str());
    return false;
  }
  const DWORD self = GetCurrentProcessId();
  char name[64];
  std::snprintf(name, sizeof(name), "veltra-probe-fit-%lu", static_cast<unsigned long>(self));
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      kFitReportCapacity, name);
  char* report =
      mapping != nullptr
          ? static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kFitReportCapacity))
          : nullptr;
  HHOOK hook =
      SetWindowsHookExA(WH_CALLWNDPROC, measure, dll, GetWindowThreadProcessId(window, nullptr));
  DWORD_PTR answer = 0;
  const bool asked =
      hook != nullptr &&
      SendMessageTimeoutA(window, RegisterWindowMessageA("veltra-probe-fit"),
                          static_cast<WPARAM>(self), 0, SMTO_NORMAL, kFitTimeoutMs, &answer) != 0;
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  const bool measured = asked && report != nullptr && report[0] != '\0';
  if (measured) {
    std::printf("%.*s", static_cast<int>(strnlen(report, kFitReportCapacity)), report);
  } else {
    std::printf("the texts could not be measured\n");
  }
  if (report != nullptr) UnmapViewOfFile(report);
  if (mapping != nullptr) CloseHandle(mapping);
  FreeLibrary(dll);
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CAPTION [TIMEOUT_SECONDS [click ID | fit]]\n", argv[0]);
    return 2;
  }
  const char* caption = argv[1];
  const DWORD timeoutMs = argc > 2 ? static_cast<DWORD>(std::atoi(argv[2])) * 1000 : 10000;

  HWND window = nullptr;
  for (DWORD waited = 0; waited <= timeoutMs; waited += kPollIntervalMs) {
    window = FindWindowA(nullptr, caption);
    if (window != nullptr && IsWindowVisible(window)) break;
    window = nullptr;
    Sleep(kPollIntervalMs);
  }
  if (window == nullptr) {
    std::printf("no window \"%s\"\n", caption);
    return 1;
  }

  RECT outer{};
  RECT client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  std::printf("window \"%s\" %ldx%ld client %ldx%ld\n", TextOf(window).c_str(),
              outer.right - outer.left, outer.bottom - outer.top, client.right, client.bottom);
  EnumChildWindows(window, ReportControl, reinterpret_cast<LPARAM>(window));
  ProcessWindows process{};
  GetWindowThreadProcessId(window, &process.processId);
  EnumWindows(ReportTopLevel, reinterpret_cast<LPARAM>(&process));

  GUITHREADINFO thread{};
  thread.cbSize = sizeof(thread);
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread)) {
    const int focusId = thread.hwndFocus != nullptr ? GetDlgCtrlID(thread.hwndFocus) : 0;
    const std::string active = thread.hwndActive != nullptr ? TextOf(thread.hwndActive) : "";
    std::printf("focus %d active \"%s\"\n", focusId, active.c_str());
  }
  // The button Enter presses while the focus is on no push button.
  DWORD_PTR defaultId = 0;
  SendMessageTimeoutA(window, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 2000, &defaultId);
  std::printf("default %d\n", HIWORD(defaultId) == DC_HASDEFID ? LOWORD(defaultId) : 0);
  if (argc > 4 && std::strcmp(argv[3], "click") == 0) {
    const int id = std::atoi(argv[4]);
    HWND control = GetDlgItem(window, id);
    if (control == nullptr || !PostMessageA(control, BM_CLICK, 0, 0)) {
      std::printf("no control %d to click\n", id);
      return 1;
    }
    std::printf("clicked %d\n", id);
  }
  if (argc > 3 && std::strcmp(argv[3], "fit") == 0 && !ReportTextFit(window)) return 1;
  return 0;
}
