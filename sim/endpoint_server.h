#pragma once

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/instrument.h"

namespace sim {

// Where one instrument is served. The same frames go over either.
struct EndpointAddresses {
  // The Unix socket of the Linux endpoint; empty for none.
  std::string socketPath;
  // A TCP port on the loopback interface, for programs that cannot reach a Unix socket.
  bool tcp = false;
  // 0: a port the system chooses; the instrument keeps it across its reboots.
  std::uint16_t tcpPort = 0;
};

// Serves one instrument on its endpoints: one client at a time over all of them, requests
// handed to the instrument in order, each after the instrument's request latency. The endpoints
// exist exactly while the instrument is present (the socket file is removed, the TCP port
// refuses connections); when the link drops the client is dropped with it. When a client ends
// its requests, the instrument becomes free before the server closes its side of the
// connection. Single-threaded: the owner polls the descriptors this server names, hands the
// events back, and calls Sync again no later than WaitLimitMs says.
class EndpointServer {
 public:
  EndpointServer(Instrument& instrument, platform::Clock& clock, EndpointAddresses addresses,
                 std::FILE* log);
  ~EndpointServer();
  EndpointServer(const EndpointServer&) = delete;
  EndpointServer& operator=(const EndpointServer&) = delete;

  // Claims the socket path and the TCP port; fails when another live server answers on either.
  [[nodiscard]] bool Start(std::string& error);
  // Brings the socket and the client in line with the instrument's link, and serves a request
  // whose latency has passed.
  void Sync();
  // How long the owner may wait for events before calling Sync: until a request waiting for its
  // latency is due. -1: as long as it likes.
  [[nodiscard]] int WaitLimitMs() const;
  // Adds the descriptors to wait on; returns how many it added.
  std::size_t AddPollFds(std::vector<pollfd>& fds) const;
  // Handles the events of the descriptors it added, which start at `fds`.
  void HandleEvents(const pollfd* fds, std::size_t count);
  // Removes the socket file, closes the TCP port and drops the client.
  void Stop();

  [[nodiscard]] const std::string& socketPath() const { return addresses_.socketPath; }
  // The TCP port served, once Start has bound it; 0 without TCP.
  [[nodiscard]] std::uint16_t tcpPort() const { return addresses_.tcpPort; }
  [[nodiscard]] Instrument& instrument() { return instrument_; }
  [[nodiscard]] bool HasClient() const { return client_ >= 0; }
  // Changes whenever a descriptor that AddPollFds names is opened or closed. A closed number can
  // come back at once for another socket, so the owner cannot tell from the numbers alone.
  [[nodiscard]] std::uint32_t descriptorGeneration() const { return descriptorGeneration_; }

 private:
  [[nodiscard]] bool Listen(std::string& error);
  [[nodiscard]] int ListenUnix(std::string& error);
  [[nodiscard]] int ListenTcp(std::string& error);
  void StopListening();
  void Accept(int listener);
  void ReadClient();
  void ServeFrames();
  [[nodiscard]] bool RequestDue();
  void FlushOutput();
  void SendReply(const std::uint8_t* data, std::size_t size);
  void SendPending();
  void DropClient(bool hostClosed);
  void Log(const char* what);

  Instrument& instrument_;
  platform::Clock& clock_;
  EndpointAddresses addresses_;
  std::FILE* log_;
  // The listening sockets while the instrument is present, Unix first.
  std::vector<int> listeners_;
  int client_ = -1;
  std::uint32_t clientGeneration_ = 0;
  std::uint32_t descriptorGeneration_ = 0;
  // The client asked something the instrument never answers: nothing more is answered.
  bool silenced_ = false;
  // When the whole request now at the front of the input may go to the instrument; kNotDue while
  // none waits for its latency.
  static constexpr std::uint64_t kNotDue = ~std::uint64_t{0};
  std::uint64_t requestDueAtMs_ = kNotDue;
  std::vector<std::uint8_t> input_;
  std::size_t inputUsed_ = 0;
  std::vector<std::uint8_t> output_;
  std::size_t outputSent_ = 0;
  std::vector<std::uint8_t> reply_;
};

}  // namespace sim
