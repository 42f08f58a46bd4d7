#pragma once

#include <cstdint>

#include "platform/driver.h"

// Why a request to the instrument's kernel driver failed, from the system error code that
// GetLastError gives after DeviceIoControl. The codes are written here by number, so that the
// mapping builds and is tested on every host; win32_driver.cpp checks each against <windows.h>.
namespace platform::win32 {

namespace system_error {
constexpr std::uint32_t kInvalidFunction = 1;
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kNotReady = 21;
constexpr std::uint32_t kBadCommand = 22;
constexpr std::uint32_t kCrc = 23;
constexpr std::uint32_t kBadLength = 24;
constexpr std::uint32_t kGenFailure = 31;
constexpr std::uint32_t kSharingViolation = 32;
constexpr std::uint32_t kNotSupported = 50;
constexpr std::uint32_t kDevNotExist = 55;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kSemTimeout = 121;
constexpr std::uint32_t kInsufficientBuffer = 122;
constexpr std::uint32_t kBusy = 170;
constexpr std::uint32_t kMoreData = 234;
constexpr std::uint32_t kWaitTimeout = 258;
constexpr std::uint32_t kNoSuchDevice = 433;
constexpr std::uint32_t kOperationAborted = 995;
constexpr std::uint32_t kDeviceNotConnected = 1167;
constexpr std::uint32_t kTimeout = 1460;
constexpr std::uint32_t kDeviceRemoved = 1617;
constexpr std::uint32_t kInvalidUserBuffer = 1784;
}  // namespace system_error

// The reason a failed request gives for the system error `code`; System for a code that says
// nothing about the instrument (no memory, no resources, an I/O error of the system).
[[nodiscard]] RequestFailure FailureOfSystemError(std::uint32_t code);

}  // namespace platform::win32
