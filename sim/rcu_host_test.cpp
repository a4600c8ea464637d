// The simulated RCU hosts' answers and their command-line and control-channel forms.
#include "sim/rcu_host.h"

#include <gtest/gtest.h>

#include "link/rcu_commands.h"
#include "sim/rcu_host_control.h"
#include "sim/sim_bus.h"

namespace {

// Sends one request with frame 0x1234 and expects exactly one reply that decodes. A failure is
// recorded and an empty packet returned, so replies[0] is not touched when there is none.
RCUPacket ask(SimRCUHost& host, uint8_t head, uint8_t cmd, Bytes data) {
  const std::vector<Bytes> replies = host.answer(encodeRCU(head, cmd, 0x1234, 1, data, {}));
  EXPECT_EQ(replies.size(), 1u);
  if (replies.empty()) return {};
  auto packet = decodeRCU(replies[0]);
  EXPECT_TRUE(packet.has_value());
  return packet.value_or(RCUPacket{});
}

TEST(SimRCUHostTest, AnswersSearchListAndDetails) {
  auto spec = parseHostSpec("address=127.0.0.1:3342,head=AA56,mac=00:11:22:33:44:55,room=808,devices=5,page=2");
  ASSERT_TRUE(spec.has_value()) << spec.error().message();
  SimRCUHost host(*spec);

  // Asked under AA55, the host answers under AA56, the head from its spec.
  const RCUPacket info = ask(host, kHeadAA55, rcucmd::kSearch, Bytes(5, 0));
  EXPECT_EQ(info.head, kHeadAA56);
  EXPECT_EQ(info.frame, 0x1234) << "replies keep the request's frame";
  EXPECT_EQ(info.mac, (MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  ASSERT_EQ(info.data.size(), kInfoBlockBytes);
  // The room number is a little-endian word at byte 97 of the info block.
  EXPECT_EQ(le32(&info.data[97]), 808u);

  // Five devices read two at a time: from start 4 one is left, so the reply gives total 5, start
  // 4, count 1 and then that entry.
  const RCUPacket last = ask(host, kHeadAA56, rcucmd::kDevices, Bytes{0x01, 4, 0});
  EXPECT_EQ(last.data, (Bytes{0x01, 0, 5, 0, 4, 0, 1, 5, 5}));

  host.setFaults(SimHostFaults{.otherHead = true, .wrongPage = true});
  const RCUPacket wrong = ask(host, kHeadAA56, rcucmd::kDevices, Bytes{0x01, 2, 0});
  EXPECT_EQ(wrong.head, kHeadAA55);
  // The request named 2; the fault makes the reply name 3.
  EXPECT_EQ(le16(&wrong.data[4]), 3);

  host.setFaults(SimHostFaults{.noDetail = {{2, 2}}});
  // A withheld detail gets silence, while an unknown device gets the two-byte answer checked
  // below.
  EXPECT_TRUE(host.answer(encodeRCU(kHeadAA56, rcucmd::kDevices, 1, 1, Bytes{0x02, 2, 2}, {})).empty());
  const RCUPacket detail = ask(host, kHeadAA56, rcucmd::kDevices, Bytes{0x02, 1, 1});
  EXPECT_EQ(detail.data.size(), 18u);
  EXPECT_EQ(ask(host, kHeadAA56, rcucmd::kDevices, Bytes{0x02, 9, 9}).data, (Bytes{0x02, 0x01})) << "no such device";

  host.setFaults(SimHostFaults{.silent = true});
  EXPECT_TRUE(host.answer(encodeRCU(kHeadAA55, rcucmd::kSearch, 1, 1, Bytes(5, 0), {})).empty());
  // The search sent through ask and the silent one: a request counts even when the host does not
  // answer.
  EXPECT_EQ(host.received(rcucmd::kSearch), 2);
}

// The same query is sent before and after the pass-through is attached, so the attachment alone
// makes the difference.
TEST(SimRCUHostTest, PassesFramesThroughOnceAttached) {
  SimBus bus;
  PassThrough through(&bus, nullptr);
  SimRCUHost host(SimHostSpec{});
  const Bytes query = udpFrame(rcucmd::kPassThrough, Bytes{rcucmd::kPassThroughQuery, 1});
  EXPECT_TRUE(host.answer(query).empty()) << "a host without a pass-through ignores 0x70";

  host.attachPassThrough(&through);
  const std::vector<Bytes> replies = host.answer(query);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], udpFrame(rcucmd::kPassThrough, Bytes{rcucmd::kPassThroughQuery, 1}))
      << "channel 1 answers its mode (1: not yet configured) in the serial tool's framing";
  const RCUPacket info = ask(host, kHeadAA55, rcucmd::kSearch, Bytes(5, 0));
  EXPECT_EQ(info.cmd, rcucmd::kSearch) << "and it is still found by the search";
}

TEST(SimRCUHostTest, SpecErrors) {
  for (const char* bad : {"head=AA57", "mac=00:11", "page=0", "page=245", "info=450", "room=x", "colour=red",
                          "address=127.0.0.1"}) {
    EXPECT_FALSE(parseHostSpec(bad).has_value()) << bad;
  }
}

TEST(SimRCUHostTest, BlocksAndControlCommands) {
  const std::vector<SimHostSpec> block = hostBlock(*Ipv4Address::parse("10.0.0.254"), 12);
  ASSERT_EQ(block.size(), 12u);
  EXPECT_EQ(block[4].address.text(), "10.0.0.254:3345");
  EXPECT_EQ(block[5].address.text(), "10.0.0.255:3341");
  EXPECT_EQ(block[11].address.text(), "10.0.1.0:3342");
  EXPECT_NE(block[0].mac, block[1].mac);

  SimHostSpec spec;
  spec.address = UdpAddress{*Ipv4Address::parse("127.9.9.9"), 3341};
  auto one = SimHostServer::start({spec}, false);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_EQ(executeHostCommand(**one, "host 127.9.9.9:3341 fault silent=1 delay=50 nodetail=0x01:0x10"), "ok");
  const SimHostFaults f = (*one)->hosts()[0]->faults();
  EXPECT_TRUE(f.silent);
  EXPECT_EQ(f.delay.count(), 50);
  EXPECT_TRUE(f.noDetail.contains({1, 0x10}));
  EXPECT_EQ(executeHostCommand(**one, "host 127.9.9.9:3341 fault clear"), "ok");
  EXPECT_FALSE((*one)->hosts()[0]->faults().silent);
  EXPECT_EQ(executeHostCommand(**one, "host 127.9.9.9:3341 info 92"), "ok");
  EXPECT_EQ((*one)->hosts()[0]->spec().infoBytes, 92u);
  // No host has port 3342, and below, loud is no known fault key.
  EXPECT_TRUE(executeHostCommand(**one, "host 127.9.9.9:3342 fault silent=1").starts_with("error"));
  EXPECT_TRUE(executeHostCommand(**one, "host 127.9.9.9:3341 fault loud=1").starts_with("error"));
  EXPECT_TRUE(isHostCommand("hosts"));
  EXPECT_FALSE(isHostCommand("devices"));

  SimHostSpec lan;
  lan.address = UdpAddress{*Ipv4Address::parse("10.1.1.1"), 3341};
  // Refused before any socket is opened, so neither this start nor the next depends on the
  // machine's addresses or on the server still running above.
  EXPECT_FALSE(SimHostServer::start({lan}, false).has_value()) << "outside loopback only with --allow-lan";
  EXPECT_FALSE(SimHostServer::start({spec, spec}, false).has_value()) << "two hosts on one address";
}

}  // namespace

TEST(SimUpgradeSideTest, ControlLines) {
  SimUpgradeSide side;
  EXPECT_EQ(applyUpgradeCommand(side, {"refuse=0x05", "loseacks=2", "nonotify=1", "newapp=APP_V9", "restart=50"}), "ok");
  const SimUpgradeBehaviour b = side.behaviour();
  EXPECT_EQ(b.refuse, 0x05);
  EXPECT_EQ(b.loseAcks, 2);
  EXPECT_TRUE(b.silentNotification);
  EXPECT_EQ(b.newApp, "APP_V9");
  EXPECT_EQ(b.restartDelay, std::chrono::milliseconds(50));
  // 256 is one more than a byte holds, colour is no known key, noreport has no '=' and x is no
  // number.
  for (std::vector<std::string_view> bad : std::vector<std::vector<std::string_view>>{
           {"refuse=256"}, {"colour=1"}, {"noreport"}, {"short=x"}}) {
    EXPECT_TRUE(applyUpgradeCommand(side, bad).starts_with("error")) << bad[0];
  }
  EXPECT_EQ(side.behaviour().refuse, 0x05) << "a refused line changes nothing";
  EXPECT_EQ(applyUpgradeCommand(side, {"clear"}), "ok");
  EXPECT_EQ(side.behaviour().refuse, 0);
}
