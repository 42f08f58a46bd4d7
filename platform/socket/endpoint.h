#pragma once

#include <sys/un.h>

#include <cstdint>
#include <string>
#include <vector>

// The Linux instrument endpoint, shared by the driver port and by the programs that serve
// instruments. Each present instrument is a Unix-domain stream socket named *.sock in one
// directory. A client connects and reads one byte: 01 opened, 00 refused because another client
// holds the instrument. Then it sends requests and reads replies, integers little-endian:
//
//   request: u32 code, u32 inputLength (0-4096), u32 outputCapacity (0-4096), input bytes
//   reply:   u32 ok (1 or 0), u32 returned (at most outputCapacity, 0 on failure), bytes
//
// A frame outside these limits makes the instrument close the connection. To end a connection
// the client shuts down its sending side, reads (and forgets) whatever comes until the instrument
// closes its side, for at most the close limit, and then closes the socket. The instrument, at
// the end of the client's requests, first becomes free for the next client and then closes its
// side, so that a client that opens again right after its close never meets its own old
// connection. An instrument may refuse an open that arrives while another connection holds it.
namespace platform::socket {

constexpr std::uint32_t MAX_FRAME_BYTES = 4096;
constexpr std::uint32_t REQUEST_HEADER_SIZE = 12;
constexpr std::uint32_t REPLY_HEADER_SIZE = 8;
constexpr std::uint8_t OPEN_ACCEPTED = 0x01;
constexpr std::uint8_t OPEN_REFUSED = 0x00;
constexpr const char* SOCKET_SUFFIX = ".sock";
constexpr std::uint32_t DEFAULT_REPLY_TIMEOUT_MS = 5000;
// How long a client waits to be connected and to get the open byte. Kept short because a scan
// opens every socket in turn, and one that never answers must not hold it up for the reply limit.
constexpr std::uint32_t DEFAULT_OPEN_TIMEOUT_MS = 1000;
// How long a client that ends its connection waits for the instrument to close its side.
constexpr std::uint32_t DEFAULT_CLOSE_TIMEOUT_MS = 100;

// Fills a Unix-domain address with `path`; false when the path is empty or too long for it.
[[nodiscard]] bool FillAddress(const std::string& path, sockaddr_un& address);

// $XDG_RUNTIME_DIR/veltra/devices when XDG_RUNTIME_DIR is set and not empty, otherwise
// /tmp/veltra-<uid>/devices.
[[nodiscard]] std::string DevicesDirectory();

// Creates the directory and any missing parent with mode 0700, and checks that the result is
// a real directory of this user that nobody else may write to, below a parent that is this
// user's or the system's. Others could otherwise plant sockets that pose as instruments.
[[nodiscard]] bool PrepareDevicesDirectory(const std::string& directory);

// The full paths of the instrument sockets in `directory`, in byte-wise order of their names.
// False when the directory cannot be read.
[[nodiscard]] bool ListInstrumentSockets(const std::string& directory,
                                         std::vector<std::string>& paths);

}  // namespace platform::socket
