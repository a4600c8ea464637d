// Requests that read the service's socket on their own thread (see ReadTurn): whatever they
// read is handled as the receive task would, other waiters are not left without a reader, and a
// close ends such a read.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "link/rcu_commands.h"
#include "link/scripted_host_testing.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const MacAddress kSearchedMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x77};

// Notes the thread that emitted each "rx" line.
class ThreadNotingSink : public RecordingSink {
 public:
  void event(std::string_view name, Json args) override {
    if (name == "rcu-log" && args.at(0).at("Kind") == "rx") {
      std::lock_guard lock(mu_);
      rxThreads_[args.at(0).at("Text").get<std::string>()] = std::this_thread::get_id();
    }
    RecordingSink::event(name, std::move(args));
  }

  // The thread of the "rx" line of `datagram` from `peer`.
  std::thread::id rxThread(UdpAddress peer, ByteView datagram) const {
    std::lock_guard lock(mu_);
    auto it = rxThreads_.find(peer.text() + " " + hexBytes(datagram));
    return it == rxThreads_.end() ? std::thread::id() : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::thread::id> rxThreads_;
};

class OwnReadTest : public ::testing::Test {
 protected:
  OwnReadTest() { setUdpLoopbackOnly(true); }

  // The reader lingers for as long as a test takes: once it gave the turn up, the requests read.
  void open(int timeoutMs) {
    RCUConfig c = loopbackConfig();
    c.TargetIP = ip_.text();
    c.Timeout = timeoutMs;
    c.Retry = 0;
    ASSERT_TRUE(service_.open(c).has_value());
  }

  RCUHost record(uint16_t port) const {
    const std::string mac = "02:00:00:00:00:" + std::to_string(port % 100);
    return RCUHost{.ID = mac, .IP = ip_.text(), .MAC = mac, .Protocol = "AA55", .Project = 1, .Port = port};
  }

  static Bytes replyTo(const RCUPacket& request, uint8_t tag) {
    return encodeRCU(kHeadAA55, request.cmd, request.frame, 1, Bytes{0x02, 0x00, tag}, {});
  }

  const Ipv4Address ip_ = uniqueLoopback();
  TempDir dir_{"rcunet-own-read-test-"};
  ThreadNotingSink sink_;
  RCUService service_{sink_, SessionLog::openerIn(dir_.path() / "logs" / "network"),
                      RCUService::Timing{.searchSecond = 50ms, .hostsInterval = 20ms, .readLinger = 1h}};
};

// Waits up to 5 s for `done`.
bool eventually(const std::function<bool()>& done) {
  const auto until = Clock::now() + 5s;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_F(OwnReadTest, ADatagramReadOnTheRequestsThreadIsHandledLikeAnyOther) {
  // After the first reply, every reply comes right behind a search reply of another host, sent
  // at the same moment.
  const Bytes searchReply = encodeRCU(kHeadAA56, rcucmd::kSearch, 1, 1, Bytes(40, 0x00), kSearchedMac);
  uint8_t tag = 0;
  ScriptedHost peer({ip_, 3341}, [&](const RCUPacket& r) {
    if (++tag == 1) return std::vector<Bytes>{replyTo(r, tag)};
    return std::vector<Bytes>{searchReply, replyTo(r, tag)};
  });
  open(2000);
  const RCUHost h = record(3341);
  const Bytes ask{0x02, 0x10, 0x00};

  // The first reply goes through the receive task's reader, which then leaves the socket to the
  // request that waits alone; the second is read on this thread.
  for (uint8_t expected : {1, 2}) {
    auto reply = service_.request({}, rcucmd::kDevices, ask, nullptr, h);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(*reply, (Bytes{0x02, 0x00, expected}));
  }

  // Both datagrams of the second answer were shown, in order, by this thread; the search reply
  // among them reached the table.
  const std::vector<std::string> rx = sink_.logTexts("rx");
  ASSERT_EQ(rx.size(), 3u);
  const UdpAddress from{ip_, 3341};
  for (size_t i = 1; i < rx.size(); ++i) {
    const Bytes datagram = datagramOfLine(rx[i]);
    auto packet = decodeRCU(datagram);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->cmd, i == 1 ? rcucmd::kSearch : rcucmd::kDevices) << "line " << i;
    EXPECT_EQ(sink_.rxThread(from, datagram), std::this_thread::get_id()) << "line " << i << " not read by the request";
  }
  bool found = false;
  for (const RCUHost& host : service_.hosts()) found = found || host.ID == macText(kSearchedMac);
  EXPECT_TRUE(found);
}

TEST_F(OwnReadTest, TwoRequestsWaitingAtOnceBothGetTheirReplies) {
  // Whichever request reads the socket and is answered first, somebody must go on reading for
  // the other one.
  ScriptedHost early({ip_, 3341}, [&](const RCUPacket& r) {
    std::this_thread::sleep_for(50ms);
    return std::vector<Bytes>{replyTo(r, 0x41)};
  });
  ScriptedHost late({ip_, 3342}, [&](const RCUPacket& r) {
    std::this_thread::sleep_for(300ms);
    return std::vector<Bytes>{replyTo(r, 0x42)};
  });
  open(3000);
  const Bytes ask{0x02, 0x10, 0x00};
  for (bool lateFirst : {false, true}) {
    // Leaves the reader lingering, so that the requests below read for themselves.
    ASSERT_TRUE(service_.request({}, rcucmd::kDevices, ask, nullptr, record(3341)).has_value());

    Result<Bytes> earlyReply = fail("not run");
    Result<Bytes> lateReply = fail("not run");
    const int earlySeen = early.requests();
    const int lateSeen = late.requests();
    {
      std::jthread first([&] {
        if (lateFirst) {
          lateReply = service_.request({}, rcucmd::kDevices, ask, nullptr, record(3342));
        } else {
          earlyReply = service_.request({}, rcucmd::kDevices, ask, nullptr, record(3341));
        }
      });
      ASSERT_TRUE(eventually([&] { return lateFirst ? late.requests() > lateSeen : early.requests() > earlySeen; }));
      std::jthread second([&] {
        if (lateFirst) {
          earlyReply = service_.request({}, rcucmd::kDevices, ask, nullptr, record(3341));
        } else {
          lateReply = service_.request({}, rcucmd::kDevices, ask, nullptr, record(3342));
        }
      });
    }
    const char* order = lateFirst ? "late request first" : "early request first";
    ASSERT_TRUE(earlyReply.has_value()) << order << ": " << earlyReply.error().message();
    EXPECT_EQ(*earlyReply, (Bytes{0x02, 0x00, 0x41})) << order;
    ASSERT_TRUE(lateReply.has_value()) << order << ": " << lateReply.error().message();
    EXPECT_EQ(*lateReply, (Bytes{0x02, 0x00, 0x42})) << order;
  }
}

TEST_F(OwnReadTest, CloseEndsATaskWhoseRequestReadsTheSocket) {
  std::atomic<bool> answer{true};
  ScriptedHost peer({ip_, 3341}, [&](const RCUPacket& r) {
    return answer ? std::vector<Bytes>{replyTo(r, 1)} : std::vector<Bytes>{};
  });
  open(20000);
  // A task needs a host in the table: a search reply sent to the service puts one there.
  auto injector = UdpSocket::bind(UdpAddress{ip_, 0});
  ASSERT_TRUE(injector.has_value());
  ASSERT_TRUE((*injector)
                  ->sendTo(UdpAddress{Ipv4Address::loopback(), service_.socket()->localAddress().port},
                           encodeRCU(kHeadAA56, rcucmd::kSearch, 1, 1, Bytes(40, 0), kSearchedMac))
                  .has_value());
  ASSERT_FALSE(sink_.waitForHosts([](const Json& l) { return !l.empty(); }).is_null());

  // The task's first request leaves the socket to it; its second waits for a reply that never
  // comes, reading the socket itself, until the close.
  std::atomic<bool> secondSent{false};
  const RCUHost target = record(3341);
  ASSERT_TRUE(service_
                  .start(macText(kSearchedMac), "测试",
                         [&](std::stop_token ctx, const RCUHost&) -> Status {
                           if (auto first = service_.request(ctx, rcucmd::kDevices, Bytes{1}, nullptr, target); !first) {
                             return fail(first.error());
                           }
                           answer = false;
                           secondSent = true;
                           auto second = service_.request(ctx, rcucmd::kDevices, Bytes{1}, nullptr, target);
                           return second ? ok() : fail(second.error());
                         })
                  .has_value());
  ASSERT_TRUE(eventually([&] { return secondSent && peer.requests() == 2; }));

  const auto began = Clock::now();
  ASSERT_TRUE(service_.closeConnection(nullptr, false).has_value());
  EXPECT_LT(Clock::now() - began, 5s) << "the close waited for the request's reply wait";
  EXPECT_FALSE(sink_.waitFor("rcu-finished", [](const Json& a) { return a.at(0) == kRCUStopped; }, 1s).is_null());
  EXPECT_FALSE(sink_.waitFor("rcu-connection", [](const Json& a) { return a.at(0) == false; }, 1s).is_null());
}

}  // namespace
