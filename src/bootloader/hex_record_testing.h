// Builds Intel HEX lines for tests of the firmware readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

// One record line, checksum and line end included.
inline std::string hexRecord(uint8_t type, uint16_t address, const Bytes& data = {}) {
  Bytes bytes = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  bytes.push_back(uint8_t(-sum));
  return ":" + hexCompact(bytes) + "\n";
}

// The same with the data given as text bytes.
inline std::string hexTextRecord(uint8_t type, uint16_t address, std::string_view data) {
  const ByteView bytes = asBytes(data);
  return hexRecord(type, address, Bytes(bytes.begin(), bytes.end()));
}
