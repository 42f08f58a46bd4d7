#pragma once

#include <cstdint>

// The bridge driver's TCP link to its simulated instrument. This part is compiled on its own
// against the Winsock headers, which cannot share a translation unit with the kernel's, and
// talks to the driver through plain integers and buffers.
namespace sim::bridge {

using Socket = std::uintptr_t;
constexpr Socket kNoSocket = ~Socket{0};

enum class OpenResult { Opened, Refused, Unreachable };

[[nodiscard]] bool StartSockets();
void StopSockets();

// Connects to 127.0.0.1:port and reads the instrument's open byte: 01 opened, 00 refused. The
// socket is set only when the result is Opened.
[[nodiscard]] OpenResult OpenInstrument(std::uint16_t port, Socket& socket);

// True when bytes are waiting although no request was sent: a late reply that must never be
// taken for the next request's answer, or an error on the link.
[[nodiscard]] bool HasStrayBytes(Socket socket);

[[nodiscard]] bool SendAll(Socket socket, const void* data, std::uint32_t length);
[[nodiscard]] bool ReceiveAll(Socket socket, void* data, std::uint32_t length);
void CloseSocket(Socket socket);

}  // namespace sim::bridge
