#pragma once

// The device interface class that the instrument's driver registers and the Windows programs
// enumerate. The bridge registers the same one, so that the programs find it as they find the
// instrument. Included after the Windows or the kernel headers, which both define GUID.
namespace sim::bridge {

constexpr GUID kInterfaceClass = {
    0x1E35FED1, 0x756E, 0x4813, {0x92, 0x26, 0x66, 0xFF, 0xA9, 0x53, 0x2F, 0x6D}};

}  // namespace sim::bridge
