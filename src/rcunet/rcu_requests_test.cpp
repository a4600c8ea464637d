// request and hostRequest against simulated and scripted hosts on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "base/cancel.h"
#include "link/rcu_commands.h"
#include "link/scripted_host_testing.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

using rcucmd::kDevices;
const Bytes kDetail1{0x02, 0x01, 0x10};

// Simulated hosts are found by a search and read from the table; scripted hosts get a hand-made
// record, which lets a test choose the protocol and MAC and decide what comes back.
class RequestTest : public LoopbackNetworkTest {
 protected:
  // The table's record of the simulated host on 3341, found by a search.
  RCUHost findHost(uint8_t head = kHeadAA55) {
    startHosts({hostSpec(3341, head)});
    EXPECT_FALSE(openAndDiscover(1).is_null());
    return tableHost(3341);
  }

  // A host record for a scripted host on this test's address.
  RCUHost scriptedRecord(const char* protocol, const char* mac = "02:00:00:00:00:01") const {
    return RCUHost{.ID = mac, .IP = ip_.text(), .MAC = mac, .Protocol = protocol, .Project = 9, .Port = 3341};
  }

  // request takes its timeout and retries from these settings; hostRequest is given its own as
  // arguments.
  void openWith(int timeoutMs, int retry) {
    RCUConfig c = config();
    c.Timeout = timeoutMs;
    c.Retry = retry;
    ASSERT_TRUE(service_.open(c).has_value());
  }
};

TEST_F(RequestTest, RetriesSendTheSameFrameAndTimeOutNamingTheHost) {
  startHosts({hostSpec(3341)});
  RCUConfig c = config();
  c.Timeout = 60;
  c.Retry = 3;
  ASSERT_FALSE(openAndDiscover(1, c).is_null());
  const RCUHost h = tableHost(3341);
  // Silenced after the search, which needs the host's answer. Four attempts of 60 ms then take
  // about 240 ms.
  host(3341).setFaults(SimHostFaults{.silent = true});

  auto reply = service_.request({}, kDevices, kDetail1, nullptr, h);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(), ip_.text() + ":3341 命令 0x73 超时");
  const std::vector<uint16_t> frames = host(3341).frames(kDevices);
  ASSERT_EQ(frames.size(), 4u) << "Retry 3: four sends";
  EXPECT_EQ(std::count(frames.begin(), frames.end(), frames[0]), 4) << "every attempt carries the same frame";
}

TEST_F(RequestTest, ReturnsTheReplyTheAcceptTestTakes) {
  SimHostSpec spec = hostSpec(3341, kHeadAA56);
  spec.devices = {{1, 0x10}, {2, 0x20}};
  startHosts({spec});
  ASSERT_FALSE(openAndDiscover(1).is_null());
  const RCUHost h = tableHost(3341);
  // The test for four bytes guards the access to d[3]; a reply it turned down would be passed over
  // and the wait would go on.
  auto reply = service_.request({}, kDevices, kDetail1, [](ByteView d) { return d.size() >= 4 && d[3] == 0x10; }, h);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(reply->size(), 18u);
  EXPECT_EQ((*reply)[2], 0x01);
  // The AA56 request was addressed with the host's MAC.
  EXPECT_EQ(host(3341).received(kDevices), 1);
}

TEST_F(RequestTest, ReplyInTheOtherFormIsIgnored) {
  RCUHost h = findHost(kHeadAA55);
  // request compares the reply's head byte with the one it sent, so the answer is passed over
  // until the time runs out.
  host(3341).setFaults(SimHostFaults{.otherHead = true});
  auto reply = service_.request({}, kDevices, kDetail1, nullptr, h);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().message().ends_with("命令 0x73 超时")) << reply.error().message();
}

TEST_F(RequestTest, LateReplyToAnEarlierAttemptStillAnswers) {
  startHosts({hostSpec(3341)});
  RCUConfig c = config();
  c.Timeout = 150;
  c.Retry = 2;
  ASSERT_FALSE(openAndDiscover(1, c).is_null());
  // Sends leave at about 0, 150 and 300 ms, and the first reply comes at 200 ms, during the second
  // attempt. It counts because the reply queue lives across attempts and their packets are
  // identical.
  host(3341).setFaults(SimHostFaults{.delay = 200ms});
  auto reply = service_.request({}, kDevices, kDetail1, nullptr, tableHost(3341));
  EXPECT_TRUE(reply.has_value()) << "request does not compare frame numbers";
}

TEST_F(RequestTest, CancellationEndsTheWaitAtOnce) {
  RCUHost h = findHost();
  host(3341).setFaults(SimHostFaults{.silent = true});
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto reply = service_.request(stop.get_token(), kDevices, kDetail1, nullptr, h);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(isCancelled(reply.error())) << reply.error().message();
  EXPECT_LE(host(3341).received(kDevices), 2);
}

TEST_F(RequestTest, ClosedNetwork) {
  const RCUHost h = scriptedRecord("AA55");
  // Both find no connection under the lock and return before a packet is built.
  EXPECT_EQ(service_.request({}, kDevices, kDetail1, nullptr, h).error().message(), kRCUClosed);
  EXPECT_EQ(service_.hostRequest({}, kDevices, kDevices, kDetail1, 100ms, h, 0, nullptr).error().message(), kRCUClosed);
}

TEST_F(RequestTest, HostRequestNeedsTheMacAndSendsNothingWithoutIt) {
  ScriptedHost peer({ip_, 3341}, [](const RCUPacket&) { return std::vector<Bytes>{}; });
  openWith(100, 0);
  // The MAC is demanded for AA55 too, although its replies are matched without it; request would
  // go on with a zero MAC instead.
  for (const char* protocol : {"AA55", "AA56"}) {
    RCUHost h = scriptedRecord(protocol, "");
    auto reply = service_.hostRequest({}, kDevices, kDevices, kDetail1, 100ms, h, 0, nullptr);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), kHostMacInvalid) << protocol;
  }
  // Gives a packet sent in error time to arrive before the count is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(peer.requests(), 0);
}

// Replies that differ from the awaited one in a single point are passed over.
TEST_F(RequestTest, HostRequestMatchesFrameAndMac) {
  // Equal to the default MAC of scriptedRecord.
  const MacAddress mac{0x02, 0, 0, 0, 0, 0x01};
  const MacAddress otherMac{0x02, 0, 0, 0, 0, 0x02};
  // script turns the received request into the replies to send; answered tells whether one of them
  // must be accepted. The row with two AA56 replies sends payload 7 under the other MAC first, so
  // the expected payload 0 proves that the first was skipped. In the last row the command differs
  // from the reply command, so the packet does not belong to the awaited key.
  const struct {
    const char* name;
    const char* protocol;
    std::function<std::vector<Bytes>(const RCUPacket&)> script;
    bool answered;
  } cases[] = {
      {"right frame, AA55", "AA55",
       [](const RCUPacket& r) { return std::vector<Bytes>{encodeRCU(kHeadAA55, rcucmd::kUpgradeReply, r.frame, 9, Bytes{0}, {})}; },
       true},
      {"wrong frame", "AA55",
       [](const RCUPacket& r) {
         return std::vector<Bytes>{encodeRCU(kHeadAA55, rcucmd::kUpgradeReply, uint16_t(r.frame + 1), 9, Bytes{0}, {})};
       },
       false},
      {"AA56 with the host's MAC", "AA56",
       [mac, otherMac](const RCUPacket& r) {
         return std::vector<Bytes>{encodeRCU(kHeadAA56, rcucmd::kUpgradeReply, r.frame, 9, Bytes{7}, otherMac),
                                   encodeRCU(kHeadAA56, rcucmd::kUpgradeReply, r.frame, 9, Bytes{0}, mac)};
       },
       true},
      {"AA56 with another MAC only", "AA56",
       [otherMac](const RCUPacket& r) { return std::vector<Bytes>{encodeRCU(kHeadAA56, rcucmd::kUpgradeReply, r.frame, 9, Bytes{0}, otherMac)}; },
       false},
      {"the request's command instead of the reply command", "AA55",
       [](const RCUPacket& r) { return std::vector<Bytes>{encodeRCU(kHeadAA55, r.cmd, r.frame, 9, Bytes{0}, {})}; },
       false},
  };
  openWith(100, 0);
  for (const auto& c : cases) {
    std::vector<RCUPacket> seen;
    // The script fills seen while the test thread may read it. Both are declared before the peer,
    // so they outlive its last call.
    std::mutex seenMu;
    ScriptedHost peer({ip_, 3341}, [&](const RCUPacket& r) {
      std::lock_guard lock(seenMu);
      seen.push_back(r);
      return c.script(r);
    });
    const RCUHost h = scriptedRecord(c.protocol);
    // One retry: a row without an acceptable reply lasts two waits of 150 ms and lets the frame
    // check below compare two packets.
    auto reply = service_.hostRequest({}, rcucmd::kAnnounceFirmware, rcucmd::kUpgradeReply, Bytes{1, 2, 3}, 150ms, h, 1, nullptr);
    EXPECT_EQ(reply.has_value(), c.answered) << c.name;
    if (reply) {
      EXPECT_EQ(*reply, Bytes{0}) << c.name;
    } else {
      EXPECT_EQ(reply.error().message(), ip_.text() + " 命令 0xB2 超时，操作结果未确认") << c.name;
    }

    std::lock_guard lock(seenMu);
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ(seen[0].project, 9) << c.name << ": the host's own project";
    if (std::string(c.protocol) == "AA56") {
      EXPECT_EQ(seen[0].mac, mac) << c.name;
    }
    for (const RCUPacket& p : seen) EXPECT_EQ(p.frame, seen[0].frame) << c.name << ": retries keep the frame";
  }
}

TEST_F(RequestTest, SecondHostRequestForTheSameReplyIsRefusedWhileTheFirstWaits) {
  ScriptedHost peer({ip_, 3341}, [](const RCUPacket&) { return std::vector<Bytes>{}; });
  openWith(100, 0);
  const RCUHost h = scriptedRecord("AA55");
  // Waits 500 ms without an answer, long enough for the calls below to meet its entry in the wait
  // table. Declared after the peer and the record, it is joined before they go.
  std::jthread first([&] { (void)service_.hostRequest({}, rcucmd::kWriteComplete, rcucmd::kWriteComplete, Bytes{1}, 500ms, h, 0, nullptr); });
  // The first one is registered once the host has seen its request.
  for (int i = 0; i < 100 && peer.requests() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(peer.requests(), 1);
  // Same host, port and reply command give the same key, so this is refused before anything is
  // sent.
  auto second = service_.hostRequest({}, rcucmd::kWriteComplete, rcucmd::kWriteComplete, Bytes{1}, 100ms, h, 0, nullptr);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "该主机命令正在执行");
  // Another reply command of the same host is free.
  auto other = service_.hostRequest({}, rcucmd::kWriteCheck, rcucmd::kWriteCheck, Bytes{1}, 50ms, h, 0, nullptr);
  // A timeout, not a refusal: the call got its own entry, sent and waited its 50 ms.
  EXPECT_TRUE(other.error().message().ends_with("超时，操作结果未确认")) << other.error().message();
}

}  // namespace
