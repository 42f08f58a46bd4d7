#include "startup/command_line.h"

#include <CLI/CLI.hpp>
#include <vector>

namespace startup {

namespace {

// The subcommand the command line reached last: the program itself when it named none.
const CLI::App* Deepest(const CLI::App& app) {
  const CLI::App* reached = &app;
  for (;;) {
    const std::vector<CLI::App*> chosen = reached->get_subcommands();
    if (chosen.empty()) return reached;
    reached = chosen.front();
  }
}

// "veltra package": the names from the program down to `command`.
std::string FullName(const CLI::App& command) {
  std::string name = command.get_name();
  for (const CLI::App* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  return name;
}

// "list, info, burn or trace".
std::string SubcommandList(const CLI::App& command) {
  const std::vector<const CLI::App*> subcommands =
      command.get_subcommands([](const CLI::App*) { return true; });
  std::string list;
  for (std::size_t i = 0; i < subcommands.size(); ++i) {
    if (i != 0) list += i + 1 == subcommands.size() ? " or " : ", ";
    list += subcommands[i]->get_name();
  }
  return list;
}

// The mistake in words for people. CLI11 says a missing subcommand and an unknown word in its
// place the same way; the word the user typed is told apart here.
std::string Problem(const CLI::App& app, const CLI::ParseError& mistake) {
  const CLI::App* reached = Deepest(app);
  const bool takesSubcommands =
      !reached->get_subcommands([](const CLI::App*) { return true; }).empty();
  if (takesSubcommands && dynamic_cast<const CLI::RequiredError*>(&mistake) != nullptr) {
    // With fallthrough, what no subcommand took is left to the program.
    for (const std::string& word : app.remaining()) {
      if (word.empty() || word.front() == '-') continue;
      return "'" + word + "' is not a subcommand of " + FullName(*reached) + "; it takes " +
             SubcommandList(*reached);
    }
    return FullName(*reached) + " needs a subcommand: " + SubcommandList(*reached);
  }
  return mistake.what();
}

}  // namespace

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
    const std::string problem = Problem(app, mistake) + ". Run '" + FullName(*Deepest(app)) +
                                " --help' to see what it takes.";
    return {.run = false,
            .exit = EXIT_USAGE,
            .mistake = true,
            .text = name + ": " + problem + "\n",
            .problem = problem};
  }
  return {};
}

}  // namespace startup
