// veltra-bridge-install: installs the bridge driver (tests and demonstrations under Wine only,
// never shipped) on one root-enumerated device per simulated instrument, or removes them all.
//
//   veltra-bridge-install install PORT [PORT ...]
//   veltra-bridge-install uninstall
//
// Each device forwards to veltra-sim's instrument on 127.0.0.1:PORT. The driver's INF and .sys
// file are read from the installer's own folder. Exit codes: 0 done, 1 failed, 2 wrong usage.
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <newdev.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/bridge/interface_class.h"

namespace {

using sim::bridge::kInterfaceClass;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The id the INF's model matches; the list ends with an empty string, as the property wants.
constexpr char kHardwareId[] = "Root\\VeltraBridge";
constexpr char kHardwareIdList[] = "Root\\VeltraBridge\0";
constexpr char kDeviceName[] = "VeltraBridge";
constexpr char kPortValue[] = "Port";

// The driver starts after the installation call has returned; a program started before its
// interface is there would find no instrument.
constexpr DWORD kStartTimeoutMs = 5000;
constexpr int kInstallAttempts = 4;
constexpr DWORD kStartPollIntervalMs = 100;

const char* const kUsage =
    "usage: veltra-bridge-install install PORT [PORT ...]\n"
    "       veltra-bridge-install uninstall\n"
    "install: one bridge device per PORT, each forwarding to the simulated instrument that\n"
    "         veltra-sim --tcp serves on 127.0.0.1:PORT\n"
    "uninstall: removes every bridge device\n";

void ReportError(const char* what) {
  const DWORD error = GetLastError();
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof(text), nullptr);
  const std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  std::fprintf(stderr, "veltra-bridge-install: %s failed: error 0x%08lX %s\n", what, error, text);
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
  char id[200] = {};  // the longest device instance id is 200 characters
  if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof(id), nullptr)) return "(unknown)";
  return id;
}

std::string OwnFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string folder(path, length);
  const std::size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

bool IsBridge(HDEVINFO set, SP_DEVINFO_DATA& device) {
  char ids[1024] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr,
                                         reinterpret_cast<BYTE*>(ids), sizeof(ids) - 2, nullptr)) {
    return false;
  }
  for (const char* id = ids; *id != '\0'; id += std::strlen(id) + 1) {
    if (lstrcmpiA(id, kHardwareId) == 0) return true;
  }
  return false;
}

// True once every one of the devices shows a present interface of the instrument's class.
bool InterfacesPresent(const std::vector<std::string>& ids) {
  HDEVINFO present = SetupDiGetClassDevsA(&kInterfaceClass, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (present == INVALID_HANDLE_VALUE) return false;
  std::size_t found = 0;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(present, index, &device); ++index) {
    const std::string id = InstanceId(present, device);
    for (const std::string& wanted : ids) {
      if (lstrcmpiA(id.c_str(), wanted.c_str()) == 0) ++found;
    }
  }
  SetupDiDestroyDeviceInfoList(present);
  return found == ids.size();
}

bool WaitForInterfaces(const std::vector<std::string>& ids) {
  for (DWORD waited = 0; waited < kStartTimeoutMs; waited += kStartPollIntervalMs) {
    if (InterfacesPresent(ids)) return true;
    Sleep(kStartPollIntervalMs);
  }
  return InterfacesPresent(ids);
}

void Remove(HDEVINFO set, SP_DEVINFO_DATA& device) {
  if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) ReportError("Removing a device");
}

// Creates one device that forwards to the port; it stays driverless until the driver is installed.
bool CreateDevice(HDEVINFO set, const GUID& classGuid, DWORD port, SP_DEVINFO_DATA& device) {
  device = {};
  device.cbSize = sizeof(device);
  if (!SetupDiCreateDeviceInfoA(set, kDeviceName, &classGuid, nullptr, nullptr, DICD_GENERATE_ID,
                                &device)) {
    ReportError("Creating the device");
    return false;
  }
  if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                         reinterpret_cast<const BYTE*>(kHardwareIdList),
                                         sizeof(kHardwareIdList))) {
    ReportError("Setting the hardware id");
    return false;
  }
  if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
    ReportError("Registering the device");
    return false;
  }
  // The driver reads the port from the device's hardware key each time the device is opened.
  HKEY key =
      SetupDiCreateDevRegKeyA(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
  if (key == INVALID_HANDLE_VALUE) {
    ReportError("Creating the device's hardware key");
    Remove(set, device);
    return false;
  }
  const LONG written = RegSetValueExA(key, kPortValue, 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&port), sizeof(port));
  RegCloseKey(key);
  if (written != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(written));
    ReportError("Writing the port");
    Remove(set, device);
    return false;
  }
  return true;
}

bool ParsePort(const char* text, DWORD& port) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 65535 || text[0] == '-') return false;
  port = static_cast<DWORD>(value);
  return true;
}

int Install(int count, char** arguments) {
  std::vector<DWORD> ports;
  for (int i = 0; i < count; ++i) {
    DWORD port = 0;
    if (!ParsePort(arguments[i], port)) {
      std::fprintf(stderr, "veltra-bridge-install: \"%s\" is not a TCP port (1 to 65535)\n",
                   arguments[i]);
      return kExitUsage;
    }
    for (DWORD earlier : ports) {
      if (earlier == port) {
        std::fprintf(stderr, "veltra-bridge-install: port %lu is given twice\n", port);
        return kExitUsage;
      }
    }
    ports.push_back(port);
  }

  const std::string inf = OwnFolder() + "veltra-bridge.inf";
  if (GetFileAttributesA(inf.c_str()) == INVALID_FILE_ATTRIBUTES ||
      GetFileAttributesA((OwnFolder() + "veltra-bridge.sys").c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr,
                 "veltra-bridge-install: veltra-bridge.inf and veltra-bridge.sys must be in %s\n",
                 OwnFolder().c_str());
    return kExitFailed;
  }
  GUID classGuid{};
  char className[64] = {};
  if (!SetupDiGetINFClassA(inf.c_str(), &classGuid, className, sizeof(className), nullptr)) {
    ReportError("Reading the INF's device class");
    return kExitFailed;
  }
  HDEVINFO set = SetupDiCreateDeviceInfoList(&classGuid, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    ReportError("Creating a device list");
    return kExitFailed;
  }

  std::vector<SP_DEVINFO_DATA> devices;
  bool created = true;
  for (DWORD port : ports) {
    SP_DEVINFO_DATA device;
    if (!CreateDevice(set, classGuid, port, device)) {
      created = false;
      break;
    }
    devices.push_back(device);
  }
  std::vector<std::string> ids;
  for (auto& device : devices) ids.push_back(InstanceId(set, device));

  // One call installs the driver on every device with the bridge's hardware id and starts
  // them. While the system is still starting its own services the service database stays
  // locked and the driver does not start, although the call succeeds: it is then repeated.
  BOOL reboot = FALSE;
  bool installed = created;
  bool started = false;
  for (int attempt = 0; installed && !started && attempt < kInstallAttempts; ++attempt) {
    installed = UpdateDriverForPlugAndPlayDevicesA(nullptr, kHardwareId, inf.c_str(),
                                                   INSTALLFLAG_FORCE, &reboot);
    if (!installed) ReportError("Installing the driver");
    started = installed && (reboot || WaitForInterfaces(ids));
  }
  if (installed && !started) {
    std::fprintf(stderr,
                 "veltra-bridge-install: the driver was installed %d times, but its devices did "
                 "not show the instrument's interface\n",
                 kInstallAttempts);
  }
  if (!started) {
    for (auto& device : devices) Remove(set, device);
    SetupDiDestroyDeviceInfoList(set);
    std::fprintf(stderr, "veltra-bridge-install: nothing was installed\n");
    return kExitFailed;
  }
  SetupDiDestroyDeviceInfoList(set);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::printf("Installed %s for the instrument on 127.0.0.1:%lu\n", ids[i].c_str(), ports[i]);
  }
  if (reboot) std::printf("Windows asks for a restart before the devices work.\n");
  return kExitDone;
}

int Uninstall() {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) {
    ReportError("Listing the devices");
    return kExitFailed;
  }
  int removed = 0;
  bool failed = false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    if (!IsBridge(set, device)) continue;
    const std::string id = InstanceId(set, device);
    if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) {
      ReportError(("Removing " + id).c_str());
      failed = true;
      continue;
    }
    std::printf("Removed %s\n", id.c_str());
    ++removed;
  }
  SetupDiDestroyDeviceInfoList(set);
  if (removed == 0 && !failed) std::printf("No bridge device is installed.\n");
  return failed ? kExitFailed : kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "install" && argc > 2) return Install(argc - 2, argv + 2);
  if (command == "uninstall" && argc == 2) return Uninstall();
  std::fputs(kUsage, command == "--help" ? stdout : stderr);
  return command == "--help" ? kExitDone : kExitUsage;
}
