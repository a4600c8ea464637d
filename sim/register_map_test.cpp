// The simulated host's register map and outputs, and their control-channel commands.
#include "sim/register_map.h"

#include <gtest/gtest.h>

#include "sim/host_outputs.h"
#include "sim/rcu_host_control.h"

namespace {

Bytes readRequest(std::vector<uint32_t> offsets) {
  Bytes r{uint8_t(offsets.size())};
  for (uint32_t o : offsets) {
    r.resize(r.size() + 4);
    putLe32(&r[r.size() - 4], o);
  }
  return r;
}

Bytes writeRequest(std::vector<std::pair<uint32_t, uint32_t>> pairs) {
  Bytes r{uint8_t(pairs.size())};
  for (auto [o, v] : pairs) {
    r.resize(r.size() + 8);
    putLe32(&r[r.size() - 8], o);
    putLe32(&r[r.size() - 4], v);
  }
  return r;
}

// The (offset, value) pairs of a read reply, and its count byte.
struct ReadReply {
  uint8_t count;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};
// Takes the pairs from the reply's length, not its count byte, so that a wrong count stays
// visible.
ReadReply parse(const Bytes& reply) {
  ReadReply r{reply.at(0), {}};
  for (size_t at = 1; at + 8 <= reply.size(); at += 8) r.pairs.emplace_back(le32(&reply[at]), le32(&reply[at + 4]));
  EXPECT_EQ((reply.size() - 1) % 8, 0u);
  return r;
}

uint8_t writeStatus(SimRegisterMap& map, std::vector<std::pair<uint32_t, uint32_t>> pairs, SimRegisterFaults f = {}) {
  auto outcome = map.answerWrite(writeRequest(std::move(pairs)), f);
  EXPECT_TRUE(outcome.has_value());
  // 0xEE is neither status, so a malformed request fails either comparison.
  return outcome ? outcome->status : 0xEE;
}

TEST(SimRegisterMapTest, ReadsAndWritesWordsWithTheSpecialOffsets) {
  SimRegisterMap map;
  map.setBytes(0x24C, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  // The second word lies at 0x101–0x104 as DD CC BB AA; read from 0x100, the bytes 00 DD CC BB
  // give 0xBBCCDD00.
  EXPECT_EQ(writeStatus(map, {{0x120, 0x11223344}, {0x101, 0xAABBCCDD}}), SimRegisterMap::kWritten);
  EXPECT_EQ(map.word(0x120), 0x11223344u);
  EXPECT_EQ(map.word(0x100), 0xBBCCDD00u) << "an unaligned word outside the MQTT area is written byte by byte";

  // The UUID can be read though not written: its bytes 1 to 4 come back as 0x04030201.
  auto reply = map.answerRead(readRequest({0x120, 0x24C, 0x250, 0x248}), {});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->size(), 1u + 8 * 4);
  const ReadReply r = parse(*reply);
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.pairs, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {0x120, 0x11223344}, {0x24C, 0x04030201}, {0x250, 0x08070605}, {0x248, 0}}));

  // The network entry takes a restart request and still reads 0.
  auto restart = map.answerWrite(writeRequest({{0x248, 1}}), {});
  ASSERT_TRUE(restart.has_value());
  EXPECT_EQ(restart->status, SimRegisterMap::kWritten);
  EXPECT_TRUE(restart->restartRequested);
  EXPECT_EQ(map.restarts(), 1);
  EXPECT_EQ(map.word(0x248), 0u);

  // Refused, and a write with one refused pair changes nothing at all.
  for (uint32_t offset : {0x24Cu, 0x250u, 0x245u, 0x24Au, 0x1C6u, 0x21Au, 0x1000u}) {
    // 0x24C and 0x250 lie in the UUID, 0x245 and 0x24A touch the entry, 0x1C6 runs into the MQTT
    // area unaligned, 0x21A lies unaligned inside it and 0x1000 is past the map. The good pair
    // comes first, so a write that stored as it went would leave 5 at 0x130.
    EXPECT_EQ(writeStatus(map, {{0x130, 5}, {offset, 9}}), SimRegisterMap::kRefused) << offset;
  }
  EXPECT_EQ(map.word(0x130), 0u);
  EXPECT_EQ(map.word(0x24C), 0x04030201u);
  // The last word before the entry ends exactly at 0x248, and 0x1C8 is the first MQTT word.
  EXPECT_EQ(writeStatus(map, {{0x244, 9}, {0x1C8, 1883}}), SimRegisterMap::kWritten);

  // A read of two words needs 1 + 2 * 4 = 9 bytes and a write of one pair 1 + 8 = 9; both requests
  // have 5.
  EXPECT_FALSE(map.answerRead(Bytes{2, 0, 0, 0, 0}, {}).has_value()) << "count and offsets disagree";
  EXPECT_FALSE(map.answerWrite(Bytes{1, 0x20, 0, 0, 0}, {}).has_value());
  EXPECT_FALSE(map.answerRead(Bytes{}, {}).has_value());
}

TEST(SimRegisterMapTest, FaultsBendTheReplies) {
  SimRegisterMap map;
  // setWord does not mark a word as written, which the corruptReadBack check at the end relies on.
  map.setWord(0x44, 1203);
  map.setWord(0x48, 2);

  EXPECT_EQ(writeStatus(map, {{0x44, 7}}, {.refuseWrites = true}), SimRegisterMap::kRefused);
  EXPECT_EQ(map.word(0x44), 1203u);

  const ReadReply reordered = parse(*map.answerRead(readRequest({0x44, 0x48}), {.reorderReply = true}));
  EXPECT_EQ(reordered.pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0x48, 2}, {0x44, 1203}}));

  // One pair still takes 1 + 8 bytes; the fault raises just the count byte, from 1 to 2.
  const Bytes counted = *map.answerRead(readRequest({0x44}), {.wrongCount = true});
  EXPECT_EQ(counted.size(), 9u);
  EXPECT_EQ(counted[0], 2);

  // Only words written earlier read back altered.
  EXPECT_EQ(writeStatus(map, {{0x48, 0x1234}}), SimRegisterMap::kWritten);
  // 0x48 was written by a request, so its low byte 0x34 is inverted to 0xCB; 0x44 was only seeded,
  // as its write was refused.
  const ReadReply corrupt = parse(*map.answerRead(readRequest({0x44, 0x48}), {.corruptReadBack = true}));
  EXPECT_EQ(corrupt.pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0x44, 1203}, {0x48, 0x12CB}}));
  EXPECT_EQ(map.word(0x48), 0x1234u);
}

TEST(SimOutputsTest, CarriesOutControlPackets) {
  SimOutputs out;
  using O = SimOutputs::Outcome;
  // Two bits per relay from the low end, 01 for on: 0x05 switches relays 1 and 2, the next byte
  // relay 5. The 10 at the top of 0x80 switches off relay 24, which is off already.
  EXPECT_EQ(out.apply(Bytes{0x02, 0xF1, 0x00, 0x21, 0x05, 0x01, 0x00, 0x00, 0x00, 0x80}, false), O::Switched);
  // The same coding for the do line: 0x20 has 10 (off) for the third, and 0x01 in the second byte
  // switches on the fifth.
  EXPECT_EQ(out.apply(Bytes{0x02, 0xF1, 0x00, 0x23, 0x20, 0x01}, false), O::Switched);
  // Channel 7 goes to 0x50, shown as 80 in the state text.
  EXPECT_EQ(out.apply(Bytes{0x02, 0x18, 0x00, 0x21, 0x07, 0x50, 0x01}, false), O::Switched);
  EXPECT_EQ(out.apply(Bytes{0x02, 0x15, 0x01, 0x22, 0x07, 0x03, 0x05}, false), O::MusicAccepted);
  EXPECT_EQ(out.stateText(),
            "relays 110010000000000000000000\n"
            "do 00001\n"
            "dimming 0 0 0 0 0 0 80 0 0 0 0 0\n"
            "music folder=3 track=5 state=single");

  // Off (10) switches off, 00 leaves a circuit as it is.
  EXPECT_EQ(out.apply(Bytes{0x02, 0xF1, 0x00, 0x21, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}, false), O::Switched);
  // 0x08 holds 00 for relay 1 and 10 for relay 2; relay 5 has 00 in the second byte.
  EXPECT_TRUE(out.relay(1));
  EXPECT_FALSE(out.relay(2));
  EXPECT_TRUE(out.relay(5));

  // With the flag set music is refused, and the state from the accepted packet stays.
  EXPECT_EQ(out.apply(Bytes{0x02, 0x15, 0x01, 0x22, 0x00, 0x01, 0x02}, true), O::MusicRefused);
  EXPECT_EQ(out.music().state, "single");
  // In turn: one past the 12 dimming channels, a brightness of 101, a music packet with 0x05 as
  // its fifth byte, a relay packet cut short and a wrong first byte.
  for (const Bytes& bad : {Bytes{0x02, 0x18, 0x00, 0x21, 13, 50, 0x01}, Bytes{0x02, 0x18, 0x00, 0x21, 1, 101, 0x01},
                           Bytes{0x02, 0x15, 0x01, 0x22, 0x05, 0x01, 0x01}, Bytes{0x02, 0xF1, 0x00, 0x21, 0x01},
                           Bytes{0x03, 0xF1, 0x00, 0x23, 0x01, 0x00}}) {
    EXPECT_EQ(out.apply(bad, false), O::NotControl) << hexBytes(bad);
  }
  EXPECT_EQ(out.brightness(1), 0);
}

TEST(SimHostMaintenanceControlTest, ShowsAndSetsRegistersOutputsAndFaults) {
  SimHostSpec spec;
  spec.address = UdpAddress{*Ipv4Address::parse("127.9.9.10"), 3341};
  spec.room = 808;
  // The server runs, but the commands are called from the test's own thread and no datagram is
  // sent.
  auto server = SimHostServer::start({spec}, false);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  SimRCUHost& host = *(*server)->hosts()[0];
  const std::string at = "host 127.9.9.10:3341 ";

  // The room number from the spec, 808 or 0x328, is found at 0x44.
  EXPECT_EQ(executeHostCommand(**server, at + "registers 0x44 0x248"), "ok 0x0044=0x00000328 0x0248=0x00000000");
  EXPECT_EQ(executeHostCommand(**server, at + "set 0x120=0x64726F57 0x124=7"), "ok");
  EXPECT_EQ(host.registers().word(0x120), 0x64726F57u);
  EXPECT_TRUE(executeHostCommand(**server, at + "set 0x1000=1").starts_with("error"));
  EXPECT_TRUE(executeHostCommand(**server, at + "registers x").starts_with("error"));

  host.outputs().apply(Bytes{0x02, 0xF1, 0x00, 0x23, 0x01, 0x00}, false);
  EXPECT_EQ(executeHostCommand(**server, at + "state"),
            "ok\nrelays 000000000000000000000000\ndo 10000\ndimming 0 0 0 0 0 0 0 0 0 0 0 0\n"
            "music folder=0 track=1 state=stopped\nnetwork restarts=0");

  // Four of the keys land in the nested register faults, refusemusic and silentafterrestart in the
  // host's own.
  EXPECT_EQ(executeHostCommand(**server, at + "fault refusewrites=1 corruptreadback=1 reorder=1 wrongcount=1 "
                                              "refusemusic=1 silentafterrestart=1"),
            "ok");
  const SimHostFaults f = host.faults();
  EXPECT_TRUE(f.registers.refuseWrites && f.registers.corruptReadBack && f.registers.reorderReply &&
              f.registers.wrongCount && f.refuseMusic && f.silentAfterRestart);
  EXPECT_EQ(executeHostCommand(**server, at + "fault clear"), "ok");
  EXPECT_FALSE(host.faults().registers.refuseWrites);
}

}  // namespace
