#pragma once

#include <cstddef>
#include <cstdint>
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

// Opens, identifies and closes every present interface in turn. One that refuses the open or
// cannot be identified is listed as such, and the listing goes on.
[[nodiscard]] std::vector<Instrument> ListInstruments(device::DeviceLink& link);

// Opens `instrument` again and reads its identity into the link.
[[nodiscard]] bool OpenInstrument(device::DeviceLink& link, const Instrument& instrument);

// Picks the instruments a selector names: an index as `list` prints it, or a UID text or its
// unique prefix (letters in any case). Empty and a message when it names none or several.
[[nodiscard]] std::vector<const Instrument*> Select(const std::vector<Instrument>& instruments,
                                                    const std::string& selector,
                                                    std::string& message);

// "opened", "refused", "unidentified" or "old driver".
[[nodiscard]] const char* StatusText(const Instrument& instrument);

}  // namespace cli
