#include "platform/win32/driver_errors.h"

namespace platform::win32 {

RequestFailure FailureOfSystemError(std::uint32_t code) {
  using namespace system_error;
  switch (code) {
    // The driver's wait for the instrument's answer ran out.
    case kSemTimeout:
    case kWaitTimeout:
    case kTimeout:
      return RequestFailure::Timeout;
    // The instrument was unplugged or its device removed; requests under way are aborted.
    case kFileNotFound:
    case kDevNotExist:
    case kNoSuchDevice:
    case kDeviceNotConnected:
    case kDeviceRemoved:
    case kOperationAborted:
      return RequestFailure::Closed;
    case kInvalidHandle:
      return RequestFailure::NotOpen;
    // The driver turned the request down. A driver completes a request that the instrument
    // answered with a failure as unsuccessful, which reaches us as a general failure.
    case kInvalidFunction:
    case kAccessDenied:
    case kNotReady:
    case kBadCommand:
    case kGenFailure:
    case kSharingViolation:
    case kNotSupported:
    case kInvalidParameter:
    case kBusy:
      return RequestFailure::Refused;
    // The request or its reply does not fit the buffers given.
    case kBadLength:
    case kInsufficientBuffer:
    case kMoreData:
    case kInvalidUserBuffer:
      return RequestFailure::TooLong;
    case kCrc:
      return RequestFailure::BadReply;
    default:
      return RequestFailure::System;
  }
}

}  // namespace platform::win32
