// The reasons the Windows driver port gives for the system error codes a request fails with.
#include <gtest/gtest.h>

#include "platform/win32/driver_errors.h"

namespace {

using platform::RequestFailure;
namespace code = platform::win32::system_error;

// The last three cases expect System for codes in none of the other groups, success (0) among
// them.
TEST(Win32DriverErrors, EachSystemErrorCodeSaysWhyTheRequestFailed) {
  using enum RequestFailure;
  struct Case {
    const char* name = "";
    std::uint32_t code = 0;
    // System is the default reason, though every case names its own.
    RequestFailure why = System;
  };
  const Case cases[] = {
      {.name = "the semaphore's wait ran out", .code = code::kSemTimeout, .why = Timeout},
      {.name = "a wait ran out", .code = code::kWaitTimeout, .why = Timeout},
      {.name = "the driver's timeout", .code = code::kTimeout, .why = Timeout},
      {.name = "unplugged", .code = code::kDeviceNotConnected, .why = Closed},
      {.name = "the device removed", .code = code::kDeviceRemoved, .why = Closed},
      {.name = "the device path gone", .code = code::kFileNotFound, .why = Closed},
      {.name = "aborted as the device left", .code = code::kOperationAborted, .why = Closed},
      // By its number: not every SDK's headers name it.
      {.name = "no such device (433)", .code = 433, .why = Closed},
      {.name = "a handle that is no open device", .code = code::kInvalidHandle, .why = NotOpen},
      {.name = "the instrument answered a failure", .code = code::kGenFailure, .why = Refused},
      {.name = "busy", .code = code::kBusy, .why = Refused},
      {.name = "in use by another program", .code = code::kAccessDenied, .why = Refused},
      {.name = "a code the driver does not know", .code = code::kInvalidFunction, .why = Refused},
      {.name = "a request the driver finds malformed",
       .code = code::kInvalidParameter,
       .why = Refused},
      {.name = "the reply room too small", .code = code::kInsufficientBuffer, .why = TooLong},
      {.name = "more reply than room", .code = code::kMoreData, .why = TooLong},
      {.name = "a data error", .code = code::kCrc, .why = BadReply},
      {.name = "out of memory (8)", .code = 8, .why = System},
      {.name = "an I/O device error (1117)", .code = 1117, .why = System},
      {.name = "success is no reason (0)", .code = 0, .why = System},
  };
  // Names are compared instead of enum values, so a mismatch prints both reasons as readable text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::RequestFailureName(platform::win32::FailureOfSystemError(c.code)),
              platform::RequestFailureName(c.why));
  }
}

}  // namespace
