// veltra-training.exe: the updater window in training mode for a double-click or a shortcut. It
// starts veltra-updater.exe beside itself with --simulate, handing on whatever follows its own
// name on its command line (--trace FILE), and ends with the window's exit code. A window
// program, so that no console opens; it needs nothing but Windows.
#include <string>

// clang-format off
#include <windows.h>
// clang-format on

namespace {

constexpr const wchar_t* kCaption = L"Veltra training mode";

// The folder this program was started from, with its trailing backslash.
std::wstring OwnFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// What follows the program's own name on a command line, which Windows reads as a quoted text
// or up to the first blank.
const wchar_t* AfterProgramName(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring updater = OwnFolder() + L"veltra-updater.exe";
  std::wstring line = L"\"" + updater + L"\" --simulate";
  const wchar_t* rest = AfterProgramName(GetCommandLineW());
  if (*rest != L'\0') line += std::wstring(L" ") + rest;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(updater.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    const std::wstring text = L"The updater window could not be started: " + updater +
                              L" is missing or cannot run.\n\nveltra-training.exe starts "
                              L"veltra-updater.exe from its own folder; unpack the whole "
                              L"folder of the zip and start it there.";
    MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONWARNING);
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit = 0;
  if (!GetExitCodeProcess(process.hProcess, &exit)) exit = 1;
  CloseHandle(process.hProcess);
  return static_cast<int>(exit);
}
