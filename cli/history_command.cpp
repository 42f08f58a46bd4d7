/*
 * Registers the burn-record options and the `history` subcommand, settles where the record lives
 * once the command line is parsed, and lists the record's rows. AddHistoryCommand binds every
 * option into one HistoryOptions. ResolveHistoryOptions must run after parsing, because it asks
 * CLI11 whether --history was counted before falling back to VELTRA_HISTORY. RunHistory then
 * checks the option combination, builds a history::Filter, opens the store read-only and prints
 * the rows as JSON events, CSV or a fixed-width table. In a build without VELTRA_BURN_RECORD the
 * row helpers are compiled out, and both entry points answer with kNoRecord as a usage error.
 */
#include "cli/history_command.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "cli/output.h"

#if VELTRA_BURN_RECORD
#include <memory>

#include "history/store.h"
#endif

namespace cli {

namespace {

// One text for both refusals, the --history option and the `history` subcommand, so a build
// without the record says the same thing either way.
constexpr const char* kNoRecord = "this build of veltra keeps no burn record";

#if VELTRA_BURN_RECORD

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string CsvField(std::string_view text) {
  // Text with no comma, quote, CR or LF goes out as it is; anything else is wrapped in quotes with
  // each inner quote doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The row's fields by the record's names, in its order.
std::vector<std::pair<const char*, std::string>> Fields(const history::Row& row) {
  // The single list of names and order behind the CSV header, every CSV row and every JSON event,
  // so a field added here appears in all three; numbers and enums arrive here already turned to
  // text.
  return {{"id", row.id},
          {"started", row.started},
          {"ended", row.ended},
          {"station", row.station},
          {"program", row.program},
          {"uid", row.uid},
          {"hw_version", std::to_string(row.hwVersion)},
          {"slot", history::SlotText(row.slot)},
          {"version_before", row.versionBefore},
          {"image_version", row.imageVersion},
          {"version_after", row.versionAfter},
          {"package", row.package},
          {"package_sha256", row.packageSha256},
          {"image_sha256", row.imageSha256},
          {"outcome", history::OutcomeText(row.outcome)},
          {"exit_code", std::to_string(row.exitCode)},
          {"log", row.log}};
}

// Starts from the text fields, then overwrites hw_version and exit_code with the row's numbers, so
// JSON readers get numeric values rather than the strings that Fields makes.
nlohmann::json RowEvent(const history::Row& row) {
  nlohmann::json event = {{"event", "burn"}};
  for (const auto& [name, value] : Fields(row)) event[name] = value;
  event["hw_version"] = row.hwVersion;
  event["exit_code"] = row.exitCode;
  return event;
}

// "2025-03-01 09:30:12" from the record's "2025-03-01T09:30:12.345Z".
std::string ShortTime(const std::string& time) {
  // Keeps at most 19 characters and turns the separator at position 10 into a space; a string of
  // 10 characters or fewer, such as a bare date, is left unchanged, and an empty one stays empty.
  std::string shown = time.substr(0, 19);
  if (shown.size() > 10) shown[10] = ' ';
  return shown;
}

std::string TableLine(const history::Row& row) {
  // A hardware version of 0 prints "-"; any other value prints in hex, 26 as 0x1A; 16 bytes hold
  // "0x" plus eight hex digits and the terminator.
  char hardware[16] = "-";
  if (row.hwVersion != 0) std::snprintf(hardware, sizeof hardware, "0x%X", row.hwVersion);
  // Returns "-" for empty text, otherwise a pointer into the row's own string, which stays valid
  // for the snprintf call below.
  const auto shown = [](const std::string& text) { return text.empty() ? "-" : text.c_str(); };
  char line[512];
  // The column widths line up with the header that RunHistory prints; a line longer than 511
  // characters is cut short by snprintf.
  std::snprintf(line, sizeof line, "%-19s  %-22s %-6s %-8s %-7s %-7s %-7s %-12s %-4d %s",
                ShortTime(row.started).c_str(), row.uid.c_str(), hardware,
                history::SlotText(row.slot), shown(row.versionBefore), shown(row.imageVersion),
                shown(row.versionAfter), history::OutcomeText(row.outcome), row.exitCode,
                row.station.c_str());
  return line;
}

#endif

}  // namespace

void AddHistoryCommand(CLI::App& app, HistoryOptions& options) {
  CLI::Option* record =
      app.add_option("--history", options.url,
                     "Keep the burn record in this store: an SQLite file, or a PostgreSQL URL "
                     "(postgresql://user@host/database) that a site shares; VELTRA_HISTORY does "
                     "the same (default: $XDG_DATA_HOME/veltra/history.db)");
  CLI::Option* off = app.add_flag(
      "--no-history", options.off,
      "Burn without writing the burn record (a burn refuses to start when the record cannot "
      "be written)");
  // CLI11 rejects --history and --no-history given together while it parses, before any resolving
  // or burning takes place.
  record->excludes(off);

  CLI::App* history = app.add_subcommand("history",
                                         "List the burn record, newest first: one row for every "
                                         "image a burn meant to burn, with its outcome");
  history
      ->add_option("--device", options.device,
                   "Only this instrument: its UID or the UID's first letters")
      ->check(CLI::Validator(
          [](std::string& selector) {
            // A CLI11 validator accepts on an empty return string; an empty selector is refused
            // here because, as a prefix, it would match every UID.
            return selector.empty() ? std::string("an empty selector names no instrument")
                                    : std::string();
          },
          "SEL"));
  history->add_option("--since", options.since,
                      "Only burns started at or after this ISO 8601 date or date-time, in UTC "
                      "unless it names an offset (2025-03-01, 2025-03-01T09:30)");
  history->add_option("--outcome", options.outcome, "Only burns that ended so")
      ->check(CLI::IsMember({"burnt", "failed", "unconfirmed", "interrupted", "skipped"}));
  history->add_flag("--csv", options.csv,
                    "Every field as comma-separated values with a header line");
}

bool KeepsBurnRecord() {
#if VELTRA_BURN_RECORD
  return true;
#else
  return false;
#endif
}

int ResolveHistoryOptions(const CLI::App& app, HistoryOptions& options, Output& output) {
  // The no-throw lookup yields nullptr when the option was never registered; a count above zero
  // means it was given on the command line.
  const CLI::Option* record = app.get_option_no_throw("--history");
  const bool given = record != nullptr && record->count() > 0;
  if (given && !KeepsBurnRecord()) {
    output.Error(std::string("--history: ") + kNoRecord + "; leave the option out", EXIT_USAGE);
    return EXIT_USAGE;
  }
  // The variable is a site's setting for every run; the Windows build has no use for it.
  if (!given && KeepsBurnRecord()) {
    // Taken only when --history is absent, so the command line overrides the site's variable.
    if (const char* variable = std::getenv("VELTRA_HISTORY")) options.url = variable;
  }
  return EXIT_OK;
}

int RunHistory(const HistoryOptions& options, bool json, const Environment& environment) {
  Output output(environment.out, environment.err, json, false);
  if (!KeepsBurnRecord()) {
    output.Error(std::string("history: ") + kNoRecord + ", so there is nothing to list",
                 EXIT_USAGE);
    return EXIT_USAGE;
  }
#if VELTRA_BURN_RECORD
  // The checks run in a fixed order: --no-history, then --json with --csv, then --since, and only
  // then is the store opened, so a usage error never touches the record.
  if (options.off) {
    output.Error("history: --no-history leaves nothing to list; leave the option out", EXIT_USAGE);
    return EXIT_USAGE;
  }
  if (json && options.csv) {
    output.Error("history: --json and --csv exclude each other; give one of them", EXIT_USAGE);
    return EXIT_USAGE;
  }
  history::Filter filter;
  filter.uidPrefix = options.device;
  // An empty --since sets no lower bound; otherwise CanonicalTime writes the bound into the
  // filter, and text it cannot read is a usage error.
  if (!options.since.empty() && !history::CanonicalTime(options.since, filter.since)) {
    output.Error("history: --since " + options.since +
                     " is no ISO 8601 date or date-time (2025-03-01, 2025-03-01T09:30)",
                 EXIT_USAGE);
    return EXIT_USAGE;
  }
  if (!options.outcome.empty()) filter.outcome = history::ParseOutcome(options.outcome);

  std::string message;
  const std::unique_ptr<history::Store> store =
      history::Store::Open({.url = options.url, .access = history::Access::Read}, message);
  if (!store) {
    output.Error(message, EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }
  if (!message.empty()) std::fprintf(environment.err, "veltra: %s\n", message.c_str());
  std::vector<history::Row> rows;
  if (!store->List(filter, rows, message)) {
    output.Error(message, EXIT_FILE_ERROR);
    return EXIT_FILE_ERROR;
  }

  // JSON mode prints one burn event per row and then a summary with the count and the store's
  // name; it never prints the table or the no-match sentence.
  if (json) {
    for (const history::Row& row : rows) output.Event(RowEvent(row));
    output.Event({{"event", "summary"}, {"count", rows.size()}, {"store", store->Name()}});
    return EXIT_OK;
  }
  if (options.csv) {
    std::string header;
    // A default Row is used only for its field names; its values are ignored.
    for (const auto& [name, value] : Fields(history::Row{})) {
      header += (header.empty() ? "" : ",") + std::string(name);
    }
    output.Say(header);
    for (const history::Row& row : rows) {
      std::string line;
      for (const auto& [name, value] : Fields(row)) {
        line += (line.empty() ? "" : ",") + CsvField(value);
      }
      output.Say(line);
    }
    return EXIT_OK;
  }
  // The no-match sentence appears only in table mode; with no rows, CSV prints just the header and
  // JSON a summary whose count is 0.
  if (rows.empty()) {
    output.Say("No burn in the record " + store->Name() + " matches.");
    return EXIT_OK;
  }
  output.Say(
      "Started (UTC)        UID                    HW     Slot     Before  Image   After   "
      "Outcome      Exit Station");
  for (const history::Row& row : rows) output.Say(TableLine(row));
#else
  (void)options;
#endif
  return EXIT_OK;
}

}  // namespace cli
