// veltra burn: the window's upload on one instrument or, with --all, on every one, each with its
// row in the burn record.
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/burn_record.h"
#include "cli/burn_sink.h"
#include "cli/commands.h"
#include "cli/package_signing.h"
#include "device/identity.h"
#include "device/version.h"
#include "firmware/package_reader.h"
#include "firmware/upload.h"

namespace cli {

namespace {

using nlohmann::json;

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
                     ") could not be opened again, or another instrument answers in its place: "
                     "check that it is still attached and that no other program uses it, then "
                     "run the burn again",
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
      output.Error(std::string("interrupted before the ") + SlotKey(index) +
                       " image; nothing more was sent. Run the burn again to burn what is left",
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
    CommandLineSink sink(link, output, index, RestartAttempts(options.restartWaitS),
                         environment.exchangeEnds);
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
                     " image, which finished its exchange; nothing more was sent. Run the burn "
                     "again to burn what is left",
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
  message = RefusalMessage(path, result, rows.texts, "is refused and nothing was sent");
  return EXIT_PACKAGE_UNREADABLE;
}

}  // namespace

int Runner::Burn(const BurnOptions& options) {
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
      output_.Error(NoInstrumentText(), EXIT_NO_INSTRUMENT);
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
                       ": nothing was sent to it; run the burn again to burn it",
                   EXIT_INTERRUPTED);
    } else if (!target->identified) {
      outcome = {EXIT_NO_INSTRUMENT, StatusText(*target)};
      output.Error("not burnt: " + UnusableText(*target), EXIT_NO_INSTRUMENT);
    } else if (!firmware::StillVerifies(package, accepted)) {
      // Checked again on the bytes in memory right before they are sent.
      outcome = {EXIT_UNTRUSTED, "refused: the package no longer verifies"};
      output.Error(path + " no longer verifies with the trusted key that accepted it: " +
                       "nothing was sent to instrument " + std::to_string(target->index) +
                       ". Check that no other program writes the package, then run the burn again",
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

}  // namespace cli
