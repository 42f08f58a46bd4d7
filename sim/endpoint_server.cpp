#include "sim/endpoint_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device/bytes.h"
#include "platform/socket/endpoint.h"

namespace sim {
namespace {

namespace ep = platform::socket;

constexpr int kListenBacklog = 8;
constexpr std::size_t kReadChunk = 8192;
// The largest frame a client may send: the header and 4096 input bytes.
constexpr std::size_t kMaxRequest = ep::REQUEST_HEADER_SIZE + ep::MAX_FRAME_BYTES;

// Whether a live server answers on `path`: a connection that is accepted.
bool SomeoneServes(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool live =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return live;
}

}  // namespace

EndpointServer::EndpointServer(Instrument& instrument, platform::Clock& clock,
                               EndpointAddresses addresses, std::FILE* log)
    : instrument_(instrument), clock_(clock), addresses_(std::move(addresses)), log_(log) {}

EndpointServer::~EndpointServer() {
  Stop();
}

void EndpointServer::Log(const char* what) {
  if (log_ == nullptr) return;
  std::fprintf(log_, "%s: %s\n", instrument_.config().name.c_str(), what);
  std::fflush(log_);
}

bool EndpointServer::Start(std::string& error) {
  if (!addresses_.socketPath.empty()) {
    const std::string& path = addresses_.socketPath;
    sockaddr_un address{};
    if (!ep::FillAddress(path, address)) {
      error = "the socket path " + path + " is too long: give a shorter --dir";
      return false;
    }
    if (SomeoneServes(address)) {
      error = "another program serves " + path +
              " (most likely another veltra-sim): stop it, or serve these instruments under "
              "another --name or --dir";
      return false;
    }
    ::unlink(path.c_str());  // a file left by a server that did not end cleanly
  }
  // An instrument that is not present claims its TCP port when it comes.
  if (instrument_.IsPresent() && !Listen(error)) return false;
  return true;
}

bool EndpointServer::Listen(std::string& error) {
  if (!addresses_.socketPath.empty()) {
    const int fd = ListenUnix(error);
    if (fd < 0) return false;
    listeners_.push_back(fd);
  }
  if (addresses_.tcp) {
    const int fd = ListenTcp(error);
    if (fd < 0) {
      StopListening();
      return false;
    }
    listeners_.push_back(fd);
  }
  ++descriptorGeneration_;
  Log("present");
  return true;
}

int EndpointServer::ListenUnix(std::string& error) {
  const std::string& path = addresses_.socketPath;
  sockaddr_un address{};
  if (!ep::FillAddress(path, address)) {
    error = "the socket path " + path + " is too long: give a shorter --dir";
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, kListenBacklog) != 0) {
    error = "cannot serve " + path + " (" + std::strerror(errno) +
            "): give a directory of this user's with --dir";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Listens on the loopback interface only: the instrument is for programs of this machine.
int EndpointServer::ListenTcp(std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // The port comes back after a reboot although connections of the last client linger.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(addresses_.tcpPort);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kListenBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = "TCP port " + std::to_string(addresses_.tcpPort) + " of 127.0.0.1 cannot be served (" +
            std::strerror(errno) +
            "): give another port with --tcp, or --tcp 0 for ports the "
            "system chooses";
    ::close(fd);
    return -1;
  }
  addresses_.tcpPort = ntohs(address.sin_port);
  return fd;
}

void EndpointServer::StopListening() {
  if (listeners_.empty()) return;
  for (int fd : listeners_) ::close(fd);
  listeners_.clear();
  ++descriptorGeneration_;
  if (!addresses_.socketPath.empty()) ::unlink(addresses_.socketPath.c_str());
  Log("gone");
}

void EndpointServer::Stop() {
  DropClient(false);
  StopListening();
}

void EndpointServer::Sync() {
  const bool present = instrument_.IsPresent();
  // The socket file goes before the client is dropped, so that a client that sees its link
  // drop no longer finds the instrument.
  if (!present) StopListening();
  if (client_ >= 0 && instrument_.linkGeneration() != clientGeneration_) DropClient(false);
  if (!present) return;
  if (listeners_.empty()) {
    std::string error;
    if (!Listen(error)) Log(("cannot serve: " + error).c_str());
  }
  if (client_ >= 0 && requestDueAtMs_ != kNotDue) ServeFrames();
}

int EndpointServer::WaitLimitMs() const {
  if (client_ < 0 || requestDueAtMs_ == kNotDue) return -1;
  const std::uint64_t now = clock_.NowMs();
  return requestDueAtMs_ > now ? static_cast<int>(requestDueAtMs_ - now) : 0;
}

std::size_t EndpointServer::AddPollFds(std::vector<pollfd>& fds) const {
  std::size_t added = 0;
  for (int fd : listeners_) {
    fds.push_back({fd, POLLIN, 0});
    ++added;
  }
  if (client_ >= 0) {
    const short events = outputSent_ < output_.size() ? POLLOUT : POLLIN;
    fds.push_back({client_, events, 0});
    ++added;
  }
  return added;
}

void EndpointServer::HandleEvents(const pollfd* fds, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (std::find(listeners_.begin(), listeners_.end(), fds[i].fd) != listeners_.end()) {
      Accept(fds[i].fd);
    } else if (fds[i].fd == client_) {
      if ((fds[i].revents & POLLOUT) != 0) FlushOutput();
      if (client_ >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadClient();
    }
  }
}

void EndpointServer::Accept(int listener) {
  const bool tcp = addresses_.tcp && listener == listeners_.back();
  // Accepting can end the listening (a restart), which closes `listener`.
  while (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // A client that ends its connection as the endpoint says waits for our close, and never
    // comes back while we hold the old one. One that just closes and at once connects again is
    // spared a refusal all the same: whatever the held connection still has to say, its end
    // included, goes first.
    if (client_ >= 0) ReadClient();
    if (!instrument_.IsPresent()) {
      // The old client's end restarted the instrument (a checked image): nobody answers.
      ::close(fd);
      continue;
    }
    // Held by another client, or refused by a fault: say so and hang up.
    const OpenAnswer answer = client_ >= 0 ? OpenAnswer::Refused : instrument_.Open();
    if (answer == OpenAnswer::Refused) {
      const std::uint8_t refused = ep::OPEN_REFUSED;
      (void)::send(fd, &refused, 1, MSG_NOSIGNAL);
    }
    if (answer != OpenAnswer::Opened) {
      ::close(fd);
      continue;
    }
    // A reply goes out in one send; over TCP it must not wait for the acknowledgement of the
    // one before.
    if (tcp) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    const std::uint8_t accepted = ep::OPEN_ACCEPTED;
    if (::send(fd, &accepted, 1, MSG_NOSIGNAL) != 1) {
      ::close(fd);
      continue;
    }
    client_ = fd;
    ++descriptorGeneration_;
    clientGeneration_ = instrument_.linkGeneration();
    silenced_ = false;
    requestDueAtMs_ = kNotDue;
    input_.assign(kMaxRequest + kReadChunk, 0);
    inputUsed_ = 0;
    output_.clear();
    outputSent_ = 0;
  }
}

void EndpointServer::DropClient(bool hostClosed) {
  if (client_ < 0) return;
  // The instrument is free for the next client before this one sees the connection end: a
  // client that opens again as soon as its close returns finds it free.
  const int fd = client_;
  client_ = -1;
  ++descriptorGeneration_;
  output_.clear();
  outputSent_ = 0;
  inputUsed_ = 0;
  requestDueAtMs_ = kNotDue;
  if (hostClosed && instrument_.linkGeneration() == clientGeneration_) instrument_.HostClosed();
  // A restart that the end set off (a checked image) takes the socket away first, so that the
  // client no longer finds the instrument once it has seen the end.
  if (!instrument_.IsPresent()) StopListening();
  ::close(fd);
}

void EndpointServer::ReadClient() {
  for (;;) {
    if (inputUsed_ == input_.size()) break;  // a full buffer is served before reading on
    const ssize_t n = ::recv(client_, input_.data() + inputUsed_, input_.size() - inputUsed_, 0);
    if (n == 0) {
      DropClient(true);
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      DropClient(true);
      return;
    }
    if (silenced_) continue;  // read and forget
    inputUsed_ += static_cast<std::size_t>(n);
    // Serve as soon as a whole frame is in: most reads bring exactly one, and the client sends
    // nothing more before it has the reply, so there is no point in reading on.
    ServeFrames();
    if (client_ < 0 || !output_.empty() || inputUsed_ == 0) return;
  }
}

void EndpointServer::ServeFrames() {
  std::size_t offset = 0;
  while (client_ >= 0 && !silenced_ && outputSent_ == output_.size()) {
    const std::size_t available = inputUsed_ - offset;
    if (available < ep::REQUEST_HEADER_SIZE) break;
    const std::uint8_t* frame = input_.data() + offset;
    const std::uint32_t code = device::LoadLe32(frame);
    const std::uint32_t inputLength = device::LoadLe32(frame + 4);
    const std::uint32_t capacity = device::LoadLe32(frame + 8);
    if (inputLength > ep::MAX_FRAME_BYTES || capacity > ep::MAX_FRAME_BYTES) {
      Log("frame outside the limits; connection closed");
      DropClient(true);
      return;
    }
    if (available < ep::REQUEST_HEADER_SIZE + inputLength) break;
    if (!RequestDue()) break;

    reply_.resize(ep::REPLY_HEADER_SIZE + capacity);
    std::uint32_t returned = 0;
    const Outcome outcome =
        instrument_.Control(code, frame + ep::REQUEST_HEADER_SIZE, inputLength,
                            reply_.data() + ep::REPLY_HEADER_SIZE, capacity, returned);
    offset += ep::REQUEST_HEADER_SIZE + inputLength;
    if (outcome == Outcome::Silent) {
      silenced_ = true;
      break;
    }
    if (outcome == Outcome::Dropped) {
      DropClient(false);
      return;
    }
    const bool ok = outcome == Outcome::Replied;
    if (!ok) returned = 0;
    device::StoreLe32(reply_.data(), ok ? 1 : 0);
    device::StoreLe32(reply_.data() + 4, returned);
    SendReply(reply_.data(), ep::REPLY_HEADER_SIZE + returned);
    // The link dropped with this reply (a restart after an image check): hang up after it.
    if (client_ >= 0 && instrument_.linkGeneration() != clientGeneration_) {
      DropClient(false);
      return;
    }
  }
  if (client_ < 0) return;
  if (silenced_) {
    inputUsed_ = 0;
    return;
  }
  if (offset > 0) {
    std::memmove(input_.data(), input_.data() + offset, inputUsed_ - offset);
    inputUsed_ -= offset;
  }
}

// A slow instrument takes a whole request only once its latency has passed since the request
// was all there; Sync serves it then.
bool EndpointServer::RequestDue() {
  const std::uint32_t latency = instrument_.config().timing.requestLatencyMs;
  if (latency == 0) {
    requestDueAtMs_ = kNotDue;
    return true;
  }
  const std::uint64_t now = clock_.NowMs();
  if (requestDueAtMs_ == kNotDue) requestDueAtMs_ = now + latency;
  if (now < requestDueAtMs_) return false;
  requestDueAtMs_ = kNotDue;
  return true;
}

void EndpointServer::FlushOutput() {
  SendPending();
  // Frames that arrived while the reply waited are served now.
  if (client_ >= 0 && output_.empty() && inputUsed_ > 0) ServeFrames();
}

void EndpointServer::SendReply(const std::uint8_t* data, std::size_t size) {
  // A reply nearly always fits into the socket at once; only what does not is kept for later.
  while (size > 0) {
    const ssize_t n = ::send(client_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      output_.assign(data, data + size);
      outputSent_ = 0;
      return;
    }
    if (n <= 0) {
      DropClient(true);
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void EndpointServer::SendPending() {
  while (client_ >= 0 && outputSent_ < output_.size()) {
    const ssize_t n =
        ::send(client_, output_.data() + outputSent_, output_.size() - outputSent_, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      DropClient(true);
      return;
    }
    outputSent_ += static_cast<std::size_t>(n);
  }
  if (client_ >= 0 && outputSent_ == output_.size()) {
    output_.clear();
    outputSent_ = 0;
  }
}

}  // namespace sim
