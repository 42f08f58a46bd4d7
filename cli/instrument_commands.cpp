// veltra list and veltra info: the attached instruments as the window's scan reads them.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "device/identity.h"
#include "device/version.h"
#include "firmware/image_package.h"
#include "startup/instrument_source.h"

namespace cli {

using nlohmann::json;

// Any index other than SLOT_GENERAL_APP maps to "inputs", not only the inputs slot.
const char* SlotKey(int index) {
  return index == firmware::SLOT_GENERAL_APP ? "general" : "inputs";
}

json IdentityJson(const Instrument& instrument) {
  // Every instrument gets its index, path and status; the driver appears only when one is known,
  // and the identity keys only once the UID was read, so an unidentified instrument has no "uid"
  // key.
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

std::string UnusableText(const Instrument& instrument) {
  const std::string named =
      "instrument " + std::to_string(instrument.index) + " (" + instrument.path + ")";
  // The message follows the open result; Opened falls through to the same text as Unidentified,
  // because an opened instrument comes here only when its UID could not be read.
  switch (instrument.open) {
    case device::OpenResult::Refused:
      return named +
             " is in use by another program, or went away: close the program that holds it (the "
             "updater's window, another veltra) or wait until its burn has ended, then run "
             "veltra again";
    case device::OpenResult::OldDriver:
      return named + " has a driver older than 4.0" +
             (instrument.driver.empty() ? "" : " (" + instrument.driver + ")") +
             ": install the instrument's current driver, then run veltra again";
    case device::OpenResult::Opened:
    case device::OpenResult::Unidentified:
      break;
  }
  return named +
         " opened but could not be identified (it did not tell its UID): switch it off and on "
         "again or plug it in again, then run 'veltra list'";
}

std::string NoInstrumentText() {
  return "no instrument found: " + startup::NoInstrumentAdvice();
}

namespace {

std::string ListLine(const Instrument& instrument) {
  char line[256];
  // An unidentified row shows its status and then the driver description, or the path when there
  // is none; an identified row fills the columns of the header that List prints.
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

}  // namespace

int Runner::List() {
  const std::vector<Instrument> instruments = ListInstruments(link_);
  // In JSON mode the header and the table lines are skipped, and Output::Event writes only in that
  // mode, so each format gets just its own lines.
  if (!output_.json()) {
    output_.Say("Index UID                    HW       General  Inputs   Driver");
  }
  for (const Instrument& instrument : instruments) {
    output_.Event(IdentityJson(instrument));
    if (!output_.json()) output_.Say(ListLine(instrument));
  }
  // The summary goes out before the error, so an empty listing still reports a count of 0 ahead of
  // failing with EXIT_NO_INSTRUMENT.
  output_.Event({{"event", "summary"}, {"count", instruments.size()}});
  if (instruments.empty()) {
    output_.Error(NoInstrumentText(), EXIT_NO_INSTRUMENT);
    return EXIT_NO_INSTRUMENT;
  }
  return EXIT_OK;
}

int Runner::Info(const std::string& selector) {
  const Instrument* chosen = nullptr;
  const std::vector<Instrument> instruments = ListInstruments(link_);
  // Choose has already reported any failure, so its code is passed on unchanged.
  if (const int code = Choose(instruments, selector, chosen, "info"); code != EXIT_OK) {
    return code;
  }
  // Needed when an index selector names an instrument whose UID was never read: Select matches
  // indexes without looking at identification.
  if (!chosen->identified) {
    output_.Error(UnusableText(*chosen), EXIT_NO_INSTRUMENT);
    return EXIT_NO_INSTRUMENT;
  }
  // What the listing read is the instrument's identity: it is not asked twice.
  const Instrument& instrument = *chosen;
  output_.Event(IdentityJson(instrument));
  // In JSON mode the identity event is the whole answer.
  if (output_.json()) return EXIT_OK;
  const device::DeviceIdentity& id = instrument.identity;
  char hw[16];
  std::snprintf(hw, sizeof hw, "0x%X", id.hwVersion);
  std::string uidHex;
  // Each raw UID byte becomes two upper-case hex digits, shown beside the UID text for comparison.
  for (std::uint8_t b : id.uid) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", b);
    uidHex += pair;
  }
  output_.Say("Index:                  " + std::to_string(instrument.index));
  output_.Say("Path:                   " + instrument.path);
  output_.Say("Driver:                 " + instrument.driver);
  output_.Say("Driver minor:           " + std::to_string(id.driverMinor));
  // A hardware version of 0 is shown as "not reported" rather than as 0x0.
  output_.Say("Hardware version:       " + std::string(id.hwVersion != 0 ? hw : "not reported"));
  output_.Say("General app. version:   " + device::FormatVersion(id.generalAppVersion));
  output_.Say("Inputs ctrl. version:   " + device::FormatVersion(id.inputsCtrlVersion));
  output_.Say("UID:                    " + instrument.uidText + " (" + uidHex + ")");
  return EXIT_OK;
}

// The instrument a selector names; without one, the only instrument attached. Several
// attached and none named is a usage error: the run never guesses which one is meant, even
// when all but one are held by another program. Returns the exit code.
int Runner::Choose(const std::vector<Instrument>& instruments, const std::string& selector,
                   const Instrument*& chosen, const char* command) {
  if (selector.empty()) {
    // Several instruments and no selector: the usage error lists every index with its UID, or its
    // status when unidentified, and mentions --all only for the burn command.
    if (instruments.size() > 1) {
      std::string message =
          std::to_string(instruments.size()) + " instruments are attached; name one with --device";
      if (std::string_view(command) == "burn") message += ", or burn them all with --all";
      message += ":";
      for (const Instrument& instrument : instruments) {
        message += "\n  " + std::to_string(instrument.index) + "  " +
                   (instrument.identified ? instrument.uidText : StatusText(instrument));
      }
      output_.Error(message, EXIT_USAGE);
      return EXIT_USAGE;
    }
    // Zero instruments, or a single one that could not be identified, ends with
    // EXIT_NO_INSTRUMENT; the message depends on which of the two it is.
    if (instruments.empty() || !instruments.front().identified) {
      output_.Error(instruments.empty() ? NoInstrumentText() : UnusableText(instruments.front()),
                    EXIT_NO_INSTRUMENT);
      return EXIT_NO_INSTRUMENT;
    }
    chosen = &instruments.front();
    return EXIT_OK;
  }
  std::string message;
  // When Select returns an empty list it has already written the reason into `message`; otherwise
  // the first pointer it returns is used.
  const std::vector<const Instrument*> selected = Select(instruments, selector, message);
  if (selected.empty()) {
    output_.Error(message, EXIT_NO_INSTRUMENT);
    return EXIT_NO_INSTRUMENT;
  }
  chosen = selected.front();
  return EXIT_OK;
}

}  // namespace cli
