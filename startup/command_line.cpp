#include "startup/command_line.h"

#include <CLI/CLI.hpp>

namespace startup {

const char* Version() {
  return VELTRA_VERSION;
}

void AddInstrumentOptions(CLI::App& app, InstrumentOptions& options) {
  app.add_flag("--simulate", options.simulate,
               "Training mode: one simulated instrument inside the program stands in for the "
               "attached instruments");
  app.add_option("--trace", options.trace,
                 "Record every exchange with the instruments to this file (JSON lines), to send "
                 "with a report of a problem; VELTRA_TRACE does the same")
      ->type_name("FILE");
}

Reading Read(CLI::App& app, int argc, const char* const* argv) {
  const std::string name = app.get_name();
  if (app.get_option_no_throw("--version") == nullptr) {
    app.set_version_flag("--version", name + " " + Version());
  }
  // CLI11 reports what it cannot take by throwing; the exceptions end here, as values.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {.run = false, .text = app.help()};
  } catch (const CLI::CallForVersion& version) {
    return {.run = false, .text = std::string(version.what()) + "\n"};
  } catch (const CLI::ParseError& mistake) {
    return {.run = false,
            .exit = EXIT_USAGE,
            .mistake = true,
            .text = name + ": " + mistake.what() + "\nRun '" + name +
                    " --help' to see what it takes.\n"};
  }
  return {};
}

}  // namespace startup
