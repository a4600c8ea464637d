// CRC-16/MODBUS: initial value 0xFFFF, reflected polynomial 0xA001, no final XOR. The checksum
// of RCU packets, of firmware verify blocks and of RCU configuration frames.
#pragma once

#include <cstdint>

#include "base/bytes.h"

// The CRC of `data`. Pass a previous result as `crc` to continue over a following piece.
uint16_t crc16Modbus(ByteView data, uint16_t crc = 0xFFFF);
