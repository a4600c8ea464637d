// A simulated host's memory: the area information, wrapping log blocks, linear SRAM blocks,
// failing blocks and the control lines that set them up.
#include "sim/host_memory.h"

#include <gtest/gtest.h>

namespace {

// Builds the 7-byte block request: op, then address and length in little-endian order.
Bytes blockRequest(uint8_t op, uint32_t address, uint16_t length) {
  Bytes q{op, 0, 0, 0, 0, 0, 0};
  putLe32(&q[1], address);
  putLe16(&q[5], length);
  return q;
}

// Uses a 1 KiB ring so that a small block can cross its end.
TEST(SimHostMemory, LogBlocksWrapInsideTheRingAndSramIsLinear) {
  SimHostMemory m;
  m.setLogArea({.first = 0x1000, .last = 0x13FF, .writePointer = 0x1100});
  auto info = m.answer(Bytes{0x01});
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->size(), 15u);
  EXPECT_EQ((*info)[1], 0);
  EXPECT_EQ(le32(&(*info)[3]), 0x1100u);
  EXPECT_EQ(le32(&(*info)[7]), 0x1000u);
  EXPECT_EQ(le32(&(*info)[11]), 0x13FFu);

  // 16 bytes from 4 before the end: 4 from the end, then 12 from the first address.
  auto wrapped = m.answer(blockRequest(0x02, 0x13FC, 16));
  ASSERT_TRUE(wrapped.has_value());
  ASSERT_EQ(wrapped->size(), 8u + 16u);
  EXPECT_EQ(le16(&(*wrapped)[6]), 16);
  // Neither window crosses the ring's end, so the expected bytes do not depend on the wrapping in
  // logBytes() itself.
  Bytes want = m.logBytes(0x13FC, 4);
  const Bytes head = m.logBytes(0x1000, 12);
  want.insert(want.end(), head.begin(), head.end());
  EXPECT_EQ(Bytes(wrapped->begin() + 8, wrapped->end()), want);

  m.setSramArea({.base = 0x20000000, .size = 0x100});
  // 0xF0 + 16 is exactly the range's size of 0x100, so this block just fits; the one starting at
  // 0xF1 below ends one byte too far.
  auto sram = m.answer(blockRequest(0x03, 0x200000F0, 16));
  ASSERT_TRUE(sram.has_value());
  EXPECT_EQ(Bytes(sram->begin() + 8, sram->end()), SimHostMemory::sramBytes(0x200000F0, 16));
  EXPECT_EQ((*m.answer(blockRequest(0x03, 0x200000F1, 16)))[1], 0x01) << "beyond the SRAM range";
  EXPECT_EQ((*m.answer(blockRequest(0x02, 0x0FFF, 16)))[1], 0x01) << "outside the ring";
}

// Each fault is used up before the next is set at the same address, since failBlock() would
// otherwise replace it.
TEST(SimHostMemory, FailingBlocksFailTheirCountThenRecover) {
  SimHostMemory m;
  const uint32_t a = m.logArea().first;
  m.failBlock(a, SimBlockFault::Timeout, 2);
  EXPECT_FALSE(m.answer(blockRequest(0x02, a, 8)).has_value());
  EXPECT_FALSE(m.answer(blockRequest(0x02, a, 8)).has_value());
  // 8 head bytes plus 8 data bytes; the short reply below has one fewer.
  EXPECT_EQ(m.answer(blockRequest(0x02, a, 8))->size(), 16u);
  m.failBlock(a, SimBlockFault::Short);
  EXPECT_EQ(m.answer(blockRequest(0x02, a, 8))->size(), 15u);
  m.failBlock(a, SimBlockFault::Status);
  EXPECT_EQ((*m.answer(blockRequest(0x02, a, 8)))[1], SimHostMemory::kFailedStatus);
  // Two timeouts, one good block, one short and one with a failed status: unanswered requests
  // count as well.
  EXPECT_EQ(m.blockRequests().size(), 5u);
}

// The lines run in order on one memory, so later checks see what earlier lines left behind.
TEST(SimHostMemory, ControlLines) {
  SimHostMemory m;
  struct Case {
    std::vector<std::string_view> args;
    std::string want;
  } cases[] = {
      {{"log", "first=0x1000", "last=0x1FFF", "wp=0x1100", "status=2"}, "ok"},
      {{"log", "first"}, "error expected KEY=VALUE: first"},
      {{"log", "size=5"}, "error unknown key: size=5"},
      {{"sram", "base=0x30000000", "size=64"}, "ok"},
      {{"readfault", "0x1000", "timeout", "3"}, "ok"},
      {{"readfault", "0x1000", "slow"}, "error usage: readfault ADDRESS status|timeout|short [TIMES], or readfault clear"},
      {{"readfault", "clear"}, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(executeMemoryCommand(m, c.args), c.want) << c.args[0] << " " << c.args.size();
  // A command outside this group gives no answer at all, not an error line.
  EXPECT_EQ(executeMemoryCommand(m, {"fault", "silent=1"}), std::nullopt);
  // These values come from the first "log" line, which shows that the two rejected ones after it
  // changed nothing.
  EXPECT_EQ(m.logArea().writePointer, 0x1100u);
  EXPECT_EQ(m.logArea().status, 2);
  EXPECT_EQ(m.sramArea().base, 0x30000000u);
  EXPECT_EQ(m.sramArea().size, 64u);
}

}  // namespace
