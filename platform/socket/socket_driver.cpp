#include "platform/socket/socket_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"

namespace platform::socket {
namespace {

using socket::REPLY_HEADER_SIZE;
using socket::REQUEST_HEADER_SIZE;

// How long an open of a scan waits for its own instrument before the candidates after it are
// opened beside it. A present instrument answers well within it, so a scan of instruments that
// answer still opens them one at a time.
constexpr std::uint64_t kSpreadAfterMs = 20;
// An open that finds the instrument's queue full tries again this often.
constexpr std::uint64_t kConnectRetryMs = 5;

timeval ToTimeval(std::uint64_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  // A zero timeout would mean "wait for ever" to the kernel.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return tv;
}

// Reads and forgets whatever has come. True once the instrument has closed its side, or the
// connection failed: either way there is nothing more to wait for.
bool ReadToEnd(int fd) {
  std::uint8_t scrap[256];
  for (;;) {
    const ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Why a socket call failed, by its errno.
RequestFailure FailureOf(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
      return RequestFailure::Timeout;  // the send or receive limit passed
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
      return RequestFailure::Closed;
    default:
      return RequestFailure::System;
  }
}

int PollTimeout(std::uint64_t now, std::uint64_t until) {
  return until > now ? static_cast<int>(std::min<std::uint64_t>(until - now, 60000)) : 0;
}

}  // namespace

SocketDriver::SocketDriver(std::string directory, std::uint32_t replyTimeoutMs,
                           std::uint32_t openTimeoutMs, std::uint32_t closeTimeoutMs)
    : directory_(std::move(directory)),
      replyTimeoutMs_(replyTimeoutMs),
      openTimeoutMs_(openTimeoutMs),
      closeTimeoutMs_(closeTimeoutMs) {}

SocketDriver::~SocketDriver() {
  EndScan();
  for (const auto& [fd, broken] : connections_) StartEnding(fd, {});
  connections_.clear();
  Settle(SettleWait::All);
}

bool SocketDriver::BeginEnumeration() {
  // A new snapshot starts a new scan: what the last one learnt may be out of date.
  EndScan();
  taken_ = -1;
  candidates_.clear();
  if (!socket::PrepareDevicesDirectory(directory_)) return false;
  if (!socket::ListInstrumentSockets(directory_, snapshot_)) return false;
  candidates_ = snapshot_;
  enumerating_ = true;
  return true;
}

EnumResult SocketDriver::InterfacePath(std::uint32_t index, std::string& path) {
  if (index >= snapshot_.size()) return EnumResult::NoMoreItems;
  path = snapshot_[index];
  return EnumResult::Found;
}

void SocketDriver::EndEnumeration() {
  snapshot_.clear();
  enumerating_ = false;
  // The caller took an instrument of the scan: the opens beside it are of no more use.
  if (taken_ >= 0 && connections_.count(taken_) != 0) EndScan();
  taken_ = -1;
}

// ---- opening ----

DeviceHandle SocketDriver::Open(const std::string& path) {
  // An earlier connection to the same instrument ends first: the instrument might still see it
  // and refuse this one.
  Settle(SettleWait::Path, path);
  const std::uint64_t start = clock_.NowMs();
  const auto found = std::find(candidates_.begin(), candidates_.end(), path);
  const bool inScan = found != candidates_.end();
  const auto index = static_cast<std::size_t>(found - candidates_.begin());
  // A scan goes forward through the snapshot; an open outside it, or one that goes back, starts
  // afresh.
  if (!inScan || (scanning_ && index <= lastIndex_)) EndScan();
  if (inScan) {
    scanning_ = true;
    lastIndex_ = index;
    if (std::find(silent_.begin(), silent_.end(), path) != silent_.end()) return kInvalidHandle;
  }
  if (FindProbe(path) == nullptr && !StartProbe(path)) return kInvalidHandle;
  for (;;) {
    const std::uint64_t now = clock_.NowMs();
    const ProbeState state = Check(*FindProbe(path), now);
    if (state != ProbeState::Waiting) return FinishOpen(path, state, inScan);
    if (inScan && !spread_ && now >= start + kSpreadAfterMs) {
      spread_ = true;
      ProbeLaterCandidates(index);
    }
    SettleProbes(path, now);
    std::uint64_t until = FindProbe(path)->deadlineMs;
    if (inScan && !spread_) until = std::min(until, start + kSpreadAfterMs);
    WaitForProbes(until);
  }
}

bool SocketDriver::StartProbe(const std::string& path) {
  sockaddr_un address{};
  if (!socket::FillAddress(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  probes_.push_back({.path = path, .fd = fd, .deadlineMs = clock_.NowMs() + openTimeoutMs_});
  return true;
}

SocketDriver::Probe* SocketDriver::FindProbe(const std::string& path) {
  for (Probe& probe : probes_) {
    if (probe.path == path) return &probe;
  }
  return nullptr;
}

SocketDriver::ProbeState SocketDriver::Check(Probe& probe, std::uint64_t now) {
  if (!probe.connected) {
    sockaddr_un address{};
    if (!socket::FillAddress(probe.path, address)) return ProbeState::Refused;
    if (::connect(probe.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EISCONN) {
      probe.connected = true;
    } else if (errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY && errno != EINTR) {
      return ProbeState::Refused;  // nobody serves that socket
    }
    // Otherwise the instrument's queue is full: it is tried again on the next look.
  }
  if (probe.connected) {
    // The instrument answers the connection with one byte: opened, or held by another client.
    std::uint8_t answer = socket::OPEN_REFUSED;
    const ssize_t n = ::recv(probe.fd, &answer, 1, MSG_DONTWAIT);
    if (n == 1) return answer == socket::OPEN_ACCEPTED ? ProbeState::Opened : ProbeState::Refused;
    if (n == 0) return ProbeState::Refused;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ProbeState::Refused;
  }
  return now >= probe.deadlineMs ? ProbeState::Silent : ProbeState::Waiting;
}

DeviceHandle SocketDriver::FinishOpen(const std::string& path, ProbeState state, bool inScan) {
  const auto it = std::find_if(probes_.begin(), probes_.end(),
                               [&](const Probe& probe) { return probe.path == path; });
  const Probe probe = *it;
  probes_.erase(it);
  if (state == ProbeState::Opened) {
    // From here on the connection is used with blocking calls and the reply limit.
    const int flags = ::fcntl(probe.fd, F_GETFL);
    if (flags < 0 || ::fcntl(probe.fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !SetTimeouts(probe.fd, replyTimeoutMs_)) {
      StartEnding(probe.fd, path);
      return kInvalidHandle;
    }
    connections_[probe.fd] = false;
    if (enumerating_ && inScan) taken_ = probe.fd;
    return probe.fd;
  }
  if (state == ProbeState::Silent && inScan) silent_.push_back(path);
  // A silent instrument may still take the connection late, so a connection is ended as any
  // other; a refused one the instrument has already hung up.
  if (state == ProbeState::Silent && probe.connected) {
    StartEnding(probe.fd, path);
  } else {
    ::close(probe.fd);
  }
  return kInvalidHandle;
}

void SocketDriver::ProbeLaterCandidates(std::size_t index) {
  for (std::size_t i = index + 1; i < candidates_.size(); ++i) {
    const std::string& path = candidates_[i];
    const bool ending = std::any_of(endings_.begin(), endings_.end(),
                                    [&](const Ending& ending) { return ending.path == path; });
    if (ending || FindProbe(path) != nullptr ||
        std::find(silent_.begin(), silent_.end(), path) != silent_.end()) {
      continue;
    }
    (void)StartProbe(path);
  }
}

void SocketDriver::SettleProbes(const std::string& except, std::uint64_t now) {
  for (auto it = probes_.begin(); it != probes_.end();) {
    const ProbeState state = it->path == except ? ProbeState::Waiting : Check(*it, now);
    if (state == ProbeState::Waiting) {
      ++it;
      continue;
    }
    // An instrument that answered is let go at once rather than held for the scan: the scan
    // opens it again when it comes to it. One that stayed silent is remembered.
    if (state == ProbeState::Silent) silent_.push_back(it->path);
    if (state != ProbeState::Refused && it->connected) {
      StartEnding(it->fd, it->path);
    } else {
      ::close(it->fd);
    }
    it = probes_.erase(it);
  }
}

void SocketDriver::WaitForProbes(std::uint64_t untilMs) {
  std::vector<pollfd> fds;
  bool connecting = false;
  for (const Probe& probe : probes_) {
    if (probe.connected) {
      fds.push_back({probe.fd, POLLIN, 0});
    } else {
      connecting = true;
    }
  }
  for (const Ending& ending : endings_) {
    fds.push_back({ending.fd, POLLIN, 0});
    untilMs = std::min(untilMs, ending.deadlineMs);
  }
  const std::uint64_t now = clock_.NowMs();
  if (connecting) untilMs = std::min(untilMs, now + kConnectRetryMs);
  const int timeout = PollTimeout(now, untilMs);
  if (timeout > 0) (void)::poll(fds.data(), fds.size(), timeout);
  Settle(SettleWait::None);
}

void SocketDriver::EndScan() {
  for (const Probe& probe : probes_) {
    if (probe.connected) {
      StartEnding(probe.fd, probe.path);
    } else {
      ::close(probe.fd);
    }
  }
  probes_.clear();
  silent_.clear();
  scanning_ = false;
  spread_ = false;
  lastIndex_ = 0;
}

// ---- ending connections ----

void SocketDriver::StartEnding(int fd, const std::string& path) {
  // The instrument reads the end of our requests, becomes free and closes its side.
  ::shutdown(fd, SHUT_WR);
  endings_.push_back({.fd = fd, .path = path, .deadlineMs = clock_.NowMs() + closeTimeoutMs_});
}

void SocketDriver::Settle(SettleWait wait, const std::string& path, int fd) {
  auto waitedFor = [&](const Ending& ending) {
    switch (wait) {
      case SettleWait::None:
        return false;
      case SettleWait::Path:
        return ending.path == path;
      case SettleWait::Descriptor:
        return ending.fd == fd;
      case SettleWait::All:
        return true;
    }
    return false;
  };
  std::vector<pollfd> fds;
  for (;;) {
    const std::uint64_t now = clock_.NowMs();
    std::uint64_t until = 0;
    fds.clear();
    for (auto it = endings_.begin(); it != endings_.end();) {
      if (ReadToEnd(it->fd) || now >= it->deadlineMs) {
        ::close(it->fd);
        it = endings_.erase(it);
        continue;
      }
      if (waitedFor(*it)) {
        until = fds.empty() ? it->deadlineMs : std::min(until, it->deadlineMs);
        fds.push_back({it->fd, POLLIN, 0});
      }
      ++it;
    }
    if (fds.empty()) return;
    (void)::poll(fds.data(), fds.size(), std::max(PollTimeout(now, until), 1));
  }
}

void SocketDriver::Tidy() {
  if (!probes_.empty()) SettleProbes({}, clock_.NowMs());
  if (!endings_.empty()) Settle(SettleWait::None);
}

bool SocketDriver::SetReceiveTimeout(int fd, std::uint64_t ms) {
  const timeval tv = ToTimeval(ms);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool SocketDriver::SetTimeouts(int fd, std::uint64_t ms) {
  const timeval tv = ToTimeval(ms);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void SocketDriver::Break(int fd) {
  // Nothing more is sent, and whatever the instrument sends late is never read as the reply to a
  // later request: it is forgotten when the connection is closed. The end of our requests lets
  // the instrument go on to its next client at once.
  ::shutdown(fd, SHUT_WR);
  connections_[fd] = true;
}

RequestFailure SocketDriver::NothingPending(int fd) {
  // Between requests the instrument has nothing to say. Anything readable now (a late reply,
  // stray bytes, or the end of the connection) would otherwise be read as the next answer.
  std::uint8_t byte = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) return RequestFailure::BadReply;
    if (n == 0) return RequestFailure::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return RequestFailure::None;
    return FailureOf(errno);
  }
}

RequestFailure SocketDriver::SendAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailureOf(errno);
    if (n == 0) return RequestFailure::Closed;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return RequestFailure::None;
}

RequestFailure SocketDriver::ReceiveReply(int fd, std::uint32_t outputCapacity, std::uint32_t& ok,
                                          std::uint32_t& returned) {
  // One byte more than the largest valid reply, so that a reply running over is noticed.
  const std::size_t room = REPLY_HEADER_SIZE + outputCapacity + 1;
  if (reply_.size() < room) reply_.resize(room);
  const std::uint64_t deadline = clock_.NowMs() + replyTimeoutMs_;
  std::size_t have = 0;
  std::size_t need = REPLY_HEADER_SIZE;
  bool timeoutShortened = false;
  // The rest of the reply must come within what is left of the limit: after a piece of it, and
  // after a signal that cut the wait short (a socket wait with a limit is never restarted by
  // the kernel, and a new whole limit at every Ctrl+C would stretch the wait without end).
  const auto waitForTheRest = [&]() {
    const std::uint64_t now = clock_.NowMs();
    if (now >= deadline) return RequestFailure::Timeout;
    if (!SetReceiveTimeout(fd, deadline - now)) return RequestFailure::System;
    timeoutShortened = true;
    return RequestFailure::None;
  };
  while (have < need) {
    const ssize_t n = ::recv(fd, reply_.data() + have, room - have, 0);
    if (n < 0 && errno == EINTR) {
      if (const RequestFailure why = waitForTheRest(); why != RequestFailure::None) return why;
      continue;
    }
    if (n < 0) return FailureOf(errno);  // no reply within the limit, or a reset
    if (n == 0) return RequestFailure::Closed;
    have += static_cast<std::size_t>(n);
    if (have >= REPLY_HEADER_SIZE && need == REPLY_HEADER_SIZE) {
      ok = LoadLe32(reply_.data());
      returned = LoadLe32(reply_.data() + 4);
      if (ok > 1 || returned > outputCapacity || (ok == 0 && returned != 0)) {
        return RequestFailure::BadReply;
      }
      need = REPLY_HEADER_SIZE + returned;
    }
    if (have < need) {
      if (const RequestFailure why = waitForTheRest(); why != RequestFailure::None) return why;
    }
  }
  if (timeoutShortened && !SetReceiveTimeout(fd, replyTimeoutMs_)) return RequestFailure::System;
  // Bytes beyond the count the header gave.
  return have == need ? RequestFailure::None : RequestFailure::BadReply;
}

bool SocketDriver::Fail(RequestFailure why) {
  lastFailure_ = why;
  return false;
}

bool SocketDriver::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                           std::uint32_t inputLength, std::uint8_t* output,
                           std::uint32_t outputCapacity, std::uint32_t& returned) {
  returned = 0;
  lastFailure_ = RequestFailure::None;
  Tidy();
  const int fd = static_cast<int>(handle);
  const auto it = connections_.find(fd);
  if (it == connections_.end()) return Fail(RequestFailure::NotOpen);
  if (it->second) return Fail(RequestFailure::Closed);
  // Frames outside the limits are never sent; the instrument would drop the connection.
  if (inputLength > socket::MAX_FRAME_BYTES || outputCapacity > socket::MAX_FRAME_BYTES ||
      (inputLength > 0 && input == nullptr) || (outputCapacity > 0 && output == nullptr)) {
    return Fail(RequestFailure::TooLong);
  }
  frame_.resize(REQUEST_HEADER_SIZE + inputLength);
  StoreLe32(frame_.data(), code);
  StoreLe32(frame_.data() + 4, inputLength);
  StoreLe32(frame_.data() + 8, outputCapacity);
  if (inputLength > 0) std::memcpy(frame_.data() + REQUEST_HEADER_SIZE, input, inputLength);

  std::uint32_t ok = 0;
  std::uint32_t count = 0;
  RequestFailure why = NothingPending(fd);
  if (why == RequestFailure::None) why = SendAll(fd, frame_.data(), frame_.size());
  if (why == RequestFailure::None) why = ReceiveReply(fd, outputCapacity, ok, count);
  if (why != RequestFailure::None) {
    Break(fd);
    return Fail(why);
  }
  if (ok != 1) return Fail(RequestFailure::Refused);
  if (count > 0) std::memcpy(output, reply_.data() + REPLY_HEADER_SIZE, count);
  returned = count;
  return true;
}

void SocketDriver::Close(DeviceHandle handle) {
  const int fd = static_cast<int>(handle);
  const auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  connections_.erase(it);
  if (taken_ == fd) taken_ = -1;
  // The close returns once the instrument has closed its side, so that whoever opens it next
  // finds it free.
  StartEnding(fd, {});
  Settle(SettleWait::Descriptor, {}, fd);
  Tidy();
}

}  // namespace platform::socket
