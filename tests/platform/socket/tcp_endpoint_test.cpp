#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_link.h"
#include "device/protocol.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/socket/endpoint.h"
#include "platform/socket/socket_driver.h"
#include "sim/daemon.h"
#include "sim/firmware_image.h"
#include "testing/fixtures/sim_daemon.h"

namespace {

namespace ep = platform::socket;

constexpr int kReceiveLimitMs = 2000;
constexpr std::uint32_t kShortLimitMs = 300;

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Connects to a loopback port; -1 when nobody listens.
int ConnectTcp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{kReceiveLimitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool ReceiveAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The endpoint's frames over TCP, as the bridge driver speaks them: each given port is one
// interface, its path the port number. Small on purpose: it takes the limits and the open
// byte as they are, and any fault of the link fails the request and closes the connection.
class TcpDriver final : public platform::Driver {
 public:
  explicit TcpDriver(std::vector<std::uint16_t> ports) : ports_(std::move(ports)) {}
  ~TcpDriver() override {
    for (const auto& [handle, fd] : open_) ::close(fd);
  }

  bool BeginEnumeration() override { return true; }
  platform::EnumResult InterfacePath(std::uint32_t index, std::string& path) override {
    if (index >= ports_.size()) return platform::EnumResult::NoMoreItems;
    path = std::to_string(ports_[index]);
    return platform::EnumResult::Found;
  }
  void EndEnumeration() override {}

  platform::DeviceHandle Open(const std::string& path) override {
    const int fd = ConnectTcp(static_cast<std::uint16_t>(std::stoi(path)));
    if (fd < 0) return platform::kInvalidHandle;
    std::uint8_t opened = ep::OPEN_REFUSED;
    if (!ReceiveAll(fd, &opened, 1) || opened != ep::OPEN_ACCEPTED) {
      ::close(fd);
      return platform::kInvalidHandle;
    }
    open_[nextHandle_] = fd;
    return nextHandle_++;
  }

  bool Control(platform::DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::uint32_t inputLength, std::uint8_t* output, std::uint32_t outputCapacity,
               std::uint32_t& returned) override {
    returned = 0;
    const auto it = open_.find(handle);
    if (it == open_.end() || it->second < 0) return false;
    const int fd = it->second;
    std::vector<std::uint8_t> frame(ep::REQUEST_HEADER_SIZE + inputLength);
    platform::StoreLe32(frame.data(), code);
    platform::StoreLe32(frame.data() + 4, inputLength);
    platform::StoreLe32(frame.data() + 8, outputCapacity);
    std::copy(input, input + inputLength, frame.begin() + ep::REQUEST_HEADER_SIZE);
    std::uint8_t header[ep::REPLY_HEADER_SIZE] = {};
    bool ok = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(frame.size()) &&
              ReceiveAll(fd, header, sizeof header) && platform::LoadLe32(header) == 1;
    const std::uint32_t count = platform::LoadLe32(header + 4);
    ok = ok && count <= outputCapacity && ReceiveAll(fd, output, count);
    if (!ok) {
      // A late or broken reply is never taken for a later request's answer.
      ::close(fd);
      it->second = -1;
      return false;
    }
    returned = count;
    return true;
  }

  void Close(platform::DeviceHandle handle) override {
    const auto it = open_.find(handle);
    if (it == open_.end()) return;
    if (it->second >= 0) ::close(it->second);
    open_.erase(it);
  }

 private:
  std::vector<std::uint16_t> ports_;
  std::map<platform::DeviceHandle, int> open_;
  platform::DeviceHandle nextHandle_ = 1;
};

// veltra-sim's daemon in a thread, set up from a command line with --tcp PORT. The port is
// the first of a run of free ones that the daemon could claim.
class TcpSim {
 public:
  bool Start(std::vector<std::string> args) {
    char pattern[] = "/tmp/veltra-tcp-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    root_ = pattern;
    args.insert(args.end(), {"--quiet", "--dir", root_ + "/devices", "--tcp", ""});
    for (unsigned attempt = 0; attempt < 20; ++attempt) {
      port = static_cast<std::uint16_t>(20000 + (::getpid() * 7 + attempt * 977) % 40000);
      args.back() = std::to_string(port);
      std::vector<const char*> argv{"veltra-sim"};
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      sim::DaemonOptions options;
      std::string error;
      if (sim::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error) !=
          sim::ParseResult::Run) {
        ADD_FAILURE() << error;
        return false;
      }
      if (sim_.Start(options, error)) return true;
    }
    return false;
  }

  ~TcpSim() {
    sim_.Stop();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  void Control(const std::string& line) { ASSERT_TRUE(sim_.Control(line)); }
  sim::Daemon& daemon() { return sim_.daemon(); }

  std::uint16_t port = 0;

 private:
  testing::fixtures::SimDaemon sim_;
  std::string root_;
};

// Sends a general-application image and polls its check; the status the check ends with.
std::uint8_t BurnGeneralApp(device::DeviceLink& link, const std::vector<std::uint8_t>& image) {
  const auto size = static_cast<std::uint32_t>(image.size());
  const std::vector<std::uint8_t> start{
      device::CMD_APP_UPLOAD_START, static_cast<std::uint8_t>(size),
      static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size >> 16)};
  if (!link.RequestAccepted(start)) return 0;
  std::uint8_t reply[4] = {};
  std::uint32_t returned = 0;
  if (!link.WriteChunked(image, reply, 1, returned) || reply[0] != device::REPLY_BUSY) return 0;
  return static_cast<std::uint8_t>(link.ExecuteCommand(device::CMD_STATUS_POLL, 50, 2000));
}

// The bridge driver's view of three instruments started from the command line: instrument i
// on PORT+i, the first refusing its open, the second failing its burn, the third fine.
TEST(TcpEndpoint, ThreeInstrumentsSetApartOnTheCommandLineServeTheDeviceLink) {
  TcpSim sim;
  ASSERT_TRUE(sim.Start({"--count", "3", "--no-sockets", "--reboot-ms", "100", "--control",
                         "@0 fault refuse open", "--control", "@1 fault refuse burn"}));
  ASSERT_EQ(sim.daemon().socketPath(0), "");
  const std::uint16_t port = sim.port;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sim.daemon().tcpPort(i), port + i);

  // The first answers its open with 00 and hangs up.
  const int raw = ConnectTcp(port);
  ASSERT_GE(raw, 0);
  std::uint8_t bytes[2] = {0xFF, 0xFF};
  EXPECT_EQ(::recv(raw, bytes, 2, 0), 1);
  EXPECT_EQ(bytes[0], ep::OPEN_REFUSED);
  EXPECT_EQ(::recv(raw, bytes, 2, 0), 0);
  ::close(raw);

  platform::SystemClock clock;
  TcpDriver driver(
      {port, static_cast<std::uint16_t>(port + 1), static_cast<std::uint16_t>(port + 2)});
  device::DeviceLink link(driver, clock);
  ASSERT_TRUE(link.FindDevice());
  EXPECT_EQ(link.driverDescription, sim::DEFAULT_DESCRIPTION);
  std::uint8_t uid[12] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(link.Request(device::CMD_READ_UID, uid, 12, returned));
  EXPECT_EQ(uid[11], sim::DEFAULT_UID[11] + 1);  // the second instrument

  const std::vector<std::uint8_t> image = sim::BuildFirmwareImage(0x0123, 3000);
  EXPECT_EQ(BurnGeneralApp(link, image), sim::REPLY_REFUSED);
  link.Close();

  // The third burns the image, drops the link, refuses connections while it restarts, and
  // comes back with the image's version.
  link.deviceHandle = driver.Open(std::to_string(port + 2));
  ASSERT_TRUE(link.IsOpen());
  EXPECT_EQ(BurnGeneralApp(link, image), device::REPLY_OK);
  EXPECT_FALSE(link.Request(device::CMD_READ_UID, uid, 12, returned));
  link.Close();
  EXPECT_TRUE(WaitFor([&] {
    const int fd = ConnectTcp(static_cast<std::uint16_t>(port + 2));
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }));
  ASSERT_TRUE(WaitFor([&] {
    link.deviceHandle = driver.Open(std::to_string(port + 2));
    return link.IsOpen();
  }));
  std::uint8_t versions[4] = {};
  ASSERT_TRUE(link.Request(device::CMD_READ_VERSIONS, versions, 4, returned));
  EXPECT_EQ(versions[0] | (versions[1] << 8), 0x0123);
}

// Beside its socket file an instrument has one client at a time over both, and a new client
// on either finds the last one's unfinished image abandoned.
TEST(TcpEndpoint, SocketAndPortShareOneClientAndUnplugClosesBoth) {
  TcpSim sim;
  ASSERT_TRUE(sim.Start({}));
  const std::string socketPath = sim.daemon().socketPath(0);
  const std::string directory = std::filesystem::path(socketPath).parent_path();
  ASSERT_FALSE(socketPath.empty());
  platform::SystemClock clock;
  platform::socket::SocketDriver sockets(directory, kShortLimitMs);
  TcpDriver tcp({sim.port});
  const std::string portPath = std::to_string(sim.port);

  device::DeviceLink overTcp(tcp, clock);
  ASSERT_TRUE(overTcp.FindDevice());
  EXPECT_EQ(sockets.Open(socketPath), platform::kInvalidHandle);
  // An image left unfinished over TCP.
  ASSERT_TRUE(overTcp.RequestAccepted(std::vector<std::uint8_t>{0x09, 0xB8, 0x0B, 0x00}));
  const std::vector<std::uint8_t> piece(512, 0x3C);
  std::uint32_t returned = 0;
  ASSERT_TRUE(overTcp.WriteChunked(piece, nullptr, 0, returned));
  overTcp.Close();

  device::DeviceLink overSocket(sockets, clock);
  ASSERT_TRUE(WaitFor([&] { return overSocket.FindDevice(); }));
  EXPECT_EQ(tcp.Open(portPath), platform::kInvalidHandle);
  std::uint8_t uid[12] = {};
  ASSERT_TRUE(overSocket.Request(device::CMD_READ_UID, uid, 12, returned));
  EXPECT_EQ(returned, 12u);
  EXPECT_EQ(uid[0], sim::DEFAULT_UID[0]);
  overSocket.Close();

  // Unplugged, it drops the client and refuses connections on both until it is plugged in.
  ASSERT_TRUE(WaitFor([&] { return overTcp.FindDevice(); }));
  sim.Control("unplug");
  EXPECT_TRUE(WaitFor([&] { return !overTcp.Request(device::CMD_READ_UID, uid, 12, returned); }));
  overTcp.Close();
  EXPECT_FALSE(std::filesystem::exists(socketPath));
  EXPECT_LT(ConnectTcp(sim.port), 0);
  sim.Control("plug");
  EXPECT_TRUE(WaitFor([&] { return overTcp.FindDevice(); }));
  EXPECT_TRUE(std::filesystem::exists(socketPath));
}

}  // namespace
