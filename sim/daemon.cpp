/*
 * Builds the simulated instruments from the options, serves each through its own EndpointServer,
 * and passes control lines to them while serving. SetUp must come before Serve, since Serve makes
 * one server per instrument already built; Run then hands control to ServeLoop and stops every
 * server when it returns. instruments_ and servers_ are filled in the same order, so entry i of
 * one belongs to entry i of the other.
 */
#include "sim/daemon.h"

#include "platform/socket/endpoint.h"
#include "sim/control_lines.h"
#include "sim/serve_loop.h"

namespace sim {

Daemon::Daemon(platform::Clock& clock, DaemonOptions options, std::FILE* log)
    : clock_(clock), options_(std::move(options)), log_(log) {}

Daemon::~Daemon() {
  // Covers a Serve that failed part way: the servers started before the failing one are in
  // servers_ and are stopped here.
  Stop();
}

bool Daemon::SetUp(std::string& error) {
  for (std::size_t i = 0; i < options_.count; ++i) {
    // Each instrument starts from a copy of the shared config; its name gets the index, and the
    // last UID byte is raised by i, wrapping within the byte (0xFF plus 1 gives 0x00).
    InstrumentConfig config = options_.instrument;
    config.name = options_.baseName + std::to_string(i);
    config.uid[11] = static_cast<std::uint8_t>(config.uid[11] + i);
    auto instrument = std::make_unique<Instrument>(clock_, config);
    for (const FaultRule& rule : options_.faults) instrument->AddFault(rule);
    instrument->SetNeverReturn(options_.neverReturn);
    instruments_.push_back(std::move(instrument));
  }
  // What sets one instrument apart comes before anybody can connect.
  for (const std::string& line : options_.controlLines) {
    bool quit = false;
    const std::string answer = ExecuteControlLine(instruments_, line, quit);
    // An answer starting with 'error' ends SetUp, and quit is refused because nothing is being
    // served yet.
    if (quit || answer.rfind("error", 0) == 0) {
      error = "--control '" + line + "': " + (quit ? "not before serving" : answer);
      return false;
    }
  }
  return true;
}

bool Daemon::Serve(std::string& error) {
  const std::string directory =
      options_.directory.empty() ? platform::socket::DevicesDirectory() : options_.directory;
  if (options_.unixSockets && !platform::socket::PrepareDevicesDirectory(directory)) {
    error = "cannot serve in the directory " + directory +
            ": it must be this user's, with mode 0700, in a folder of this user or of the system. "
            "Give another with --dir, or set its owner and mode (chmod 700)";
    return false;
  }
  // With --quiet the servers get no log, while Run still writes control-line answers to log_.
  std::FILE* serverLog = options_.quiet ? nullptr : log_;
  for (std::size_t i = 0; i < instruments_.size(); ++i) {
    EndpointAddresses addresses;
    if (options_.unixSockets) {
      addresses.socketPath =
          directory + "/" + instruments_[i]->config().name + platform::socket::SOCKET_SUFFIX;
    }
    addresses.tcp = options_.tcp;
    // Port 0 is passed on without an offset; any other port gives instrument i PORT+i, which
    // TakeDaemonOptions has kept within 65535.
    if (options_.tcp && options_.tcpPort != 0) {
      addresses.tcpPort = static_cast<std::uint16_t>(options_.tcpPort + i);
    }
    auto server = std::make_unique<EndpointServer>(*instruments_[i], clock_, addresses, serverLog);
    if (!server->Start(error)) return false;
    servers_.push_back(std::move(server));
  }
  return true;
}

void Daemon::Stop() {
  for (auto& server : servers_) server->Stop();
}

void Daemon::Sync() {
  for (auto& server : servers_) server->Sync();
}

int Daemon::Run(int controlFd, int stopFd) {
  const int result = ServeLoop(
      servers_, controlFd, stopFd,
      [this](const std::string& line) {
        bool quit = false;
        const std::string answer = Execute(line, quit);
        if (log_ != nullptr && !answer.empty()) {
          std::fprintf(log_, "%s\n", answer.c_str());
          std::fflush(log_);
        }
        return !quit;
      },
      log_);
  Stop();
  return result;
}

std::string Daemon::Execute(const std::string& line, bool& quit) {
  const std::string answer = ExecuteControlLine(instruments_, line, quit);
  // Bring the sockets in line at once, so that the file is gone when "ok" is read.
  Sync();
  return answer;
}

}  // namespace sim
