#include <CLI/CLI.hpp>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/burn_record.h"
#include "cli/cli.h"
#include "cli/history_command.h"
#include "cli/instruments.h"
#include "cli/output.h"
#include "cli/package_signing.h"
#include "cli/package_tool.h"
#include "cli/trace_view.h"
#include "cli/watched_driver.h"
#include "device/device_link.h"
#include "device/identity.h"
#include "device/version.h"
#include "firmware/package_inspect.h"
#include "firmware/package_reader.h"
#include "firmware/upload.h"
#include "startup/command_line.h"
#include "startup/instrument_source.h"

namespace cli {

namespace {

using nlohmann::json;

const char* SlotKey(int index) {
  return index == firmware::SLOT_GENERAL_APP ? "general" : "inputs";
}

json IdentityJson(const Instrument& instrument) {
  json event = {{"event", "instrument"},
                {"index", instrument.index},
                {"path", instrument.path},
                {"status", StatusText(instrument)}};
  if (!instrument.driver.empty()) event["driver"] = instrument.driver;
  if (instrument.identified) {
    const device::DeviceIdentity& id = instrument.identity;
    event["hardware"] = id.hwVersion;
    event["general"] = device::FormatVersion(id.generalAppVersion);
    event["inputs"] = device::FormatVersion(id.inputsCtrlVersion);
    event["driverMinor"] = id.driverMinor;
    event["uid"] = instrument.uidText;
  }
  return event;
}

// The identity of the instrument the link holds open, as an Instrument entry.
Instrument Current(const device::DeviceLink& link, const Instrument& listed) {
  Instrument now = listed;
  now.open = device::OpenResult::Opened;
  now.identified = true;
  now.driver = link.driverDescription;
  now.identity = link.identity;
  now.uidText = device::UidText(link.identity.uid);
  return now;
}

std::string ListLine(const Instrument& instrument) {
  char line[256];
  if (!instrument.identified) {
    std::snprintf(line, sizeof line, "%-5zu %-13s %s", instrument.index, StatusText(instrument),
                  instrument.driver.empty() ? instrument.path.c_str() : instrument.driver.c_str());
    return line;
  }
  const device::DeviceIdentity& id = instrument.identity;
  std::snprintf(line, sizeof line, "%-5zu %-22s 0x%-6X %-8s %-8s %s", instrument.index,
                instrument.uidText.c_str(), id.hwVersion,
                device::FormatVersion(id.generalAppVersion).c_str(),
                device::FormatVersion(id.inputsCtrlVersion).c_str(), instrument.driver.c_str());
  return line;
}

// The window's upload on one instrument, told through the command line's output.
class CommandLineSink final : public firmware::UploadSink {
 public:
  CommandLineSink(device::DeviceLink& link, Output& output, int slot, std::int32_t restartAttempts)
      : link_(link), output_(output), slot_(slot), restartAttempts_(restartAttempts) {}

  // What the procedure logged, for the burn record.
  std::string log;

  void Log(std::string_view text) override {
    output_.Log(text);
    log.append(text);
  }
  void Pump() override {}
  device::Search FindAgain(const device::Uid& uid, std::int32_t attempts,
                           device::Uid& other) override {
    output_.Progress("waiting for the instrument to restart");
    return device::FindByUid(link_, uid, restartAttempts_ > 0 ? restartAttempts_ : attempts, &other,
                             {}, awaitedVersion);
  }
  // A bench may meet an instrument that an interrupted run left burning: it is waited for.
  std::uint32_t BusyWaitMs() const override { return kBusyWaitMs; }
  void Waiting(std::string_view reason) override {
    output_.EndLine();
    output_.Say(std::string(reason) + " (at most " + std::to_string(kBusyWaitMs / 1000) + " s)");
  }
  void PieceSent(std::size_t sent, std::size_t total) override {
    // A progress event every twentieth of the image keeps the stream short for large images.
    const std::size_t step = total / 20 + 1;
    if (sent == total || sent / step != lastReported_ / step) {
      output_.Event({{"event", "progress"},
                     {"slot", SlotKey(slot_)},
                     {"stage", "sending"},
                     {"done", sent},
                     {"total", total}});
    }
    lastReported_ = sent;
    if (sent == 0 || !Due(sent == total)) return;
    char line[96];
    std::snprintf(line, sizeof line, "[%3zu%%, %zu of %zu bytes, %s]", sent * 100 / total, sent,
                  total, Elapsed().c_str());
    output_.Progress(line);
  }
  void BurnPolled(int poll, int limit) override {
    if (poll % 10 == 1) {
      output_.Event({{"event", "progress"},
                     {"slot", SlotKey(slot_)},
                     {"stage", "burning"},
                     {"done", poll},
                     {"total", limit}});
    }
    if (poll == 1) stageStartMs_ = link_.clock().NowMs();
    if (Due(false)) output_.Progress("[burning, " + Elapsed() + "]");
  }

 private:
  static constexpr std::uint32_t kBusyWaitMs = 10000;
  // A progress line is drawn again at most this often: people read it, and a terminal that
  // redraws every piece of a large image slows the burn down.
  static constexpr std::uint64_t kRedrawEveryMs = 100;

  // Whether the progress line is due again; `last` draws the final state anyway.
  bool Due(bool last) {
    const std::uint64_t now = link_.clock().NowMs();
    if (!last && drawnAtMs_ != 0 && now - drawnAtMs_ < kRedrawEveryMs) return false;
    drawnAtMs_ = now;
    return true;
  }
  std::string Elapsed() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  static_cast<double>(link_.clock().NowMs() - stageStartMs_) / 1000.0);
    return text;
  }

  device::DeviceLink& link_;
  Output& output_;
  int slot_;
  std::int32_t restartAttempts_;
  std::size_t lastReported_ = 0;
  std::uint64_t stageStartMs_ = link_.clock().NowMs();
  std::uint64_t drawnAtMs_ = 0;
};

const char* VerdictText(firmware::Verdict verdict) {
  switch (verdict) {
    case firmware::Verdict::Burnt:
      return "burnt";
    case firmware::Verdict::Failed:
      return "failed";
    case firmware::Verdict::Unconfirmed:
      return "unconfirmed";
  }
  return "failed";
}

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

// The scans 100 ms apart that cover the restart wait, or 0 for the window's own count.
std::int32_t RestartAttempts(double seconds) {
  return seconds > 0 ? static_cast<std::int32_t>(std::ceil(seconds * 10.0)) : 0;
}

// Also once standard output could not be written: nobody reads what the run says any more, and
// the run ends as an interrupt ends it rather than with a burn nobody can follow.
bool Interrupted(const Environment& environment) {
  return (environment.interrupted != nullptr && environment.interrupted()) ||
         std::ferror(environment.out) != 0;
}

struct Outcome {
  int exit = EXIT_OK;
  std::string result;  // for the summary
};

// Returns the exit code of the instrument's burn and says where it stopped.
Outcome BurnOneImage(device::DeviceLink& link, const Instrument& listed,
                     const firmware::ImagePackage& package, const BurnOptions& options,
                     Output& output, const Environment& environment, std::vector<ImageRow>& rows);

// One instrument's burn, with a row in the burn record for every image it meant to burn.
Outcome BurnOne(device::DeviceLink& link, const Instrument& listed,
                const firmware::ImagePackage& package, const BurnOptions& options, Output& output,
                const Environment& environment, BurnRecord* record) {
  std::vector<ImageRow> rows;
  const Outcome outcome = BurnOneImage(link, listed, package, options, output, environment, rows);
  if (record != nullptr) record->Write(rows, outcome.exit, output);
  return outcome;
}

Outcome BurnOneImage(device::DeviceLink& link, const Instrument& listed,
                     const firmware::ImagePackage& package, const BurnOptions& options,
                     Output& output, const Environment& environment, std::vector<ImageRow>& rows) {
  // What the listing read stands; only the UID is read again, so that the burn goes to the
  // instrument that was listed at that place.
  if (!ReopenListed(link, listed)) {
    output.Error("instrument " + std::to_string(listed.index) + " (" + listed.uidText +
                     ") could not be opened again, or another instrument answers in its place",
                 EXIT_NO_INSTRUMENT);
    return {EXIT_NO_INSTRUMENT, "not opened"};
  }
  const Instrument instrument = Current(link, listed);
  output.Event(IdentityJson(instrument));
  output.Say("Instrument " + std::to_string(instrument.index) + ": " + instrument.uidText +
             ", general app. " + device::FormatVersion(link.identity.generalAppVersion) +
             ", inputs controller " + device::FormatVersion(link.identity.inputsCtrlVersion));

  // A row for an image of this burn, as the instrument is before it.
  const auto rowFor = [&](int index, const char* outcome, std::string log) {
    const firmware::ImageSlot& slot = package.slots[index];
    const std::uint16_t before = firmware::DeviceVersionOf(index, link.identity);
    return ImageRow{.started = BurnRecord::Now(),
                    .ended = BurnRecord::Now(),
                    .uid = instrument.uidText,
                    .hwVersion = link.identity.hwVersion,
                    .slot = index,
                    .versionBefore = before,
                    .imageVersion = slot.version,
                    .versionAfter = before,
                    .image = slot.data.get(),
                    .imageSize = slot.size,
                    .outcome = outcome,
                    .log = std::move(log)};
  };
  const auto meant = [&](int index) {
    return package.slots[index].IsLoaded() &&
           (options.only.empty() || options.only == SlotKey(index));
  };

  if (!firmware::PackageSuitsDevice(package, link.identity)) {
    for (int index = 0; index < firmware::SLOT_COUNT; ++index) {
      if (meant(index)) {
        rows.push_back(rowFor(index, "skipped", "Incompatible device and image versions!\r\n"));
      }
    }
    link.Close();
    output.Log("Incompatible device and image versions!\r\n");
    output.EndLine();
    return {EXIT_INCOMPATIBLE, "incompatible"};
  }

  int attempts = 0;
  int lastSlot = -1;
  bool failed = false;
  bool unconfirmed = false;
  for (int index = 0; index < firmware::SLOT_COUNT; ++index) {
    const firmware::ImageSlot& slot = package.slots[index];
    if (!slot.IsLoaded()) continue;
    if (!options.only.empty() && options.only != SlotKey(index)) continue;
    const std::uint16_t deviceVersion = firmware::DeviceVersionOf(index, link.identity);
    // As the window ticks them: images newer than what the instrument runs, unless the user
    // names the slot or allows older images.
    if (!firmware::WorthBurning(slot.version, deviceVersion) && options.only.empty() &&
        !options.allowOlder) {
      rows.push_back(rowFor(index, "skipped", ""));
      continue;
    }
    if (Interrupted(environment)) {
      rows.push_back(rowFor(index, "interrupted", ""));
      link.Close();
      output.EndLine();
      output.Error(
          std::string("interrupted before the ") + SlotKey(index) + " image; nothing more was sent",
          EXIT_INTERRUPTED);
      return {EXIT_INTERRUPTED, "interrupted"};
    }
    if (!firmware::PassesVersionGate(
            slot.version, deviceVersion,
            options.allowOlder ? firmware::OlderImages::Allow : firmware::OlderImages::Refuse)) {
      output.Log("Unable to upload image with version value less then existing one!\r\n");
      rows.push_back(
          rowFor(index, "skipped",
                 "Unable to upload image with version value less then existing one!\r\n"));
      continue;
    }
    ++attempts;
    lastSlot = index;
    output.Event({{"event", "step"},
                  {"slot", SlotKey(index)},
                  {"version", device::FormatVersionNumber(slot.version)},
                  {"size", slot.size},
                  {"uid", instrument.uidText}});
    ImageRow row = rowFor(index, "failed", "");
    CommandLineSink sink(link, output, index, RestartAttempts(options.restartWaitS));
    const firmware::BurnResult burn = firmware::UploadSlot(index, link, slot, sink);
    row.ended = BurnRecord::Now();
    row.versionAfter = burn.verdict == firmware::Verdict::Burnt
                           ? firmware::DeviceVersionOf(index, link.identity)
                           : device::VERSION_NOT_READ;
    if (burn.verdict == firmware::Verdict::Failed && link.IsOpen()) {
      row.versionAfter = firmware::DeviceVersionOf(index, link.identity);
    }
    row.outcome = VerdictText(burn.verdict);
    row.log = sink.log;
    rows.push_back(std::move(row));
    output.EndLine();
    output.Event({{"event", "result"},
                  {"slot", SlotKey(index)},
                  {"burnt", burn.verdict == firmware::Verdict::Burnt},
                  {"outcome", VerdictText(burn.verdict)},
                  {"uid", instrument.uidText}});
    failed = failed || burn.verdict == firmware::Verdict::Failed;
    unconfirmed = unconfirmed || burn.verdict == firmware::Verdict::Unconfirmed;
    if (burn.stop) break;
  }
  link.Close();
  if (attempts == 0) {
    output.Log("There is nothing to update!\r\n");
    output.EndLine();
    return {EXIT_NOTHING_TO_UPDATE, "nothing to update"};
  }
  // A Ctrl+C during the last image is seen only now that its procedure has finished: the
  // instrument's result stands as it is, and the run still ends as interrupted.
  if (Interrupted(environment)) {
    output.Error(std::string("interrupted during the ") + SlotKey(lastSlot) +
                     " image, which finished its exchange; nothing more was sent",
                 EXIT_INTERRUPTED);
    return {EXIT_INTERRUPTED, failed ? "failed" : unconfirmed ? "unconfirmed" : "burnt"};
  }
  if (failed) return {EXIT_BURN_FAILED, "failed"};
  if (unconfirmed) return {EXIT_UNCONFIRMED, "unconfirmed"};
  return {EXIT_OK, "burnt"};
}

const char* SlotWords(int index) {
  return index == firmware::SLOT_GENERAL_APP ? "general application" : "inputs controller";
}

// Remembers why records got a row but no image, in words for people.
class DroppedRecords final : public firmware::RowSink {
 public:
  int AddRow(int row, int, const firmware::ImageSlot&) override { return row; }
  void RecordDropped(int slotIndex, firmware::RecordFault fault, std::uint32_t size,
                     std::uint64_t present) override {
    std::string text = std::string("the ") + SlotWords(slotIndex) + " image record ";
    switch (fault) {
      case firmware::RecordFault::CutShort:
        text += "is cut short: it claims " + std::to_string(size) + " bytes and the file holds " +
                std::to_string(present) + " of them";
        break;
      case firmware::RecordFault::TooLarge:
        text += "claims " + std::to_string(size) + " bytes, more than the " +
                std::to_string(firmware::MaxImageSize(slotIndex)) +
                " its start command can announce";
        break;
      case firmware::RecordFault::NoMemory:
        text += "of " + std::to_string(size) + " bytes could not be held in memory";
        break;
    }
    texts += (texts.empty() ? "" : "; ") + text;
  }
  std::string texts;
};

// Reads the package as the window does; an exit code and a message when it cannot be burnt.
// Unlike the window, which lists such a record's row and goes on with the other images, a
// record that was cut short or is too large to send refuses the whole package: the file is not
// what its builder meant to ship, and burning part of it would leave the instrument between two
// releases. With trusted keys, a package that none of them signed is refused too.
int LoadPackage(const std::string& path, const std::vector<firmware::TrustedKey>& keys,
                firmware::ImagePackage& package, firmware::AcceptedSignature& accepted,
                std::string& message) {
  const std::unique_ptr<firmware::ByteSource> file = OpenPackage(path, message);
  if (!file) return EXIT_PACKAGE_UNREADABLE;
  DroppedRecords rows;
  firmware::PackageSeal seal;
  const char* result = firmware::ReadPackage(*file, package, rows, &seal);
  if (result == nullptr && rows.texts.empty()) {
    if (keys.empty()) return EXIT_OK;
    const int code = CheckPackageTrust(path, package, seal, keys, accepted, message);
    if (code != EXIT_OK) message += "; nothing was sent";
    return code;
  }
  message = result != nullptr ? std::string(result) + ": " + path : path;
  if (!rows.texts.empty()) {
    message += ": " + rows.texts + "; the package is refused and nothing was sent";
  }
  return EXIT_PACKAGE_UNREADABLE;
}

class Runner {
 public:
  Runner(Environment& environment, bool json)
      : environment_(environment),
        output_(environment.out, environment.err, json, environment.terminal),
        link_(*environment.driver, *environment.clock) {}

  int List() {
    const std::vector<Instrument> instruments = ListInstruments(link_);
    if (!output_.json()) {
      output_.Say("Index UID                    HW       General  Inputs   Driver");
    }
    for (const Instrument& instrument : instruments) {
      output_.Event(IdentityJson(instrument));
      if (!output_.json()) output_.Say(ListLine(instrument));
    }
    output_.Event({{"event", "summary"}, {"count", instruments.size()}});
    if (instruments.empty()) {
      output_.Error("no instrument found", EXIT_NO_INSTRUMENT);
      return EXIT_NO_INSTRUMENT;
    }
    return EXIT_OK;
  }

  int Info(const std::string& selector) {
    const Instrument* chosen = nullptr;
    const std::vector<Instrument> instruments = ListInstruments(link_);
    if (const int code = Choose(instruments, selector, chosen, "info"); code != EXIT_OK) {
      return code;
    }
    if (!chosen->identified) {
      output_.Error("instrument " + std::to_string(chosen->index) + " " + StatusText(*chosen),
                    EXIT_NO_INSTRUMENT);
      return EXIT_NO_INSTRUMENT;
    }
    // What the listing read is the instrument's identity: it is not asked twice.
    const Instrument& instrument = *chosen;
    output_.Event(IdentityJson(instrument));
    if (output_.json()) return EXIT_OK;
    const device::DeviceIdentity& id = instrument.identity;
    char hw[16];
    std::snprintf(hw, sizeof hw, "0x%X", id.hwVersion);
    std::string uidHex;
    for (std::uint8_t b : id.uid) {
      char pair[4];
      std::snprintf(pair, sizeof pair, "%02X", b);
      uidHex += pair;
    }
    output_.Say("Index:                  " + std::to_string(instrument.index));
    output_.Say("Path:                   " + instrument.path);
    output_.Say("Driver:                 " + instrument.driver);
    output_.Say("Driver minor:           " + std::to_string(id.driverMinor));
    output_.Say("Hardware version:       " + std::string(id.hwVersion != 0 ? hw : "not reported"));
    output_.Say("General app. version:   " + device::FormatVersion(id.generalAppVersion));
    output_.Say("Inputs ctrl. version:   " + device::FormatVersion(id.inputsCtrlVersion));
    output_.Say("UID:                    " + instrument.uidText + " (" + uidHex + ")");
    return EXIT_OK;
  }

  int Burn(const BurnOptions& options) {
    if (options.quiet) output_.SetQuiet();
    if (!environment_.terminalEscapes) output_.SetPlainTerminal();
    const std::string path = options.package.empty()
                                 ? firmware::DefaultPackagePath(environment_.programPath)
                                 : options.package;
    firmware::ImagePackage package;
    firmware::AcceptedSignature accepted;
    std::string message;
    std::vector<firmware::TrustedKey> keys;
    if (!TrustedKeys(environment_.programPath, options.trustFiles, keys, message)) {
      output_.Error(message, EXIT_FILE_ERROR);
      return EXIT_FILE_ERROR;
    }
    if (const int code = LoadPackage(path, keys, package, accepted, message); code != EXIT_OK) {
      output_.Error(message, code);
      return code;
    }
    output_.Event({{"event", "package"}, {"path", path}});

    // A production line must not burn without its record: one that cannot be written refuses
    // the burn before anything is sent.
    std::unique_ptr<BurnRecord> record;
    if (!options.historyOff) {
      std::string note;
      record = BurnRecord::Open(options.historyUrl, path, message, note);
      if (!record && !message.empty()) {
        output_.Error(
            "the burn record cannot be written: " + message + " (--no-history burns without it)",
            EXIT_FILE_ERROR);
        return EXIT_FILE_ERROR;
      }
      if (!note.empty()) output_.Say(note);
    }

    const bool sideBySide = options.all && options.jobs != 1 && environment_.newDriver;
    const std::vector<Instrument> instruments =
        sideBySide ? ListInstruments(link_, environment_.newDriver, options.jobs)
                   : ListInstruments(link_);
    std::vector<const Instrument*> targets;
    if (options.all) {
      for (const Instrument& instrument : instruments) targets.push_back(&instrument);
      if (targets.empty()) {
        output_.Error("no instrument found", EXIT_NO_INSTRUMENT);
        return EXIT_NO_INSTRUMENT;
      }
    } else {
      const Instrument* chosen = nullptr;
      if (const int code = Choose(instruments, options.device, chosen, "burn"); code != EXIT_OK) {
        return code;
      }
      targets.push_back(chosen);
    }

    // Each instrument's burn, on this thread or, side by side, on one of its own with a driver,
    // a link and a tagged output of its own: no state is shared between the procedures but the
    // output's lock.
    std::vector<Outcome> outcomes(targets.size());
    std::mutex outputLock;
    const auto burnTarget = [&](std::size_t i, device::DeviceLink& link, Output& output) {
      const Instrument* target = targets[i];
      Outcome& outcome = outcomes[i];
      if (Interrupted(environment_)) {
        outcome = {EXIT_INTERRUPTED, "not started (interrupted)"};
        output.Error("interrupted before instrument " + std::to_string(target->index) +
                         ": nothing was sent to it",
                     EXIT_INTERRUPTED);
      } else if (!target->identified) {
        outcome = {EXIT_NO_INSTRUMENT, StatusText(*target)};
        output.Error("instrument " + std::to_string(target->index) + " " + StatusText(*target) +
                         ": not burnt",
                     EXIT_NO_INSTRUMENT);
      } else if (!firmware::StillVerifies(package, accepted)) {
        // Checked again on the bytes in memory right before they are sent.
        outcome = {EXIT_UNTRUSTED, "refused: the package no longer verifies"};
        output.Error(path + " no longer verifies with the trusted key that accepted it: " +
                         "nothing was sent to instrument " + std::to_string(target->index),
                     EXIT_UNTRUSTED);
      } else {
        outcome = BurnOne(link, *target, package, options, output, environment_, record.get());
      }
    };
    if (sideBySide && targets.size() > 1) {
      SideBySide(targets.size(), options.jobs, [&](std::size_t i) {
        const std::unique_ptr<platform::Driver> driver = environment_.newDriver();
        device::DeviceLink link(*driver, *environment_.clock);
        Output output(environment_.out, environment_.err, output_.json(), false);
        output.Tag(targets[i]->index, targets[i]->uidText, outputLock);
        if (options.quiet) output.SetQuiet();
        burnTarget(i, link, output);
      });
    } else {
      for (std::size_t i = 0; i < targets.size(); ++i) burnTarget(i, link_, output_);
    }

    int exit = EXIT_OK;
    json summary = json::array();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const Instrument* target = targets[i];
      const Outcome& outcome = outcomes[i];
      summary.push_back({{"index", target->index},
                         {"uid", target->uidText},
                         {"result", outcome.result},
                         {"exit", outcome.exit}});
      char line[160];
      std::snprintf(line, sizeof line, "%-5zu %-22s %s", target->index, target->uidText.c_str(),
                    outcome.result.c_str());
      lines.emplace_back(line);
      if (exit == EXIT_OK || outcome.exit == EXIT_INTERRUPTED) exit = outcome.exit;
    }
    // With several instruments, any failure fails the run; one that had nothing to update
    // does not, and burns that could not be confirmed make it unconfirmed.
    if (options.all && exit != EXIT_INTERRUPTED) {
      exit = EXIT_OK;
      for (const json& entry : summary) {
        const int code = entry["exit"].get<int>();
        if (code == EXIT_UNCONFIRMED && exit == EXIT_OK) exit = EXIT_UNCONFIRMED;
        if (code != EXIT_OK && code != EXIT_NOTHING_TO_UPDATE && code != EXIT_UNCONFIRMED) {
          exit = EXIT_BURN_FAILED;
        }
      }
    }
    // The summary table: after several instruments, and as the one result a quiet run shows.
    if ((options.all || options.quiet) && !output_.json()) {
      if (!options.quiet) output_.Say("");
      output_.Result("Index UID                    Result");
      for (const std::string& line : lines) output_.Result(line);
    }
    output_.Event({{"event", "summary"}, {"instruments", summary}, {"exit", exit}});
    return exit;
  }

  int Inspect(const std::string& path, const std::vector<std::string>& trustFiles) {
    std::vector<firmware::TrustedKey> keys;
    std::string message;
    if (!TrustedKeys(environment_.programPath, trustFiles, keys, message)) {
      output_.Error(message, EXIT_FILE_ERROR);
      return EXIT_FILE_ERROR;
    }
    // Opened and read as the window opens and reads a package, without its data in memory.
    firmware::OpenProblem problem = firmware::OpenProblem::None;
    std::unique_ptr<firmware::ByteSource> file = firmware::OpenPackageFile(path.c_str(), &problem);
    if (!file) {
      const bool kind =
          problem != firmware::OpenProblem::Missing && problem != firmware::OpenProblem::Unreadable;
      output_.Error(kind ? path + " is " + OpenProblemText(problem)
                         : "cannot read " + path + ": " + OpenProblemText(problem),
                    EXIT_PACKAGE_UNREADABLE);
      return EXIT_PACKAGE_UNREADABLE;
    }
    const firmware::PackageReport report = firmware::InspectPackage(*file);
    // Closed before the signatures are checked on a second read: on Windows nobody else may
    // open the file while it is open.
    file.reset();
    json event = {{"event", "package"},
                  {"path", path},
                  {"size", report.size},
                  {"magic", report.magic},
                  {"readable", report.readable}};
    if (report.requiredHwVersion != 0) event["hardware"] = report.requiredHwVersion;
    if (report.driverMinorLow != 0 || report.driverMinorEnd != 0) {
      event["driverRange"] = {report.driverMinorLow, report.driverMinorEnd};
    }
    if (!report.verdict.empty()) event["verdict"] = report.verdict;
    json records = json::array();
    for (const firmware::RecordReport& r : report.records) {
      json record = {{"offset", r.offset},
                     {"tag", r.tag},
                     {"version", device::FormatVersionNumber(r.version)},
                     {"size", r.size},
                     {"loaded", r.loaded}};
      if (r.slot >= 0) record["slot"] = SlotKey(r.slot);
      if (!r.note.empty()) record["note"] = r.note;
      records.push_back(record);
    }
    event["records"] = records;
    event["trailingBytes"] = report.trailingBytes;
    std::vector<std::string> signatureLines;
    const int trust =
        ReportSignatures(path, report.signatures, keys, event, signatureLines, message);
    output_.Event(event);
    if (!output_.json()) SayReport(path, report.size, report, signatureLines);
    if (!report.readable) return EXIT_PACKAGE_UNREADABLE;
    if (trust != EXIT_OK) output_.Error(message, trust);
    return trust;
  }

  int Build(const BuildRequest& request) {
    std::string message;
    const int code = BuildPackage(request, message);
    if (code != EXIT_OK) {
      output_.Error(message, code);
      return code;
    }
    output_.Event({{"event", "result"}, {"path", request.output}, {"written", true}});
    output_.Say(message);
    return EXIT_OK;
  }

  Output& output() { return output_; }

 private:
  // The instrument a selector names; without one, the only instrument attached. Several
  // attached and none named is a usage error: the run never guesses which one is meant, even
  // when all but one are held by another program. Returns the exit code.
  int Choose(const std::vector<Instrument>& instruments, const std::string& selector,
             const Instrument*& chosen, const char* command) {
    if (selector.empty()) {
      if (instruments.size() > 1) {
        std::string message = std::to_string(instruments.size()) +
                              " instruments are attached; name one with --device";
        if (std::string_view(command) == "burn") message += ", or burn them all with --all";
        message += ":";
        for (const Instrument& instrument : instruments) {
          message += "\n  " + std::to_string(instrument.index) + "  " +
                     (instrument.identified ? instrument.uidText : StatusText(instrument));
        }
        output_.Error(message, EXIT_USAGE);
        return EXIT_USAGE;
      }
      if (instruments.empty() || !instruments.front().identified) {
        output_.Error(instruments.empty()
                          ? "no instrument found"
                          : std::string("instrument 0 ") + StatusText(instruments.front()),
                      EXIT_NO_INSTRUMENT);
        return EXIT_NO_INSTRUMENT;
      }
      chosen = &instruments.front();
      return EXIT_OK;
    }
    std::string message;
    const std::vector<const Instrument*> selected = Select(instruments, selector, message);
    if (selected.empty()) {
      output_.Error(message, EXIT_NO_INSTRUMENT);
      return EXIT_NO_INSTRUMENT;
    }
    chosen = selected.front();
    return EXIT_OK;
  }

  void SayReport(const std::string& path, std::uint64_t size, const firmware::PackageReport& r,
                 const std::vector<std::string>& signatureLines) {
    output_.Say("Package:  " + path + " (" + std::to_string(size) + " bytes)");
    output_.Say("Magic:    " + r.magic);
    if (r.requiredHwVersion != 0) {
      output_.Say("Suits:    hardware version " + std::to_string(r.requiredHwVersion));
    } else if (r.driverMinorLow != 0 || r.driverMinorEnd != 0) {
      output_.Say("Suits:    driver minor " + std::to_string(r.driverMinorLow) + " up to " +
                  std::to_string(r.driverMinorEnd) + " (not included)");
    }
    for (const firmware::RecordReport& record : r.records) {
      char line[200];
      std::snprintf(line, sizeof line, "Record at %-8" PRIu64 " %-8s %-9s version %-7s %u bytes",
                    record.offset, record.tag.c_str(), record.slot < 0 ? "?" : SlotKey(record.slot),
                    device::FormatVersionNumber(record.version).c_str(), record.size);
      output_.Say(std::string(line) + (record.note.empty() ? "" : "  [" + record.note + "]"));
    }
    for (const std::string& line : signatureLines) output_.Say(line);
    if (r.trailingBytes != 0) {
      output_.Say(std::to_string(r.trailingBytes) + " bytes at the end are not read");
    }
    output_.Say(r.readable ? "The updater reads this package."
                           : "The updater refuses this package: " + r.verdict);
  }

  Environment& environment_;
  Output output_;
  device::DeviceLink link_;
};

int ShowTrace(const std::string& path, bool bytes, std::FILE* out, std::FILE* err) {
  std::string message;
  const auto write = [out](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
  };
  if (!WriteDecodedTraceFile(path, write, message, {.showBytes = bytes})) {
    std::fprintf(err, "veltra: %s\n", message.c_str());
    return EXIT_FILE_ERROR;
  }
  return EXIT_OK;
}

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

}  // namespace

int Run(int argc, const char* const* argv, Environment& environment) {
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
      "trusted key (one in the folder keys beside veltra, or given with --trust).");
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
  if (!reading.run) {
    std::fputs(reading.text.c_str(), reading.mistake ? environment.err : environment.out);
    return reading.exit;
  }
  if (const int refused = ResolveHistoryOptions(app, history, environment); refused != EXIT_OK) {
    return refused;
  }
  if (app.got_subcommand("history")) return RunHistory(history, json, environment);
  burn.historyUrl = history.url;
  burn.historyOff = history.off;
  if (app.got_subcommand("trace")) {
    return ShowTrace(tracePath, traceBytes, environment.out, environment.err);
  }
  if ((app.got_subcommand("list") || app.got_subcommand("info") || app.got_subcommand("burn")) &&
      environment.driver == nullptr) {
    std::fputs("veltra: no driver for instruments on this system\n", environment.err);
    return EXIT_NO_INSTRUMENT;
  }
  try {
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
      if (source->training()) std::fputs("Training mode: simulated instrument\n", err);
      chosen.driver = &source->driver();
      // The training instrument is one; and one trace tells one conversation, so a recorded
      // run burns one instrument at a time.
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
  } catch (const std::exception& e) {
    std::fprintf(environment.err, "veltra: %s\n", e.what());
    return EXIT_USAGE;
  }
}

}  // namespace cli
