/*
 * Finds the attached instruments, identifies them and picks the ones a selector names.
 * ListInstruments reads the interface paths and runs Identify on each, either one after another on
 * the caller's link or through SideBySide, where each worker has its own driver from the
 * DriverMaker and its own DeviceLink on the shared clock. Identify always closes its link, so the
 * listing leaves every instrument closed. Select then resolves a --device selector against the
 * listing, ReopenListed reopens a chosen instrument for its burn and checks that the same UID
 * answers there before reusing the listed identity, and StatusText names the open result for
 * display.
 */
#include "cli/instruments.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <thread>

#include "device/identity.h"

namespace cli {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool AllDigits(const std::string& text) {
  // Up to six digits are read as an index; a longer run of digits, for instance an all-digit UID,
  // is matched as UID text, and the limit also keeps the value small for from_chars.
  return !text.empty() && text.size() <= 6 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

void SideBySide(std::size_t count, std::size_t jobs,
                const std::function<void(std::size_t index)>& work) {
  // A jobs value of 0 means one thread per index, and the thread count never exceeds count; with 0
  // or 1 threads the work runs inline on the caller's thread.
  const std::size_t threads = std::min(count, jobs == 0 ? count : jobs);
  if (threads <= 1) {
    for (std::size_t index = 0; index < count; ++index) work(index);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // The atomic post-increment hands each index to exactly one worker; with count 5 and jobs 2,
      // the two threads take 0 and 1, and whichever finishes first takes 2.
      for (std::size_t index = next++; index < count; index = next++) work(index);
    });
  }
  // Every worker is joined before returning, because the threads hold references to `next`,
  // `count` and `work`.
  for (std::thread& worker : workers) worker.join();
}

Instrument Identify(device::DeviceLink& link, std::size_t index, const std::string& path) {
  Instrument instrument{.index = index, .path = path};
  // The open result overwrites the Refused default that Instrument starts with.
  instrument.open = link.Open(path);
  if (instrument.open == device::OpenResult::Opened) {
    instrument.driver = link.driverDescription;
    // The driver minor comes from what the link recorded at open, before ReadIdentity fills in the
    // rest.
    instrument.identity.driverMinor = link.identity.driverMinor;
    instrument.identified = device::ReadIdentity(link, instrument.identity);
    if (instrument.identified) instrument.uidText = device::UidText(instrument.identity.uid);
  } else if (instrument.open == device::OpenResult::OldDriver) {
    // The identify text names the driver that is too old. An instrument that did not answer
    // the identify request has no text; the link still holds the one before it.
    instrument.driver = link.driverDescription;
  }
  // Reached on every path, including a refused open, so no instrument stays held after listing.
  link.Close();
  return instrument;
}

std::vector<Instrument> ListInstruments(device::DeviceLink& link, const DriverMaker& newDriver,
                                        std::size_t jobs) {
  const std::vector<std::string> paths = link.InterfacePaths();
  std::vector<Instrument> instruments(paths.size());
  // Runs sequentially when there is no driver maker, fewer than two paths, or jobs is 1.
  if (!newDriver || paths.size() < 2 || jobs == 1) {
    for (std::size_t index = 0; index < paths.size(); ++index) {
      instruments[index] = Identify(link, index, paths[index]);
    }
    return instruments;
  }
  // Each instrument over a driver of its own: the identity reads wait on the instruments, not
  // on one another.
  SideBySide(paths.size(), jobs, [&](std::size_t index) {
    // The vector was sized up front, so each worker writes only its own element; its driver and
    // link end with the lambda, and only the clock is shared.
    const std::unique_ptr<platform::Driver> driver = newDriver();
    device::DeviceLink own(*driver, link.clock());
    instruments[index] = Identify(own, index, paths[index]);
  });
  return instruments;
}

bool ReopenListed(device::DeviceLink& link, const Instrument& instrument) {
  // A failed open returns without Close; a wrong or unreadable UID closes the link again, so false
  // always leaves it closed.
  if (link.Open(instrument.path) != device::OpenResult::Opened) return false;
  device::Uid uid{};
  if (!device::ReadUid(link, uid) || uid != instrument.identity.uid) {
    link.Close();
    return false;
  }
  // The driver minor from this open is kept, and everything else is taken from the listing, so the
  // identity is not read a second time.
  const std::int32_t driverMinor = link.identity.driverMinor;
  link.identity = instrument.identity;
  link.identity.driverMinor = driverMinor;
  return true;
}

std::vector<const Instrument*> Select(const std::vector<Instrument>& instruments,
                                      const std::string& selector, std::string& message) {
  std::vector<const Instrument*> chosen;
  if (AllDigits(selector)) {
    std::size_t index = 0;
    // Cannot fail on one to six digits, so the result needs no check.
    std::from_chars(selector.data(), selector.data() + selector.size(), index);
    for (const Instrument& instrument : instruments) {
      if (instrument.index == index) chosen.push_back(&instrument);
    }
    if (chosen.empty()) {
      message = "no instrument has index " + selector + " (" + std::to_string(instruments.size()) +
                " present): run 'veltra list' to see them";
    }
    return chosen;
  }
  const std::string wanted = Lower(selector);
  for (const Instrument& instrument : instruments) {
    if (!instrument.identified) continue;
    const std::string uid = Lower(instrument.uidText);
    // A whole UID wins over prefixes that it is itself a prefix of.
    if (uid == wanted) return {&instrument};
    if (uid.compare(0, wanted.size(), wanted) == 0) chosen.push_back(&instrument);
  }
  if (chosen.empty()) {
    message = "no instrument has a UID that starts with \"" + selector +
              "\": run 'veltra list' to see their UIDs";
  } else if (chosen.size() > 1) {
    message = "\"" + selector + "\" matches " + std::to_string(chosen.size()) + " instruments:";
    for (const Instrument* instrument : chosen) message += " " + instrument->uidText;
    message += "; give more of the UID, or the index";
    // An ambiguous prefix is cleared to empty, so callers treat it like no match and show the
    // message that lists the candidates.
    chosen.clear();
  }
  return chosen;
}

const char* StatusText(const Instrument& instrument) {
  switch (instrument.open) {
    case device::OpenResult::Opened:
      return instrument.identified ? "opened" : "unidentified";
    case device::OpenResult::Refused:
      return "refused";
    case device::OpenResult::Unidentified:
      return "unidentified";
    case device::OpenResult::OldDriver:
      return "old driver";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

}  // namespace cli
