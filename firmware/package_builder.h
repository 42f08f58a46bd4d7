#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "device/bytes.h"
#include "firmware/package_reader.h"

namespace firmware {

// Writes package files byte by byte: the header, records, and anything else a test or a tool
// wants to put in them. Records may claim a size other than the data that follows.
class PackageBuilder {
 public:
  PackageBuilder& Header(std::string_view magic, std::uint32_t value) {
    Raw(magic);
    return Le32(value);
  }
  PackageBuilder& RecordHeader(std::string_view tag, std::uint16_t version, std::uint32_t size) {
    Raw(tag);
    std::uint8_t le[2];
    device::StoreLe16(le, version);
    Raw(le);
    return Le32(size);
  }
  PackageBuilder& Image(std::string_view tag, std::uint16_t version,
                        std::span<const std::uint8_t> data) {
    RecordHeader(tag, version, static_cast<std::uint32_t>(data.size()));
    return Raw(data);
  }
  // An image of `size` bytes counting up from 0.
  PackageBuilder& Image(std::string_view tag, std::uint16_t version, std::uint32_t size) {
    RecordHeader(tag, version, size);
    for (std::uint32_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return *this;
  }
  // Byte by byte: GCC 12 at -O3 takes vector::insert of a few bytes for an overflow
  // (-Wstringop-overflow), a false warning that would stop a Release build.
  PackageBuilder& Raw(std::string_view text) {
    for (const char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  PackageBuilder& Raw(std::span<const std::uint8_t> data) {
    bytes.reserve(bytes.size() + data.size());
    for (const std::uint8_t byte : data) bytes.push_back(byte);
    return *this;
  }
  PackageBuilder& Le32(std::uint32_t value) {
    std::uint8_t le[4];
    device::StoreLe32(le, value);
    return Raw(le);
  }

  std::vector<std::uint8_t> bytes;
};

}  // namespace firmware
