// The bridge driver: the simulated instrument's Windows face. It exists for tests and
// demonstrations under Wine only and is never shipped. Each device instance stands for one
// simulated instrument that veltra-sim serves on a loopback TCP port (the "Port" value in the
// device's hardware key, written by veltra-bridge-install). It registers the instrument's device
// interface class, so that the unmodified Windows programs find, open and drive it exactly as
// they do the real instrument behind its driver:
//   - opening connects to the port and reads the instrument's open byte; a refused or failed
//     connection fails the open, as the real driver's exclusive open does;
//   - each device control request goes to the instrument as one frame (code, input length,
//     output capacity, input) and completes with the reply's bytes, or fails;
//   - closing the handle closes the connection; once the link is lost every request fails.
// It talks TCP through Wine's user-mode Winsock (ws2_32), which Wine lets a driver import; it
// must import neither kernel32 nor ntdll, or Wine would load it as an ordinary library.
#include <ntddk.h>

#include "platform/bytes.h"
#include "sim/bridge/bridge_socket.h"
#include "sim/bridge/interface_class.h"

namespace {

using sim::bridge::kInterfaceClass;
using sim::bridge::Socket;

constexpr ULONG kPoolTag = 0x67725456;  // "VTrg" in a pool dump
constexpr ULONG kFrameHeaderSize = 12;
constexpr ULONG kReplyHeaderSize = 8;
constexpr ULONG kMaxFrameBytes = 4096;  // the endpoint's limit on input and output alike

struct DeviceExtension {
  PDEVICE_OBJECT lower;
  PDEVICE_OBJECT pdo;
  UNICODE_STRING interfaceName;
};

// One open handle's link to the instrument, kept in the file object.
struct Connection {
  Socket socket;
  bool lost;
  KEVENT idle;  // held while a request is on the wire, so frames never interleave
  UCHAR frame[kFrameHeaderSize + kMaxFrameBytes];
};

DeviceExtension* ExtensionOf(PDEVICE_OBJECT device) {
  return static_cast<DeviceExtension*>(device->DeviceExtension);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The instrument's TCP port from the device's hardware key, or 0 when it is missing or invalid.
USHORT ReadPort(PDEVICE_OBJECT pdo) {
  HANDLE key = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key))) return 0;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, L"Port");
  union {
    KEY_VALUE_PARTIAL_INFORMATION info;
    UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
  } value;
  ULONG length = 0;
  const NTSTATUS status =
      ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof(value), &length);
  ZwClose(key);
  if (!NT_SUCCESS(status) || value.info.Type != REG_DWORD || value.info.DataLength != 4) return 0;
  const ULONG port = platform::LoadLe32(value.info.Data);
  return port <= 0xFFFF ? static_cast<USHORT>(port) : 0;
}

Connection* ConnectionOf(PIO_STACK_LOCATION stack) {
  return stack->FileObject != nullptr ? static_cast<Connection*>(stack->FileObject->FsContext2)
                                      : nullptr;
}

void Drop(Connection* connection) {
  if (connection->socket == sim::bridge::kNoSocket) return;
  sim::bridge::CloseSocket(connection->socket);
  connection->socket = sim::bridge::kNoSocket;
}

NTSTATUS OnCreate(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->FileObject == nullptr) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  const USHORT port = ReadPort(ExtensionOf(device)->pdo);
  if (port == 0) return Complete(irp, STATUS_DEVICE_CONFIGURATION_ERROR, 0);

  auto* connection =
      static_cast<Connection*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Connection), kPoolTag));
  if (connection == nullptr) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  connection->socket = sim::bridge::kNoSocket;
  connection->lost = false;
  KeInitializeEvent(&connection->idle, SynchronizationEvent, TRUE);

  switch (sim::bridge::OpenInstrument(port, connection->socket)) {
    case sim::bridge::OpenResult::Opened:
      stack->FileObject->FsContext2 = connection;
      return Complete(irp, STATUS_SUCCESS, 0);
    case sim::bridge::OpenResult::Refused:
      // Another client holds the instrument: the answer to a second exclusive open.
      ExFreePoolWithTag(connection, kPoolTag);
      return Complete(irp, STATUS_ACCESS_DENIED, 0);
    case sim::bridge::OpenResult::Unreachable:
      break;
  }
  ExFreePoolWithTag(connection, kPoolTag);
  return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
}

// Sends one request frame and reads its reply into the request's buffer. True when the
// instrument accepted the request, with the count of reply bytes in returned; false when it
// refused the request or the link broke; a broken link marks the connection lost for good.
bool Exchange(Connection* connection, ULONG code, UCHAR* buffer, ULONG inputLength,
              ULONG outputCapacity, ULONG& returned) {
  returned = 0;
  if (connection->lost) return false;
  UCHAR* frame = connection->frame;
  platform::StoreLe32(frame, code);
  platform::StoreLe32(frame + 4, inputLength);
  platform::StoreLe32(frame + 8, outputCapacity);
  RtlCopyMemory(frame + kFrameHeaderSize, buffer, inputLength);

  UCHAR reply[kReplyHeaderSize];
  const bool sent = !sim::bridge::HasStrayBytes(connection->socket) &&
                    sim::bridge::SendAll(connection->socket, frame, kFrameHeaderSize + inputLength);
  const bool answered = sent && sim::bridge::ReceiveAll(connection->socket, reply, sizeof(reply));
  const ULONG ok = answered ? platform::LoadLe32(reply) : 0;
  const ULONG count = answered ? platform::LoadLe32(reply + 4) : 0;
  // A reply that breaks the limits cannot be told from the next one: the link is dropped.
  const bool wellFormed =
      answered && (ok == 1 || (ok == 0 && count == 0)) && count <= outputCapacity;
  if (!wellFormed || !sim::bridge::ReceiveAll(connection->socket, buffer, count)) {
    connection->lost = true;
    Drop(connection);
    return false;
  }
  returned = count;
  return ok == 1;
}

NTSTATUS OnDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Connection* connection = ConnectionOf(stack);
  // Wine hands out the handle before the open has run here and keeps it even when the open
  // failed: such a handle has no connection, and every request on it fails.
  if (connection == nullptr) return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  const auto& request = stack->Parameters.DeviceIoControl;
  const ULONG inputLength = request.InputBufferLength;
  const ULONG outputCapacity = request.OutputBufferLength;
  if (inputLength > kMaxFrameBytes || outputCapacity > kMaxFrameBytes) {
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  // Buffered requests carry input and output in one system buffer of the larger size.
  auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  if (buffer == nullptr && (inputLength > 0 || outputCapacity > 0)) {
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }

  KeWaitForSingleObject(&connection->idle, Executive, KernelMode, FALSE, nullptr);
  ULONG returned = 0;
  const bool ok =
      Exchange(connection, request.IoControlCode, buffer, inputLength, outputCapacity, returned);
  const bool lost = connection->lost;
  KeSetEvent(&connection->idle, IO_NO_INCREMENT, FALSE);
  if (ok) return Complete(irp, STATUS_SUCCESS, returned);
  return Complete(irp, lost ? STATUS_DEVICE_NOT_CONNECTED : STATUS_UNSUCCESSFUL, 0);
}

// The last handle went: the instrument is free for the next client at once.
NTSTATUS OnCleanup(PDEVICE_OBJECT, PIRP irp) {
  Connection* connection = ConnectionOf(IoGetCurrentIrpStackLocation(irp));
  if (connection != nullptr) Drop(connection);
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS OnClose(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Connection* connection = ConnectionOf(stack);
  if (connection != nullptr) {
    Drop(connection);
    stack->FileObject->FsContext2 = nullptr;
    ExFreePoolWithTag(connection, kPoolTag);
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID event) {
  KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
  // The request is finished here, after the lower driver is done with it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(lower, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return irp->IoStatus.Status;
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ExtensionOf(device)->lower, irp);
}

NTSTATUS OnPnp(PDEVICE_OBJECT device, PIRP irp) {
  DeviceExtension* extension = ExtensionOf(device);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      // The bus starts the device first; only then do the programs get to see the interface.
      NTSTATUS status = ForwardAndWait(extension->lower, irp);
      if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&extension->interfaceName, TRUE);
      return Complete(irp, status, irp->IoStatus.Information);
    }
    case IRP_MN_SURPRISE_REMOVAL:
      (void)IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(device, irp);
    case IRP_MN_REMOVE_DEVICE: {
      (void)IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      PDEVICE_OBJECT lower = extension->lower;
      IoSkipCurrentIrpStackLocation(irp);
      const NTSTATUS status = IoCallDriver(lower, irp);
      IoDetachDevice(lower);
      RtlFreeUnicodeString(&extension->interfaceName);
      IoDeleteDevice(device);
      return status;
    }
    default:
      return PassDown(device, irp);
  }
}

NTSTATUS OnPower(PDEVICE_OBJECT device, PIRP irp) {
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(ExtensionOf(device)->lower, irp);
}

NTSTATUS OnAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                   FILE_DEVICE_SECURE_OPEN, TRUE, &device);
  if (!NT_SUCCESS(status)) return status;
  DeviceExtension* extension = ExtensionOf(device);
  RtlZeroMemory(extension, sizeof(*extension));
  extension->pdo = pdo;
  status = IoRegisterDeviceInterface(pdo, &kInterfaceClass, nullptr, &extension->interfaceName);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  extension->lower = IoAttachDeviceToDeviceStack(device, pdo);
  if (extension->lower == nullptr) {
    RtlFreeUnicodeString(&extension->interfaceName);
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

void OnUnload(PDRIVER_OBJECT) {
  sim::bridge::StopSockets();
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  if (!sim::bridge::StartSockets()) return STATUS_UNSUCCESSFUL;
  driver->DriverExtension->AddDevice = OnAddDevice;
  driver->DriverUnload = OnUnload;
  driver->MajorFunction[IRP_MJ_CREATE] = OnCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = OnCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = OnClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = OnDeviceControl;
  driver->MajorFunction[IRP_MJ_PNP] = OnPnp;
  driver->MajorFunction[IRP_MJ_POWER] = OnPower;
  return STATUS_SUCCESS;
}
