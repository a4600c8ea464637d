// Configuration file frames for tests: "CC C0 <length> <CRC> <number> <total> <content>".
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/crc16.h"

// One frame with a correct CRC.
inline Bytes configFrame(uint16_t number, uint16_t total, const Bytes& content) {
  Bytes f(10);
  f[0] = 0xCC;
  f[1] = 0xC0;
  putLe16(&f[2], uint16_t(10 + content.size()));
  putLe16(&f[6], number);
  putLe16(&f[8], total);
  f.insert(f.end(), content.begin(), content.end());
  putLe16(&f[4], crc16Modbus(f));
  return f;
}
