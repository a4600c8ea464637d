#include <gtest/gtest.h>

#include "base/bytes.h"

TEST(AppendHexBytes, AppendsTheHexTextBehindWhatIsThere) {
  std::string out = "raw=";
  appendHexBytes(out, Bytes{0x01, 0x0A, 0xFF});
  EXPECT_EQ(out, "raw=01 0A FF");
  appendHexBytes(out, {});
  EXPECT_EQ(out, "raw=01 0A FF");
}
