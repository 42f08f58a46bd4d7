#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/socket/endpoint.h"

namespace platform::socket {

// The driver port on Linux: the instruments that veltra-sim (or anything else speaking the
// endpoint protocol) serves as Unix sockets. Every way a reply can go wrong (a closed or reset
// connection, a short read, a reply that breaks the limits, no reply within the limit, bytes
// that arrived while no request was waiting) is a failed request; the connection is then
// finished with, and later requests on it fail at once ("closed"). LastFailure says which:
// not-open (a handle this driver did not open, or closed), too-long (a frame outside the
// limits, never sent), closed, timeout, bad-reply, refused (the instrument answered that the
// request failed; the connection stays) and system (a socket call failed otherwise). An open fails
// when the instrument does not take the connection and answer it within the open limit. Close ends
// the connection as the endpoint says: the instrument has closed its side (or the close limit has
// passed) when it returns.
//
// A scan opens the snapshot's sockets in order and takes the first that answers. A socket that
// takes connections but never answers them would hold the scan up for the open limit each, so
// once an open of the scan has waited a little, the candidates after it are opened beside it.
// Those that answer are let go again at once (their instruments are not held); those that stay
// silent for the open limit fail their own open later in the scan without a second wait.
class SocketDriver final : public Driver {
 public:
  explicit SocketDriver(std::string directory = socket::DevicesDirectory(),
                        std::uint32_t replyTimeoutMs = socket::DEFAULT_REPLY_TIMEOUT_MS,
                        std::uint32_t openTimeoutMs = socket::DEFAULT_OPEN_TIMEOUT_MS,
                        std::uint32_t closeTimeoutMs = socket::DEFAULT_CLOSE_TIMEOUT_MS);
  ~SocketDriver() override;
  SocketDriver(const SocketDriver&) = delete;
  SocketDriver& operator=(const SocketDriver&) = delete;

  [[nodiscard]] const std::string& directory() const { return directory_; }

  [[nodiscard]] bool BeginEnumeration() override;
  [[nodiscard]] EnumResult InterfacePath(std::uint32_t index, std::string& path) override;
  void EndEnumeration() override;
  [[nodiscard]] DeviceHandle Open(const std::string& path) override;
  [[nodiscard]] bool Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                             std::uint32_t inputLength, std::uint8_t* output,
                             std::uint32_t outputCapacity, std::uint32_t& returned) override;
  [[nodiscard]] RequestFailure LastFailure() const override { return lastFailure_; }
  void Close(DeviceHandle handle) override;

 private:
  // An open under way: connected, or still waiting for room in the instrument's queue, and its
  // open byte not read yet.
  struct Probe {
    std::string path;
    int fd = -1;
    bool connected = false;
    std::uint64_t deadlineMs = 0;
  };
  enum class ProbeState { Waiting, Opened, Refused, Silent };
  // A connection being ended: its sending side is shut down, and it is read until the
  // instrument closes its side or the close limit passes.
  struct Ending {
    int fd = -1;
    std::string path;
    std::uint64_t deadlineMs = 0;
  };

  [[nodiscard]] bool StartProbe(const std::string& path);
  [[nodiscard]] Probe* FindProbe(const std::string& path);
  [[nodiscard]] ProbeState Check(Probe& probe, std::uint64_t now);
  [[nodiscard]] DeviceHandle FinishOpen(const std::string& path, ProbeState state, bool inScan);
  void ProbeLaterCandidates(std::size_t index);
  void SettleProbes(const std::string& except, std::uint64_t now);
  void WaitForProbes(std::uint64_t untilMs);
  void EndScan();
  void StartEnding(int fd, const std::string& path);
  enum class SettleWait { None, Path, Descriptor, All };
  void Settle(SettleWait wait, const std::string& path = {}, int fd = -1);
  void Tidy();

  // The request's steps; each says None when it went well, or why it failed.
  [[nodiscard]] static RequestFailure SendAll(int fd, const std::uint8_t* data, std::size_t length);
  [[nodiscard]] RequestFailure ReceiveReply(int fd, std::uint32_t outputCapacity, std::uint32_t& ok,
                                            std::uint32_t& returned);
  [[nodiscard]] static RequestFailure NothingPending(int fd);
  [[nodiscard]] bool SetReceiveTimeout(int fd, std::uint64_t ms);
  [[nodiscard]] bool SetTimeouts(int fd, std::uint64_t ms);
  [[nodiscard]] bool Fail(RequestFailure why);
  void Break(int fd);

  std::string directory_;
  std::uint32_t replyTimeoutMs_;
  std::uint32_t openTimeoutMs_;
  std::uint32_t closeTimeoutMs_;
  SystemClock clock_;
  std::vector<std::string> snapshot_;
  bool enumerating_ = false;
  // The last snapshot, kept after the enumeration for the opens that follow a listing.
  std::vector<std::string> candidates_;
  // The scan through the candidates: the index last opened, the opens under way beside it, and
  // the candidates that stayed silent for the open limit.
  bool scanning_ = false;
  bool spread_ = false;
  std::size_t lastIndex_ = 0;
  std::vector<Probe> probes_;
  std::vector<std::string> silent_;
  // A connection handed out during the enumeration: the caller took that instrument.
  int taken_ = -1;
  std::vector<Ending> endings_;
  // Open connections by descriptor; true once the connection is broken.
  std::unordered_map<int, bool> connections_;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> reply_;
  RequestFailure lastFailure_ = RequestFailure::None;
};

}  // namespace platform::socket
