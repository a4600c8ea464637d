#include <gtest/gtest.h>

#include "base/bytes.h"

TEST(AppendHexBytes, AppendsTheHexTextBehindWhatIsThere) {
  std::string out = "raw=";
  appendHexBytes(out, Bytes{0x01, 0x0A, 0xFF});
  EXPECT_EQ(out, "raw=01 0A FF");
  appendHexBytes(out, {});
  EXPECT_EQ(out, "raw=01 0A FF");
  appendHexBytes(out, Bytes{0xAB});
  EXPECT_EQ(out, "raw=01 0A FFAB") << "no blank after the last byte";
}

TEST(AppendHexBytes, EveryByteValueAtEveryPlace) {
  Bytes all(256);
  for (size_t b = 0; b < all.size(); ++b) all[b] = uint8_t(b);
  for (size_t count : {1, 2, 3, 255, 256}) {  // odd and even counts end differently
    const ByteView data = ByteView(all).last(count);
    std::string want;
    for (uint8_t b : data) want += std::string(want.empty() ? "" : " ") + "0123456789ABCDEF"[b >> 4] + "0123456789ABCDEF"[b & 15];
    std::string out = "x";
    appendHexBytes(out, data);
    EXPECT_EQ(out, "x" + want) << count;
  }
}

// The string must grow, but by less than twice its capacity: libstdc++ 12 then hands the
// writer the larger capacity it allocated as the size.
TEST(AppendHexBytes, GrowsTheStringByExactlyTheHexText) {
  std::string out(20, 'x');
  ASSERT_EQ(out.capacity(), 20u);
  appendHexBytes(out, Bytes{0x01, 0x0A, 0xFF});
  EXPECT_EQ(out, std::string(20, 'x') + "01 0A FF");
}
