#include "sim/serve_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// The loop looks at its instruments this often even when nothing happens, so that a reboot
// ends and its endpoint comes back on time.
constexpr int kIdlePollMs = 10;
constexpr std::size_t kMaxControlLine = 4096;

// Waits for the loop's descriptors with epoll rather than poll. The set is handed to the
// kernel once and again only when it changes, which is when a client comes or goes, instead of
// on every request. Descriptors epoll cannot watch (a control input read from a file) are
// always ready, as poll would report them.
class ReadySet {
 public:
  ReadySet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~ReadySet() {
    if (epoll_ >= 0) ::close(epoll_);
  }
  ReadySet(const ReadySet&) = delete;
  ReadySet& operator=(const ReadySet&) = delete;

  [[nodiscard]] bool valid() const { return epoll_ >= 0; }

  // Watches `fds` from now on; the revents of each entry are filled in by Wait.
  void Watch(const std::vector<pollfd>& fds) {
    // A descriptor closed since it was added has left the set by itself; removing it fails,
    // which is harmless.
    for (const pollfd& fd : watched_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd.fd, nullptr);
    watched_ = fds;
    alwaysReady_.clear();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      epoll_event event{};
      event.events = static_cast<std::uint32_t>(fds[i].events);
      event.data.u64 = i;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fds[i].fd, &event) != 0 && errno == EPERM) {
        alwaysReady_.push_back(i);
      }
    }
  }

  // Whether `fds` differs from the watched set in a descriptor or in the events asked for.
  [[nodiscard]] bool Differs(const std::vector<pollfd>& fds) const {
    if (fds.size() != watched_.size()) return true;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd != watched_[i].fd || fds[i].events != watched_[i].events) return true;
    }
    return false;
  }

  // Like poll on the watched set, waiting at most `timeoutMs` (-1: no limit): the number of
  // ready entries, 0 when interrupted or when the time is up, -1 on error.
  int Wait(std::vector<pollfd>& fds, int timeoutMs) {
    for (pollfd& fd : fds) fd.revents = 0;
    for (std::size_t i : alwaysReady_) fds[i].revents = fds[i].events;
    epoll_event events[kMaxEvents];
    const int n = ::epoll_wait(epoll_, events, kMaxEvents, alwaysReady_.empty() ? timeoutMs : 0);
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) {
      fds[events[i].data.u64].revents = static_cast<short>(events[i].events);
    }
    return n + static_cast<int>(alwaysReady_.size());
  }

 private:
  static constexpr int kMaxEvents = 64;
  int epoll_;
  std::vector<pollfd> watched_;
  std::vector<std::size_t> alwaysReady_;
};

// Wakes the loop every kIdlePollMs. A timer that runs on by itself costs nothing per request,
// where a timeout on each wait would arm and cancel a timer for every one.
int StartIdleTimer() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return -1;
  itimerspec interval{};
  interval.it_interval.tv_nsec = kIdlePollMs * 1000000L;
  interval.it_value = interval.it_interval;
  if (::timerfd_settime(fd, 0, &interval, nullptr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Collects control lines from a descriptor and hands each whole one to the sink.
class ControlInput {
 public:
  ControlInput(int fd, const ControlLineSink& sink) : fd_(fd), sink_(sink) {}

  [[nodiscard]] int fd() const { return fd_; }

  // Reads what is there. Returns false once the sink asked to end; the end of the input only
  // stops the reading.
  [[nodiscard]] bool Read() {
    char buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      fd_ = -1;
      return true;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!sink_(line)) return false;
    }
    // A line without an end that fills the buffer is nobody's command.
    if (pending_.size() > kMaxControlLine) pending_.clear();
    return true;
  }

 private:
  int fd_;
  const ControlLineSink& sink_;
  std::string pending_;
};

}  // namespace

int ServeLoop(const std::vector<std::unique_ptr<EndpointServer>>& servers, int controlFd,
              int stopFd, const ControlLineSink& sink, std::FILE* log) {
  ReadySet ready;
  const int timer = StartIdleTimer();
  if (!ready.valid() || timer < 0) {
    if (log != nullptr) {
      std::fprintf(log, "cannot wait for the instruments: %s\n", std::strerror(errno));
    }
    if (timer >= 0) ::close(timer);
    return 1;
  }
  ControlInput control(controlFd, sink);
  std::vector<pollfd> fds;
  std::vector<std::size_t> counts(servers.size());
  std::uint64_t watchedGeneration = 0;
  for (;;) {
    for (const auto& server : servers) server->Sync();
    fds.clear();
    fds.push_back({timer, POLLIN, 0});
    if (stopFd >= 0) fds.push_back({stopFd, POLLIN, 0});
    if (control.fd() >= 0) fds.push_back({control.fd(), POLLIN, 0});
    const std::size_t first = fds.size();
    std::uint64_t generation = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      counts[i] = servers[i]->AddPollFds(fds);
      generation += servers[i]->descriptorGeneration();
    }
    // Every generation only grows, so their sum changes whenever one of them does.
    if (generation != watchedGeneration || ready.Differs(fds)) {
      ready.Watch(fds);
      watchedGeneration = generation;
    }
    // A request that waits out its instrument's latency is served on time, not at the next tick.
    int timeoutMs = -1;
    for (const auto& server : servers) {
      const int limit = server->WaitLimitMs();
      if (limit >= 0 && (timeoutMs < 0 || limit < timeoutMs)) timeoutMs = limit;
    }
    const int count = ready.Wait(fds, timeoutMs);
    if (count < 0) break;
    if (count == 0) continue;
    std::size_t at = 0;
    if (fds[at++].revents != 0) {
      std::uint64_t expirations = 0;
      (void)::read(timer, &expirations, sizeof expirations);
    }
    if (stopFd >= 0 && fds[at++].revents != 0) break;
    if (control.fd() >= 0 && fds[at++].revents != 0 && !control.Read()) break;
    at = first;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      servers[i]->HandleEvents(fds.data() + at, counts[i]);
      at += counts[i];
    }
  }
  ::close(timer);
  return 0;
}

}  // namespace sim
