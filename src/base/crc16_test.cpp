/*
 * Checks the checksum against a known value, empty input and a split computation.
 */
#include "base/crc16.h"

#include <gtest/gtest.h>

TEST(Crc16Modbus, CheckValueAndContinuation) {
  EXPECT_EQ(crc16Modbus(asBytes("123456789")), 0x4B37);
  EXPECT_EQ(crc16Modbus(asBytes("")), 0xFFFF);
  EXPECT_EQ(crc16Modbus(asBytes("6789"), crc16Modbus(asBytes("12345"))), 0x4B37);
}
