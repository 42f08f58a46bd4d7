#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/instruments.h"
#include "cli/output.h"
#include "cli/package_tool.h"
#include "device/device_link.h"
#include "firmware/package_inspect.h"

// What the subcommands of veltra share: the runner that holds a run's output and link, and the
// words both the burn and the package commands use. commands.cpp reads the command line and
// hands the run to one of them.
namespace cli {

// "general" or "inputs": the slot as --only names it and the events say it.
[[nodiscard]] const char* SlotKey(int index);

// The "instrument" event of a listed instrument.
[[nodiscard]] nlohmann::json IdentityJson(const Instrument& instrument);

// Why a listed instrument cannot be used (it refused the open, or it could not be identified),
// naming it and saying what to do, for an error.
[[nodiscard]] std::string UnusableText(const Instrument& instrument);

// "no instrument found", where the run looked and what makes an instrument appear.
[[nodiscard]] std::string NoInstrumentText();

struct BurnOptions {
  std::string package;
  std::string device;
  bool all = false;
  std::string only;
  bool allowOlder = false;
  // How long to look for the instrument after its restart, in seconds; 0: as the window does.
  double restartWaitS = 0;
  // How many instruments --all burns at once; 0: all of them.
  std::size_t jobs = 0;
  // Only errors and the result for people (-q).
  bool quiet = false;
  // Every exchange decoded as it happens (-v).
  bool verbose = false;
  // The burn record: --history (or VELTRA_HISTORY), and --no-history.
  std::string historyUrl;
  bool historyOff = false;
  std::vector<std::string> trustFiles;
};

// One run of a subcommand that talks to instruments or reads packages; each returns the exit
// code. list and info: instrument_commands.cpp; burn: burn_command.cpp; package inspect and
// build: package_commands.cpp.
class Runner {
 public:
  Runner(Environment& environment, bool json)
      : environment_(environment),
        output_(environment.out, environment.err, json, environment.terminal),
        link_(*environment.driver, *environment.clock) {}

  int List();
  int Info(const std::string& selector);
  int Burn(const BurnOptions& options);
  int Inspect(const std::string& path, const std::vector<std::string>& trustFiles);
  int Build(const BuildRequest& request);

  Output& output() { return output_; }

 private:
  // The instrument a selector names; without one, the only instrument attached. Several
  // attached and none named is a usage error: the run never guesses which one is meant, even
  // when all but one are held by another program. Returns the exit code.
  int Choose(const std::vector<Instrument>& instruments, const std::string& selector,
             const Instrument*& chosen, const char* command);

  void SayReport(const std::string& path, std::uint64_t size, const firmware::PackageReport& r,
                 const std::vector<std::string>& signatureLines);

  Environment& environment_;
  Output output_;
  device::DeviceLink link_;
};

// `veltra trace show`: the trace decoded for people on `out`, or an error on `output`. Returns
// the exit code.
[[nodiscard]] int ShowTrace(const std::string& path, bool bytes, std::FILE* out, Output& output);

}  // namespace cli
