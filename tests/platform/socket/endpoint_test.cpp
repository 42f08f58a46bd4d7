#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device/device_link.h"
#include "device/protocol.h"
#include "device/reply.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/socket/endpoint.h"
#include "platform/socket/socket_driver.h"
#include "sim/daemon.h"
#include "sim/firmware_image.h"
#include "testing/fixtures/sim_daemon.h"

namespace {

namespace ep = platform::socket;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kShortLimitMs = 300;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A raw client of the endpoint, for what the driver port would never send.
int ConnectRaw(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::vector<std::uint8_t> Frame(std::uint32_t code, std::uint32_t inputLength,
                                std::uint32_t capacity, std::vector<std::uint8_t> input = {}) {
  // Sized once and filled in place: GCC 12 warns about growing a vector into itself here.
  std::vector<std::uint8_t> frame(12 + input.size());
  platform::StoreLe32(frame.data(), code);
  platform::StoreLe32(frame.data() + 4, inputLength);
  platform::StoreLe32(frame.data() + 8, capacity);
  std::copy(input.begin(), input.end(), frame.begin() + 12);
  return frame;
}

// veltra-sim's daemon in a thread of the test, with one instrument in a fresh runtime
// directory, steered by control lines through a pipe.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veltra-endpoint-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    oldRuntime_ = old != nullptr ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    directory = ep::DevicesDirectory();
    ASSERT_EQ(directory, runtime_ + "/veltra/devices");
    sim::DaemonOptions options;
    options.quiet = true;
    options.instrument.timing.rebootMs = 100;
    std::string error;
    ASSERT_TRUE(daemon_.Start(options, error)) << error;
    socketPath = daemon_.daemon().socketPath(0);
  }

  void TearDown() override {
    daemon_.Stop();
    if (oldRuntime_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    }
    std::filesystem::remove_all(runtime_);
  }

  void Control(const std::string& line) { ASSERT_TRUE(daemon_.Control(line)); }
  bool SocketExists() const { return std::filesystem::exists(socketPath); }

  std::string directory;
  std::string socketPath;

 private:
  testing::fixtures::SimDaemon daemon_;
  std::string runtime_;
  std::string oldRuntime_;
};

TEST_F(EndpointTest, DeviceLinkWorksOverTheSocket) {
  platform::SystemClock clock;
  platform::socket::SocketDriver driver;
  device::DeviceLink link(driver, clock);
  ASSERT_TRUE(link.FindDevice());
  EXPECT_EQ(link.driverDescription, sim::DEFAULT_DESCRIPTION);
  EXPECT_EQ(link.identity.driverMinor, 7);

  std::uint8_t reply[64] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(link.Request(device::CMD_READ_VERSIONS, reply, 4, returned));
  EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + returned),
            (std::vector<std::uint8_t>{0x22, 0x01, 0x03, 0x00}));
  ASSERT_TRUE(link.Request(device::CMD_READ_UID, reply, 12, returned));
  EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + returned),
            std::vector<std::uint8_t>(sim::DEFAULT_UID.begin(), sim::DEFAULT_UID.end()));
  EXPECT_EQ(link.ExecuteCommand(device::CMD_ICTRL_RECALIBRATE, 20, 200), device::RESULT_OK);

  const std::vector<std::uint8_t> exchange{0x08, 0x00, 0x50, 0xC3, 0x02, 0x00};
  ASSERT_TRUE(link.RequestAccepted(exchange));
  EXPECT_EQ(link.QueryRelayed(std::vector<std::uint8_t>{0x08, 0x02, sim::EXT_INFO}, reply, 64), 62);

  // A general-application image: the link drops after the check, the socket goes for the
  // reboot, and the instrument comes back with the image's version.
  const std::vector<std::uint8_t> image = sim::BuildFirmwareImage(0x0123, 2000);
  ASSERT_TRUE(link.RequestAccepted(std::vector<std::uint8_t>{0x09, 0xD0, 0x07, 0x00}));
  ASSERT_TRUE(link.WriteChunked(image, reply, 1, returned));
  EXPECT_EQ(reply[0], device::REPLY_BUSY);
  for (int poll = 0; poll < 4 && reply[0] == device::REPLY_BUSY; ++poll) {
    clock.Sleep(50);
    ASSERT_TRUE(link.Request(device::CMD_STATUS_POLL, reply, 4, returned));
  }
  EXPECT_EQ(reply[0], device::REPLY_OK);
  link.Close();
  EXPECT_TRUE(WaitFor([&] { return !SocketExists(); }));
  bool found = false;
  for (int attempt = 0; attempt < 20 && !found; ++attempt) {
    found = link.FindDevice();
    if (!found) clock.Sleep(100);
  }
  ASSERT_TRUE(found);
  ASSERT_TRUE(link.Request(device::CMD_READ_VERSIONS, reply, 4, returned));
  EXPECT_EQ(reply[0] | (reply[1] << 8), 0x0123);
}

TEST_F(EndpointTest, EnumeratesOnlySocketsNamedDotSockInByteOrder) {
  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Another instrument socket before ours, and files that are no instruments.
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string otherPath = directory + "/Z.sock";
  std::strncpy(address.sun_path, otherPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::FILE* plain = std::fopen((directory + "/a.sock").c_str(), "w");
  std::fclose(plain);
  plain = std::fopen((directory + "/notes.txt").c_str(), "w");
  std::fclose(plain);

  platform::socket::SocketDriver driver;
  ASSERT_TRUE(driver.BeginEnumeration());
  std::string path;
  ASSERT_EQ(driver.InterfacePath(0, path), platform::EnumResult::Found);
  EXPECT_EQ(path, otherPath);  // 'Z' sorts before 's'
  ASSERT_EQ(driver.InterfacePath(1, path), platform::EnumResult::Found);
  EXPECT_EQ(path, socketPath);
  EXPECT_EQ(driver.InterfacePath(2, path), platform::EnumResult::NoMoreItems);
  driver.EndEnumeration();
  ::close(other);
}

TEST_F(EndpointTest, ASecondClientIsRefusedWhileOneHoldsTheInstrument) {
  platform::socket::SocketDriver driver(directory, kShortLimitMs);
  const platform::DeviceHandle first = driver.Open(socketPath);
  ASSERT_NE(first, platform::kInvalidHandle);
  const int raw = ConnectRaw(socketPath);
  std::uint8_t answer[2] = {0xFF, 0xFF};
  EXPECT_EQ(::recv(raw, answer, 2, 0), 1);
  EXPECT_EQ(answer[0], ep::OPEN_REFUSED);
  EXPECT_EQ(::recv(raw, answer, 2, 0), 0);  // and hung up
  ::close(raw);
  EXPECT_EQ(driver.Open(socketPath), platform::kInvalidHandle);
  driver.Close(first);
  const platform::DeviceHandle next = driver.Open(socketPath);
  EXPECT_NE(next, platform::kInvalidHandle);
  driver.Close(next);
}

TEST_F(EndpointTest, AnOpenFaultRefusesOrHangsUpOnceAndTheNextOpenIsServed) {
  struct Case {
    const char* name = "";
    const char* line = "";
    std::vector<std::uint8_t> answer = {};
  };
  const Case cases[] = {
      {.name = "refused", .line = "fault refuse open 1", .answer = {ep::OPEN_REFUSED}},
      {.name = "hung up on", .line = "fault drop open 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(c.line);
    // The daemon reads the line in its own time: connect until the fault answers, once.
    ASSERT_TRUE(WaitFor([&] {
      const int raw = ConnectRaw(socketPath);
      std::uint8_t bytes[2] = {};
      const ssize_t n = ::recv(raw, bytes, 2, 0);
      ::close(raw);
      return n == static_cast<ssize_t>(c.answer.size()) &&
             std::equal(c.answer.begin(), c.answer.end(), bytes);
    }));
    platform::socket::SocketDriver driver(directory, kShortLimitMs);
    const platform::DeviceHandle handle = driver.Open(socketPath);
    EXPECT_NE(handle, platform::kInvalidHandle);
    driver.Close(handle);
  }
}

TEST_F(EndpointTest, FramesOutsideTheLimitsCloseTheConnectionAndTheNextClientIsServed) {
  struct Case {
    const char* name;
    std::uint32_t inputLength;
    std::uint32_t capacity;
  };
  const Case cases[] = {{"input too long", 4097, 1},
                        {"capacity too large", 2, 4097},
                        {"both far out", 0xFFFFFFFF, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int raw = ConnectRaw(socketPath);
    std::uint8_t byte = 0;
    ASSERT_EQ(::recv(raw, &byte, 1, 0), 1);
    ASSERT_EQ(byte, ep::OPEN_ACCEPTED);
    const std::vector<std::uint8_t> frame =
        Frame(device::IOCTL_DEVICE_COMMAND, c.inputLength, c.capacity, {0x03, 0x03});
    ASSERT_EQ(::send(raw, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(::recv(raw, &byte, 1, 0), 0);
    ::close(raw);
  }
  platform::socket::SocketDriver driver(directory, kShortLimitMs);
  platform::SystemClock clock;
  device::DeviceLink link(driver, clock);
  ASSERT_TRUE(link.FindDevice());
  // The port never sends such frames: it fails them and keeps the connection.
  std::vector<std::uint8_t> big(4097, 0x03);
  std::uint32_t returned = 0;
  EXPECT_FALSE(driver.Control(link.deviceHandle, device::IOCTL_DEVICE_COMMAND, big.data(), 4097,
                              nullptr, 0, returned));
  std::uint8_t uid[12] = {};
  EXPECT_TRUE(link.Request(device::CMD_READ_UID, uid, 12, returned));
}

TEST_F(EndpointTest, AReplyThatNeverComesFailsAfterTheLimitAndTheLinkStaysDead) {
  Control("fault silent 0303 1");
  platform::socket::SocketDriver driver(directory, kShortLimitMs);
  platform::SystemClock clock;
  device::DeviceLink link(driver, clock);
  ASSERT_TRUE(link.FindDevice());
  std::uint8_t reply[12] = {};
  std::uint32_t returned = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(link.Request(device::CMD_READ_UID, reply, 12, returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_GE(ElapsedMs(start), static_cast<long>(kShortLimitMs) - 10);
  EXPECT_LT(ElapsedMs(start), 3000);
  // A late reply must never be taken for the answer to the next request.
  EXPECT_FALSE(link.Request(device::CMD_READ_VERSIONS, reply, 4, returned));
  link.Close();
  ASSERT_TRUE(WaitFor([&] { return link.FindDevice(); }));
  EXPECT_TRUE(link.Request(device::CMD_READ_UID, reply, 12, returned));
}

// Signals that interrupt the wait for a reply (every Ctrl+C of an impatient user) do not give
// the wait a new whole limit each time: the request still fails once its one limit has passed.
TEST_F(EndpointTest, SignalsDuringTheWaitForAReplyDoNotStretchItsLimit) {
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  quiet.sa_flags = SA_RESTART;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &before), 0);
  Control("fault silent 0303 1");
  platform::socket::SocketDriver driver(directory, kShortLimitMs);
  platform::SystemClock clock;
  device::DeviceLink link(driver, clock);
  ASSERT_TRUE(link.FindDevice());

  // A signal every tenth of the limit, for five limits' time or until the request has failed.
  std::atomic<bool> done{false};
  const pthread_t requester = ::pthread_self();
  std::thread signaller([&] {
    for (int i = 0; i < 50 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kShortLimitMs / 10));
      if (!done.load()) ::pthread_kill(requester, SIGUSR1);
    }
  });
  std::uint8_t reply[12] = {};
  std::uint32_t returned = 0;
  const auto start = Clock::now();
  const bool answered = link.Request(device::CMD_READ_UID, reply, 12, returned);
  const long elapsed = ElapsedMs(start);
  done = true;
  signaller.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_FALSE(answered);
  EXPECT_EQ(link.failure(), platform::RequestFailure::Timeout);
  EXPECT_LT(elapsed, 3 * static_cast<long>(kShortLimitMs));
  link.Close();
}

// The causes of a failed request that the instrument can be made to show, and those the port
// finds itself: each says why, through the port and the link, and only a fault of the
// connection gives it up.
TEST_F(EndpointTest, AFailedRequestSaysWhyAndOnlyAFaultOfTheConnectionEndsIt) {
  using enum platform::RequestFailure;
  struct Case {
    const char* name = "";
    const char* line = "";  // a control line for the instrument first, when given
    std::uint32_t code = device::IOCTL_DEVICE_COMMAND;
    std::uint32_t inputLength = 2;  // of the read UID command and blanks after it
    bool ownHandle = true;          // false: a handle the driver never opened
    platform::RequestFailure why = None;
    platform::RequestFailure next = None;  // of the request after it
  };
  const Case cases[] = {
      {.name = "a code the instrument does not know", .code = 0x0022FFFC, .why = Refused},
      {.name = "a frame longer than the endpoint carries", .inputLength = 4097, .why = TooLong},
      {.name = "a handle the driver never opened", .ownHandle = false, .why = NotOpen},
      {.name = "a reply that never comes",
       .line = "fault silent 0303 1",
       .why = Timeout,
       .next = Closed},
      {.name = "the instrument hangs up",
       .line = "fault drop 0303 1",
       .why = Closed,
       .next = Closed},
  };
  std::vector<std::uint8_t> input(4097, 0x00);
  input[0] = 0x03;
  input[1] = 0x03;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.line != '\0') Control(c.line);
    platform::socket::SocketDriver driver(directory, kShortLimitMs);
    platform::SystemClock clock;
    device::DeviceLink link(driver, clock);
    ASSERT_TRUE(WaitFor([&] { return link.FindDevice(); }));
    const platform::DeviceHandle handle = c.ownHandle ? link.deviceHandle : link.deviceHandle + 100;
    std::uint8_t reply[12] = {};
    std::uint32_t returned = 0;
    EXPECT_FALSE(driver.Control(handle, c.code, input.data(), c.inputLength, reply, 12, returned));
    EXPECT_EQ(platform::RequestFailureName(driver.LastFailure()),
              platform::RequestFailureName(c.why));
    EXPECT_EQ(link.Request(device::CMD_READ_VERSIONS, reply, 4, returned), c.next == None);
    EXPECT_EQ(platform::RequestFailureName(link.failure()), platform::RequestFailureName(c.next));
    link.Close();
  }
}

TEST_F(EndpointTest, UnplugDuringARequestFailsItAtOnceAndRemovesTheSocket) {
  Control("fault silent 0303");
  platform::socket::SocketDriver driver(directory, 5000);
  platform::SystemClock clock;
  device::DeviceLink link(driver, clock);
  ASSERT_TRUE(link.FindDevice());
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Control("unplug");
  });
  std::uint8_t reply[12] = {};
  std::uint32_t returned = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(link.Request(device::CMD_READ_UID, reply, 12, returned));
  EXPECT_EQ(link.failure(), platform::RequestFailure::Closed);
  EXPECT_LT(ElapsedMs(start), 2000);
  unplug.join();
  EXPECT_FALSE(SocketExists());
  link.Close();
  EXPECT_FALSE(link.FindDevice());
  Control("clear");
  Control("plug");
  ASSERT_TRUE(WaitFor([&] { return link.FindDevice(); }));
}

TEST_F(EndpointTest, ALatencyOnAControlLineSlowsEveryRequestOverTheSocket) {
  constexpr long kLatencyMs = 150;
  platform::socket::SocketDriver driver(directory);
  platform::SystemClock clock;
  device::DeviceLink link(driver, clock);
  ASSERT_TRUE(link.FindDevice());
  auto timedRequest = [&] {
    std::uint8_t uid[12] = {};
    std::uint32_t returned = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(link.Request(device::CMD_READ_UID, uid, 12, returned));
    return ElapsedMs(start);
  };
  Control("latency-ms " + std::to_string(kLatencyMs));
  // The daemon reads the line in its own time; from then on every request waits it out. The
  // simulator counts whole milliseconds, so one may seem a millisecond short.
  ASSERT_TRUE(WaitFor([&] { return timedRequest() >= kLatencyMs - 1; }));
  for (int request = 0; request < 3; ++request) EXPECT_GE(timedRequest(), kLatencyMs - 1);
}

// A bare listening socket posing as an instrument; `serve`, when given, runs in a thread of its
// own with the listening descriptor.
class RawInstrument {
 public:
  RawInstrument(const std::string& path, int backlog, std::function<void(int)> serve = {})
      : path_(path) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    (void)::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    (void)::listen(listen_, backlog);
    if (serve) thread_ = std::thread([this, serve] { serve(listen_); });
  }
  ~RawInstrument() {
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int listen_ = -1;
  std::thread thread_;
};

// Takes the next client and answers its open as an instrument that is free: the client, or -1.
int AcceptOpened(int listen) {
  const int client = ::accept(listen, nullptr, nullptr);
  if (client < 0) return -1;
  const std::uint8_t opened = ep::OPEN_ACCEPTED;
  (void)::send(client, &opened, 1, MSG_NOSIGNAL);
  return client;
}

// A hand-made instrument that answers every request with scripted bytes, for the replies a
// correct instrument never sends: what a RawInstrument serves.
std::function<void(int)> ServeScripted(std::vector<std::uint8_t> reply, bool hangUp) {
  return [reply = std::move(reply), hangUp](int listen) {
    const int client = AcceptOpened(listen);
    if (client < 0) return;
    std::uint8_t request[64];
    if (::recv(client, request, sizeof request, 0) > 0) {
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    if (hangUp) {
      ::close(client);
      return;
    }
    // Stay connected until the client hangs up.
    while (::recv(client, request, sizeof request, 0) > 0) {
    }
    ::close(client);
  };
}

std::vector<std::uint8_t> ReplyBytes(std::uint32_t ok, std::uint32_t returned,
                                     std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> bytes(8 + payload.size());
  platform::StoreLe32(bytes.data(), ok);
  platform::StoreLe32(bytes.data() + 4, returned);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 8);
  return bytes;
}

TEST_F(EndpointTest, MalformedRepliesFailTheRequestWithoutHangingOrCrashing) {
  using enum platform::RequestFailure;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    bool hangUp;
    platform::RequestFailure why;
  };
  const Case cases[] = {
      {"ok neither 0 nor 1", ReplyBytes(2, 1, {0xAA}), false, BadReply},
      {"more than the capacity", ReplyBytes(1, 5, {1, 2, 3, 4, 5}), false, BadReply},
      {"a failure with bytes", ReplyBytes(0, 1, {0xAA}), false, BadReply},
      {"bytes beyond the count", ReplyBytes(1, 1, {0xAA, 0xBB}), false, BadReply},
      {"header cut short", {1, 0, 0}, true, Closed},
      {"payload cut short", ReplyBytes(1, 4, {0xAA}), true, Closed},
      {"payload never completed", ReplyBytes(1, 4, {0xAA}), false, Timeout},
      {"hung up without a reply", {}, true, Closed},
  };
  const std::string path = directory + "/scripted.sock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawInstrument scripted(path, 1, ServeScripted(c.reply, c.hangUp));
    platform::socket::SocketDriver driver(directory, kShortLimitMs);
    const platform::DeviceHandle handle = driver.Open(path);
    ASSERT_NE(handle, platform::kInvalidHandle);
    std::uint8_t output[4] = {0x11, 0x11, 0x11, 0x11};
    std::uint32_t returned = 99;
    const auto start = Clock::now();
    EXPECT_FALSE(driver.Control(handle, device::IOCTL_DEVICE_COMMAND,
                                device::CMD_STATUS_POLL.data(), 2, output, 4, returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(platform::RequestFailureName(driver.LastFailure()),
              platform::RequestFailureName(c.why));
    EXPECT_LT(ElapsedMs(start), 3000);
    // The connection was given up: the next request fails at once for it.
    EXPECT_FALSE(driver.Control(handle, device::IOCTL_DEVICE_COMMAND,
                                device::CMD_STATUS_POLL.data(), 2, output, 4, returned));
    EXPECT_EQ(driver.LastFailure(), Closed);
    driver.Close(handle);
  }
}

// Reads requests and answers each with a status byte until the client hangs up.
void AnswerUntilHungUp(int client) {
  std::uint8_t request[64];
  while (::recv(client, request, sizeof request, 0) > 0) {
    const std::vector<std::uint8_t> reply = ReplyBytes(1, 1, {0x00});
    (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
}

TEST_F(EndpointTest, BytesArrivingBetweenRequestsBreakTheLink) {
  // The stray bytes look like a whole reply, so only their timing gives them away.
  std::promise<void> strayWanted;
  std::promise<void> straySent;
  const std::string path = directory + "/stray.sock";
  RawInstrument instrument(path, 1, [&](int listen) {
    const int client = AcceptOpened(listen);
    if (client < 0) return;
    std::uint8_t request[64];
    const std::vector<std::uint8_t> reply = ReplyBytes(1, 1, {0x00});
    if (::recv(client, request, sizeof request, 0) > 0) {
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    // Bounded, so that a test that gave up early still ends.
    if (strayWanted.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ::close(client);
      return;
    }
    const std::vector<std::uint8_t> stray = ReplyBytes(1, 1, {0xEE});
    (void)::send(client, stray.data(), stray.size(), MSG_NOSIGNAL);
    straySent.set_value();
    AnswerUntilHungUp(client);
    ::close(client);
  });
  platform::socket::SocketDriver driver(directory, kShortLimitMs);
  const platform::DeviceHandle handle = driver.Open(path);
  ASSERT_NE(handle, platform::kInvalidHandle);
  std::uint8_t output[4] = {};
  std::uint32_t returned = 0;
  auto poll = [&] {
    return driver.Control(handle, device::IOCTL_DEVICE_COMMAND, device::CMD_STATUS_POLL.data(), 2,
                          output, 4, returned);
  };
  EXPECT_TRUE(poll());
  strayWanted.set_value();
  straySent.get_future().wait();
  for (int request = 2; request <= 4; ++request) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(poll());
    EXPECT_EQ(returned, 0u);
    // The stray bytes are the fault; the requests after it meet a link given up.
    EXPECT_EQ(driver.LastFailure(),
              request == 2 ? platform::RequestFailure::BadReply : platform::RequestFailure::Closed);
  }
  driver.Close(handle);
}

TEST_F(EndpointTest, AnInstrumentThatNeverAnswersTheOpenFailsItWithinASecond) {
  struct Case {
    const char* name;
    int backlog;
    std::function<void(int)> serve;
  };
  const Case cases[] = {
      {"accepted and silent", 1,
       [](int listen) {
         const int client = ::accept(listen, nullptr, nullptr);
         if (client < 0) return;
         std::uint8_t byte = 0;
         while (::recv(client, &byte, 1, 0) > 0) {
         }
         ::close(client);
       }},
      // Nobody accepts, and another client already fills the queue: the connect itself waits.
      {"never accepted, queue full", 0, {}},
  };
  const std::string path = directory + "/silent.sock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawInstrument instrument(path, c.backlog, c.serve);
    const int queued = c.serve ? -1 : ConnectRaw(path);
    // The reply limit stays the default: a scan must not wait that long for each silent socket.
    platform::socket::SocketDriver driver(directory);
    const auto start = Clock::now();
    EXPECT_EQ(driver.Open(path), platform::kInvalidHandle);
    EXPECT_LT(ElapsedMs(start), 3000);
    if (queued >= 0) ::close(queued);
  }
}

TEST_F(EndpointTest, OnceOpenedARequestGetsTheWholeReplyLimit) {
  constexpr std::uint32_t kOpenLimitMs = 100;
  const std::string path = directory + "/slow.sock";
  RawInstrument instrument(path, 1, [](int listen) {
    const int client = AcceptOpened(listen);
    if (client < 0) return;
    std::uint8_t request[64];
    if (::recv(client, request, sizeof request, 0) > 0) {
      // Slower than the open limit, well within the reply limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * kOpenLimitMs));
      const std::vector<std::uint8_t> reply = ReplyBytes(1, 1, {0x00});
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    AnswerUntilHungUp(client);
    ::close(client);
  });
  platform::socket::SocketDriver driver(directory, 10 * kOpenLimitMs, kOpenLimitMs);
  const platform::DeviceHandle handle = driver.Open(path);
  ASSERT_NE(handle, platform::kInvalidHandle);
  std::uint8_t output[4] = {};
  std::uint32_t returned = 0;
  EXPECT_TRUE(driver.Control(handle, device::IOCTL_DEVICE_COMMAND, device::CMD_STATUS_POLL.data(),
                             2, output, 4, returned));
  EXPECT_EQ(returned, 1u);
  driver.Close(handle);
}

// An instrument that judges every open strictly: one that arrives while it still sees an
// earlier connection as live is refused with 00. Like a busy instrument it looks at its sockets
// only every few milliseconds, and then at new connections before the one it holds, so that a
// client that closes and connects again at once is refused. At the end of its client's requests
// it becomes free, then closes its side.
class StrictInstrument {
 public:
  explicit StrictInstrument(const std::string& path)
      : raw_(path, 8, [this](int listen) { Serve(listen); }) {}
  ~StrictInstrument() { stop_ = true; }

  std::atomic<int> opened{0};
  std::atomic<int> refused{0};

 private:
  void Serve(int listen) {
    int held = -1;
    while (!stop_) {
      pollfd fds[2] = {{listen, POLLIN, 0}, {held, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (pollfd pending{listen, POLLIN, 0}; ::poll(&pending, 1, 0) > 0;) {
        const int client = ::accept(listen, nullptr, nullptr);
        const std::uint8_t answer = held >= 0 ? ep::OPEN_REFUSED : ep::OPEN_ACCEPTED;
        (void)::send(client, &answer, 1, MSG_NOSIGNAL);
        if (held >= 0) {
          ++refused;
          ::close(client);
        } else {
          ++opened;
          held = client;
        }
      }
      std::uint8_t scrap[64];
      if (held >= 0 && ::recv(held, scrap, sizeof scrap, MSG_DONTWAIT) == 0) {
        const int ended = held;
        held = -1;
        ::close(ended);
      }
    }
    if (held >= 0) ::close(held);
  }

  std::atomic<bool> stop_{false};
  RawInstrument raw_;
};

TEST_F(EndpointTest, AnOpenRightAfterACloseIsNeverRefusedForTheOldConnection) {
  // Sorted first, so that a scan comes to it before the simulator's socket.
  const std::string path = directory + "/a-strict.sock";
  StrictInstrument instrument(path);
  // A close limit far above the instrument's pace: what counts is the order of the ends.
  platform::socket::SocketDriver driver(directory, kShortLimitMs, ep::DEFAULT_OPEN_TIMEOUT_MS,
                                        2000);
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Every other open comes from a scan, as a Re-scan opens.
    const bool scan = round % 2 == 1;
    std::string found = path;
    if (scan) {
      ASSERT_TRUE(driver.BeginEnumeration());
      ASSERT_EQ(driver.InterfacePath(0, found), platform::EnumResult::Found);
    }
    const platform::DeviceHandle handle = driver.Open(found);
    if (scan) driver.EndEnumeration();
    ASSERT_NE(handle, platform::kInvalidHandle);
    driver.Close(handle);
  }
  EXPECT_EQ(instrument.opened, kRounds);
  EXPECT_EQ(instrument.refused, 0);
}

TEST_F(EndpointTest, AScanPastSilentSocketsFindsWhatTheOrderedScanFindsAndHoldsNothing) {
  constexpr std::uint32_t kOpenLimitMs = 300;
  // Sockets that take connections into their queue and never answer them, before the
  // simulator's; a strict instrument after it.
  std::vector<std::unique_ptr<RawInstrument>> silent;
  for (const char* name : {"a0", "a1", "a2", "a3"}) {
    silent.push_back(std::make_unique<RawInstrument>(directory + "/" + name + ".sock", 4));
  }
  const std::string strictPath = directory + "/z.sock";
  StrictInstrument strict(strictPath);
  platform::socket::SocketDriver driver(directory, kShortLimitMs, kOpenLimitMs);
  platform::SystemClock clock;
  device::DeviceLink link(driver, clock);

  // As the window's scan: the first that answers and identifies itself.
  ASSERT_TRUE(link.FindDevice());
  std::uint8_t uid[12] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(link.Request(device::CMD_READ_UID, uid, 12, returned));
  EXPECT_EQ(uid[11], sim::DEFAULT_UID[11]);
  // The instrument after it was let go: it opens at once.
  const platform::DeviceHandle other = driver.Open(strictPath);
  EXPECT_NE(other, platform::kInvalidHandle);
  driver.Close(other);
  link.Close();

  // As `veltra list`: every path in order, the silent ones failing, both instruments opening.
  const std::vector<std::string> paths = link.InterfacePaths();
  ASSERT_EQ(paths.size(), 6u);
  std::vector<bool> opened;
  for (const std::string& path : paths) {
    const platform::DeviceHandle handle = driver.Open(path);
    opened.push_back(handle != platform::kInvalidHandle);
    driver.Close(handle);
  }
  EXPECT_EQ(opened, (std::vector<bool>{false, false, false, false, true, true}));
  EXPECT_EQ(strict.refused, 0);
}

TEST(EndpointDirectory, FollowsTheRuntimeDirectoryOrFallsBackToTmp) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  EXPECT_EQ(ep::DevicesDirectory(), "/run/user/77/veltra/devices");
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(ep::DevicesDirectory(), "/tmp/veltra-" + std::to_string(::getuid()) + "/devices");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ep::DevicesDirectory(), "/tmp/veltra-" + std::to_string(::getuid()) + "/devices");
  if (!saved.empty()) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
