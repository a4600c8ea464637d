/*
 * Pins the byte layout of the model block and the text forms of the model fields and the MAC
 * address. Blocks are built with hostModelBytes and read back with parseHostModel, so the two are
 * also checked against each other.
 */
#include "serialhost/host_identity.h"

#include <gtest/gtest.h>

namespace {

const char kBadModel[] = "型号必须为 1～63 个可打印 ASCII 字符，首尾不能有空格";

}  // namespace

TEST(HostModelBytes, FlagsAndFields) {
  struct Case {
    std::string module, board;
    uint8_t flags;
  } cases[] = {
      {"RCU-M200", "BRD-7", 0x03},
      {"RCU-M200", "", 0x01},
      {"", "BRD-7", 0x02},
  };
  for (const Case& c : cases) {
    auto block = hostModelBytes(c.module, c.board);
    ASSERT_TRUE(block.has_value()) << c.module << "/" << c.board;
    ASSERT_EQ(block->size(), 129u);
    EXPECT_EQ((*block)[0], c.flags);
    EXPECT_EQ(parseHostModel(ByteView(*block).subspan(1, 64)), c.module);
    EXPECT_EQ(parseHostModel(ByteView(*block).subspan(65, 64)), c.board);
    // Nothing written where no text goes: zero padding after the text, and an empty slot all zero.
    EXPECT_EQ((*block)[1 + c.module.size()], 0);
    // The board field starts at 65, after the flag byte and the 64-byte module field. With an
    // empty text the index is the first byte of the slot itself.
    EXPECT_EQ((*block)[65 + c.board.size()], 0);
  }
}

TEST(HostModelBytes, RefusesBadTexts) {
  // An empty error marks an accepted text. Lengths 63 and 64 stand on either side of the limit.
  struct Case {
    std::string module, board, error;
  } cases[] = {
      {std::string(63, 'A'), "", ""},
      {std::string(64, 'A'), "", kBadModel},
      {" RCU", "", kBadModel},
      {"RCU ", "", kBadModel},
      {"", "主板", kBadModel},
      {"RCU\t1", "", kBadModel},
      {"RCU", "B\x7F", kBadModel},
      {"", "", "请选择需要写入的型号"},
  };
  for (const Case& c : cases) {
    auto block = hostModelBytes(c.module, c.board);
    if (c.error.empty()) {
      EXPECT_TRUE(block.has_value()) << c.module;
    } else {
      ASSERT_FALSE(block.has_value()) << c.module << "/" << c.board;
      EXPECT_EQ(block.error().message(), c.error);
    }
  }
}

TEST(ParseHostModel, CutsAtZeroOrFFAndTrims) {
  // The fill stands for what follows the text in the field. The "AB" case passes its length 5
  // explicitly, since the string would otherwise end at its embedded zero; the 64-character case
  // leaves no room for an end mark, so the whole field is text.
  auto field = [](std::string text, uint8_t fill) {
    Bytes b(64, fill);
    std::copy(text.begin(), text.end(), b.begin());
    return b;
  };
  struct Case {
    Bytes field;
    std::string want;
  } cases[] = {
      {field("RCU-M200", 0x00), "RCU-M200"},
      {field("RCU-M200", 0xFF), "RCU-M200"},
      {field("", 0xFF), ""},
      {field("  BRD 7 \r\n", 0x00), "BRD 7"},
      {field(std::string("AB\0CD", 5), 0xFF), "AB"},
      {field(std::string(64, 'Z'), 0x00), std::string(64, 'Z')},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHostModel(c.field), c.want);
}

TEST(HostMacText, RegisterBytesLowestFirst) {
  EXPECT_EQ(hostMacText(0x78563412), "34:D0:12:34:56:78");
  EXPECT_EQ(hostMacText(0x000000AB), "34:D0:AB:00:00:00");
}
