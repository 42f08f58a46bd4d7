#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/daemon_options.h"
#include "sim/endpoint_server.h"
#include "sim/instrument.h"

// veltra-sim: simulated instruments served on the Linux endpoint, steered by control lines.
namespace sim {

class Daemon {
 public:
  Daemon(platform::Clock& clock, DaemonOptions options, std::FILE* log);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Sets up the instruments and carries out the options' control lines (SetUp), then prepares
  // the directory and claims every instrument's socket and TCP port (Serve). SetUp fails only on
  // a control line that cannot be carried out: a mistake in the command line.
  [[nodiscard]] bool Start(std::string& error) { return SetUp(error) && Serve(error); }
  [[nodiscard]] bool SetUp(std::string& error);
  [[nodiscard]] bool Serve(std::string& error);
  // Serves until a "quit" line or until `stopFd` becomes readable. Lines come from
  // `controlFd` (-1: none); its end does not stop the daemon. Returns 0, or 1 when it
  // cannot set up its waiting.
  int Run(int controlFd, int stopFd);
  // Carries out one control line. Returns its answer ("ok", "error: ...", or a report).
  std::string Execute(const std::string& line, bool& quit);
  // Removes every socket file and closes every TCP port.
  void Stop();

  [[nodiscard]] std::size_t size() const { return instruments_.size(); }
  // Instrument i, to be set apart before Run; while Run serves, only control lines may touch it.
  [[nodiscard]] Instrument& instrument(std::size_t i) { return *instruments_[i]; }
  // Instrument i's socket file; empty without sockets.
  [[nodiscard]] const std::string& socketPath(std::size_t i) const {
    return servers_[i]->socketPath();
  }
  // Instrument i's TCP port; 0 without TCP.
  [[nodiscard]] std::uint16_t tcpPort(std::size_t i) const { return servers_[i]->tcpPort(); }

 private:
  void Sync();

  platform::Clock& clock_;
  DaemonOptions options_;
  std::FILE* log_;
  std::vector<std::unique_ptr<Instrument>> instruments_;
  std::vector<std::unique_ptr<EndpointServer>> servers_;
};

}  // namespace sim
