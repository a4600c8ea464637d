#include <gtest/gtest.h>

#include "base/bytes.h"

TEST(AppendHexBytes, AppendsTheHexTextBehindWhatIsThere) {
  std::string out = "raw=";
  appendHexBytes(out, Bytes{0x01, 0x0A, 0xFF});
  EXPECT_EQ(out, "raw=01 0A FF");
  appendHexBytes(out, {});
  EXPECT_EQ(out, "raw=01 0A FF");
}

// The string must grow, but by less than twice its capacity: libstdc++ 12 then hands the
// writer the larger capacity it allocated as the size.
TEST(AppendHexBytes, GrowsTheStringByExactlyTheHexText) {
  std::string out(20, 'x');
  ASSERT_EQ(out.capacity(), 20u);
  appendHexBytes(out, Bytes{0x01, 0x0A, 0xFF});
  EXPECT_EQ(out, std::string(20, 'x') + "01 0A FF");
}
