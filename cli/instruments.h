#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_link.h"

namespace cli {

// One present interface as `veltra list` shows it.
struct Instrument {
  std::size_t index = 0;  // enumeration order; what --device takes besides a UID
  std::string path;
  device::OpenResult open = device::OpenResult::Refused;
  bool identified = false;  // the UID was read
  std::string driver;
  device::DeviceIdentity identity;
  std::string uidText;
};

// Makes another driver of the kind the run uses, for a thread of its own: several instruments are
// then talked to side by side, each over its own driver and link.
using DriverMaker = std::function<std::unique_ptr<platform::Driver>()>;

// Runs `work` for every index below `count`, on up to `jobs` threads (0: one per index); one
// after another when there is one thread.
void SideBySide(std::size_t count, std::size_t jobs,
                const std::function<void(std::size_t index)>& work);

// Opens, identifies and closes every present interface. One that refuses the open or cannot be
// identified is listed as such, and the listing goes on. With `newDriver`, the instruments are
// identified side by side, up to `jobs` at once (0: all).
[[nodiscard]] std::vector<Instrument> ListInstruments(device::DeviceLink& link,
                                                      const DriverMaker& newDriver = {},
                                                      std::size_t jobs = 0);

// Opens a listed instrument again for its burn, and takes what the listing read as its identity
// once the same UID answers at its path; false when it does not (or another one answers there).
[[nodiscard]] bool ReopenListed(device::DeviceLink& link, const Instrument& instrument);

// Picks the instruments a selector names: an index as `list` prints it, or a UID text or its
// unique prefix (letters in any case). Empty and a message when it names none or several.
[[nodiscard]] std::vector<const Instrument*> Select(const std::vector<Instrument>& instruments,
                                                    const std::string& selector,
                                                    std::string& message);

// "opened", "refused", "unidentified" or "old driver".
[[nodiscard]] const char* StatusText(const Instrument& instrument);

}  // namespace cli
