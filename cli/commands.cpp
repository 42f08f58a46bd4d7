// veltra's subcommand table and the program's start: reads the command line, chooses where the
// instruments come from, and hands the run to the subcommand asked for.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/history_command.h"
#include "cli/output.h"
#include "cli/package_signing.h"
#include "cli/package_tool.h"
#include "cli/watched_driver.h"
#include "startup/command_line.h"
#include "startup/instrument_source.h"

namespace cli {

namespace {

int Dispatch(CLI::App& app, Environment& environment, bool json, const BurnOptions& burn,
             const std::string& selector, const std::string& inspectPath, const BuildRequest& build,
             const SigningRequest& signing) {
  Runner runner(environment, json);
  if (app.got_subcommand("list")) return runner.List();
  if (app.got_subcommand("info")) return runner.Info(selector);
  if (app.got_subcommand("burn")) return runner.Burn(burn);
  CLI::App* package = app.get_subcommand("package");
  if (package->got_subcommand("inspect")) return runner.Inspect(inspectPath, signing.trustFiles);
  if (package->got_subcommand("build")) return runner.Build(build);
  if (package->got_subcommand("keygen")) return Keygen(signing.keygenName, runner.output());
  if (package->got_subcommand("sign")) {
    return Sign(signing.signKey, signing.signPackage, runner.output());
  }
  if (package->got_subcommand("verify")) {
    std::vector<firmware::TrustedKey> keys;
    std::string message;
    if (!TrustedKeys(environment.programPath, signing.trustFiles, keys, message)) {
      runner.output().Error(message, EXIT_FILE_ERROR);
      return EXIT_FILE_ERROR;
    }
    return Verify(signing.verifyPath, keys, runner.output());
  }
  return EXIT_USAGE;
}

// Whether the command line asks for JSON, known before it is read so that a mistake in it is
// said as an event too: --json anywhere before "--".
bool AsksForJson(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") return false;
    if (word == "--json") return true;
  }
  return false;
}

int RunCommand(int argc, const char* const* argv, Environment& environment) {
  CLI::App app{"veltra: identify Veltra instruments and burn their firmware from a package.",
               "veltra"};
  app.footer(
      "Exit codes: 0 success, 1 burn failed (with --all: any instrument failed), 2 usage "
      "error, 3 no instrument (or the selector matches none, or a UID prefix matches "
      "several), 4 package unreadable, 5 incompatible package, 6 nothing to update, 7 "
      "interrupted (Ctrl+C, SIGTERM, SIGHUP, an output that cannot be written), 8 a file could "
      "not be read or written (an image file to build from, the package to write, a trace to "
      "show, a key file), 9 every image was burnt or taken, but at least one burn could not be "
      "confirmed (the instrument could not be read back), 10 the package is not signed by a "
      "trusted key (one in the folder keys beside veltra, or given with --trust), 11 an "
      "internal error of veltra itself (please report it).");
  app.require_subcommand(1);
  app.fallthrough();
  bool json = false;
  app.add_flag("--json", json,
               "One JSON object per line on standard output, each with an \"event\" field; "
               "words for people go to standard error");

  std::string selector;
  CLI::App* list = app.add_subcommand("list", "List every attached instrument");
  CLI::App* info = app.add_subcommand("info", "Show one instrument in full");
  // An empty selector names nothing; it is not taken for "the first instrument".
  const CLI::Validator notEmpty(
      [](std::string& value) {
        return value.empty() ? std::string("an empty selector names no instrument") : "";
      },
      "SEL");
  info->add_option("--device", selector,
                   "The instrument: an index as 'list' prints it, or a UID or its unique "
                   "prefix (needed when several instruments are attached)")
      ->check(notEmpty);

  BurnOptions burn;
  CLI::App* burnCommand = app.add_subcommand(
      "burn", "Burn the package's images as the window's \"Upload App(s)\" does");
  burnCommand->add_option("PACKAGE", burn.package,
                          "The package file (default: UpdateAppImg.bin beside the program)");
  CLI::Option* device =
      burnCommand
          ->add_option("--device", burn.device,
                       "The instrument: an index or a UID (prefix) (needed when several "
                       "instruments are attached)")
          ->check(notEmpty);
  CLI::Option* all = burnCommand->add_flag(
      "--all", burn.all, "Burn every attached instrument, side by side, each on its own");
  device->excludes(all);
  CLI::Option* quiet = burnCommand->add_flag(
      "-q,--quiet", burn.quiet, "Say only errors and the result table, not the instruments' story");
  burnCommand
      ->add_flag("-v,--verbose", burn.verbose,
                 "Also show every request to the instruments and its answer, decoded as 'trace "
                 "show' does; instruments are then burnt one at a time")
      ->excludes(quiet);
  burnCommand
      ->add_option("--jobs", burn.jobs,
                   "With --all: burn at most this many instruments at once (default: all; 1: "
                   "one after another)")
      ->check(CLI::Range(1, 1024));
  burnCommand
      ->add_option("--only", burn.only,
                   "Burn this image only, even when it is not newer than the instrument's")
      ->check(CLI::IsMember({"general", "inputs"}));
  burnCommand->add_flag("--allow-older", burn.allowOlder,
                        "Also burn images older than (or as old as) the instrument's, as "
                        "holding Ctrl does in the window");
  burnCommand
      ->add_option("--restart-wait", burn.restartWaitS,
                   "Look for the instrument this many seconds after its restart, for "
                   "instruments that restart slowly (default: 20 scans, about 2 s, as the "
                   "window does)")
      ->check(CLI::Range(0.1, 3600.0));
  SigningRequest signing;
  AddTrustOption(*burnCommand, burn.trustFiles);

  CLI::App* package =
      app.add_subcommand("package", "Look into, build, sign or verify package files");
  package->require_subcommand(1);
  std::string inspectPath;
  CLI::App* inspect = package->add_subcommand("inspect", "Show what a package holds");
  inspect->add_option("FILE", inspectPath, "The package file")->required();
  AddTrustOption(*inspect, signing.trustFiles);
  BuildRequest build;
  CLI::App* buildCommand = package->add_subcommand("build", "Write a package from image files");
  AddBuildOptions(*buildCommand, build);
  AddSigningCommands(*package, signing);
  (void)list;

  CLI::App* trace =
      app.add_subcommand("trace", "Read a trace of the conversation with an instrument");
  trace->require_subcommand(1);
  std::string tracePath;
  bool traceBytes = false;
  CLI::App* show =
      trace->add_subcommand("show", "The trace decoded for people, one exchange a line");
  show->add_option("FILE", tracePath, "The trace file")->required();
  show->add_flag("--bytes", traceBytes, "Also show each request's and reply's bytes");
  HistoryOptions history;
  AddHistoryCommand(app, history);
  startup::InstrumentOptions instruments;
  startup::AddInstrumentOptions(app, instruments);

  const startup::Reading reading = startup::Read(app, argc, argv);
  // Errors before a subcommand runs: for people on standard error, and with --json as events.
  Output start(environment.out, environment.err, AsksForJson(argc, argv), false);
  if (!reading.run) {
    if (reading.mistake) {
      start.Event({{"event", "error"}, {"message", reading.problem}, {"exit", reading.exit}});
    }
    std::fputs(reading.text.c_str(), reading.mistake ? environment.err : environment.out);
    return reading.exit;
  }
  if (const int refused = ResolveHistoryOptions(app, history, start); refused != EXIT_OK) {
    return refused;
  }
  if (app.got_subcommand("history")) return RunHistory(history, json, environment);
  burn.historyUrl = history.url;
  burn.historyOff = history.off;
  if (app.got_subcommand("trace")) return ShowTrace(tracePath, traceBytes, environment.out, start);
  const bool talksToInstruments =
      app.got_subcommand("list") || app.got_subcommand("info") || app.got_subcommand("burn");
  if (talksToInstruments && environment.driver == nullptr) {
    start.Error(
        "this build of veltra has no driver for instruments on this system; use a build for "
        "Windows or Linux",
        EXIT_NO_INSTRUMENT);
    return EXIT_NO_INSTRUMENT;
  }
  // The instruments the program attached, or the training instrument, recorded when asked. A
  // trace that cannot be written is said once; the run goes on without it.
  std::optional<startup::InstrumentSource> source;
  Environment chosen = environment;
  if (environment.driver != nullptr) {
    source.emplace(*environment.driver, *environment.clock);
    std::FILE* err = environment.err;
    source->onProblem = [err](const std::string& text) {
      std::fprintf(err, "veltra: %s\n", text.c_str());
    };
    (void)source->Open(instruments, {.program = "veltra", .version = startup::Version()});
    // Said where an instrument is talked to: a package command meets none.
    if (source->training() && talksToInstruments) {
      std::fputs("Training mode: simulated instrument\n", err);
    }
    chosen.driver = &source->driver();
    // The training instrument is one; and one trace tells one conversation, so a recorded run
    // burns one instrument at a time.
    if (!source->simulatedPath().empty() || source->recording()) chosen.newDriver = {};
  }
  // -v: every exchange decoded as it happens, beside the story; one instrument at a time, so
  // that the exchanges read in order.
  std::unique_ptr<WatchedDriver> watched;
  if (burn.verbose && app.got_subcommand("burn") && chosen.driver != nullptr) {
    std::FILE* to = json ? environment.err : environment.out;
    watched = std::make_unique<WatchedDriver>(*chosen.driver, *environment.clock,
                                              [to](std::string_view line) {
                                                std::fputs("  ", to);
                                                std::fwrite(line.data(), 1, line.size(), to);
                                                std::fflush(to);
                                              });
    chosen.driver = watched.get();
    chosen.newDriver = {};
  }
  const int exit = Dispatch(app, chosen, json, burn, selector, inspectPath, build, signing);
  if (source) source->Finish();
  return exit;
}

}  // namespace

int Run(int argc, const char* const* argv, Environment& environment) {
  // The tool's own code reports what goes wrong as values; an exception that reaches this point
  // comes from a library (the command line reader, the standard library) and is a fault of the
  // program, not a mistake of the user: it has an exit code of its own.
  // A copy: the exception, and the text it points to, are gone once its handler ends.
  std::string what = "an unknown exception";
  try {
    return RunCommand(argc, argv, environment);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  Output output(environment.out, environment.err, AsksForJson(argc, argv), false);
  output.Error("internal error (" + what +
                   "): this is a fault of veltra itself, not of the instrument or the package. "
                   "Please report it with the command line that led to it; a trace made with "
                   "--trace FILE helps",
               EXIT_INTERNAL);
  return EXIT_INTERNAL;
}

}  // namespace cli
