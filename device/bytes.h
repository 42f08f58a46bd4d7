#pragma once

#include "platform/bytes.h"

// The little-endian helpers under the device's own names: the instrument's replies, its commands
// and the package file use them as the socket backend does.
namespace device {

using platform::LoadLe16;
using platform::LoadLe24;
using platform::LoadLe32;
using platform::StoreLe16;
using platform::StoreLe24;
using platform::StoreLe32;

}  // namespace device
