#include "sim/bridge/bridge_socket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

namespace sim::bridge {

namespace {

// The instrument sends its open byte at once; a reply may take as long as the device takes.
constexpr DWORD kOpenByteTimeoutMs = 1000;
constexpr DWORD kReplyTimeoutMs = 5000;

SOCKET ToWinsock(Socket socket) {
  return static_cast<SOCKET>(socket);
}

bool SetReceiveTimeout(SOCKET socket, DWORD timeoutMs) {
  return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
                    sizeof(timeoutMs)) == 0;
}

}  // namespace

bool StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() {
  WSACleanup();
}

OpenResult OpenInstrument(std::uint16_t port, Socket& result) {
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return OpenResult::Unreachable;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Requests are small and answered one at a time: each must leave at once.
  const BOOL noDelay = TRUE;
  char open = 0;
  const bool opened =
      connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof(noDelay)) == 0 &&
      SetReceiveTimeout(socket, kOpenByteTimeoutMs) && recv(socket, &open, 1, 0) == 1;
  if (!opened || open != 1) {
    closesocket(socket);
    return opened && open == 0 ? OpenResult::Refused : OpenResult::Unreachable;
  }
  if (!SetReceiveTimeout(socket, kReplyTimeoutMs)) {
    closesocket(socket);
    return OpenResult::Unreachable;
  }
  result = static_cast<Socket>(socket);
  return OpenResult::Opened;
}

bool HasStrayBytes(Socket socket) {
  u_long waiting = 0;
  if (ioctlsocket(ToWinsock(socket), FIONREAD, &waiting) != 0) return true;
  return waiting != 0;
}

bool SendAll(Socket socket, const void* data, std::uint32_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const int sent = send(ToWinsock(socket), bytes, static_cast<int>(length), 0);
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::uint32_t>(sent);
  }
  return true;
}

bool ReceiveAll(Socket socket, void* data, std::uint32_t length) {
  char* bytes = static_cast<char*>(data);
  while (length > 0) {
    // A closed connection reads 0, a reset or the reply timeout reads -1: both end the request.
    const int received = recv(ToWinsock(socket), bytes, static_cast<int>(length), 0);
    if (received <= 0) return false;
    bytes += received;
    length -= static_cast<std::uint32_t>(received);
  }
  return true;
}

void CloseSocket(Socket socket) {
  closesocket(ToWinsock(socket));
}

}  // namespace sim::bridge
