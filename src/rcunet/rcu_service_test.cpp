/*
 * Runs a real RCUService over loopback UDP against simulated hosts and checks what it reports. The
 * usual path is to start the hosts, open the network, wait until the first search has filled the
 * host table, then provoke one situation and read the outcome from the recording sink, the host
 * table and the hosts' own counters. Receiving, searching and host tasks run on other threads, so
 * a check first waits for the event that proves the step is done. Journal files are read after a
 * close, which ends the background tasks and closes the journal.
 */
#include "rcunet/rcu_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "link/rcu_commands.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

using rcucmd::kSearch;

// Joins the contents of the folder's entries into one string. Directory order is unspecified, so
// the result suits substring searches but not comparisons of order. A folder that cannot be opened
// gives an empty string instead of an exception, and the caller's find() then fails the test.
std::string readFiles(const std::filesystem::path& folder) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::ifstream in(entry.path());
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

using ServiceTest = LoopbackNetworkTest;

TEST_F(ServiceTest, OpenAndCloseReportTheirStateAndKeepAJournal) {
  startHosts({hostSpec(3341)});
  const Json list = openAndDiscover(1);
  ASSERT_FALSE(list.is_null());

  const std::vector<std::string> info = sink_.logTexts("info");
  ASSERT_FALSE(info.empty());
  // The port comes from the bound socket and not from the config, so the expected text holds
  // whichever port the open got.
  const std::string opened = "RCU 网络已打开：127.0.0.1:" + std::to_string(service_.socket()->localAddress().port);
  EXPECT_EQ(info.front(), opened);
  // Comparing the whole list, not just its last element, also proves that the opening emitted this
  // event once.
  EXPECT_EQ(sink_.args("rcu-connection"), std::vector<Json>{Json::array({true})});

  auto again = service_.open(config());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "RCU 网络已经打开");

  ASSERT_TRUE(service_.close().has_value());
  EXPECT_EQ(sink_.args("rcu-connection").back(), Json::array({false}));
  // An event's arguments are an array, and the host list is its first element; back() picks the
  // newest list, the one the close emitted.
  const Json afterClose = sink_.args("rcu-hosts").back().at(0);
  ASSERT_EQ(afterClose.size(), 1u) << "the table survives a close";
  EXPECT_FALSE(afterClose[0].at("Online").get<bool>());

  // Closing a closed service succeeds and says nothing.
  const size_t events = sink_.size();
  EXPECT_TRUE(service_.close().has_value());
  EXPECT_EQ(sink_.size(), events);

  // One journal per opening, with the opening line and the traffic.
  const std::string journal = readFiles(dir_.path() / "logs" / "network");
  EXPECT_NE(journal.find(opened), std::string::npos);
  EXPECT_NE(journal.find(R"("Kind":"tx")"), std::string::npos);
  EXPECT_NE(journal.find(R"("Kind":"rx")"), std::string::npos);

  // The next opening starts with an empty table and a second journal.
  ASSERT_TRUE(service_.open(config()).has_value());
  // The simulated host still answers, so the new opening's first round may already have put it
  // back. Both zero and one entry are therefore right here.
  EXPECT_TRUE(service_.hosts().size() <= 1);
  ASSERT_TRUE(service_.close().has_value());
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path() / "logs" / "network")) ++files;
  EXPECT_EQ(files, 2u);
}

// Both configs differ from a good one in a single field, so each error text can come only from
// that field. The sink must stay empty: a refused open emits neither a log line nor a connection
// event.
TEST_F(ServiceTest, BadSettingsChangeNothing) {
  RCUConfig target = config();
  target.TargetIP = "rcu.local";
  RCUConfig timeout = config();
  timeout.Timeout = 10;
  EXPECT_EQ(service_.open(target).error().message(), kTargetNotIPv4);
  EXPECT_EQ(service_.open(timeout).error().message(), kBadNetworkParams);
  EXPECT_EQ(service_.socket(), nullptr);
  EXPECT_EQ(sink_.size(), 0u);
  EXPECT_EQ(service_.search().error().message(), kRCUNotOpen);
}

TEST_F(ServiceTest, AnUnavailableJournalIsReportedAndTheNetworkStillOpens) {
  std::filesystem::create_directories(dir_.path() / "logs");
  // A regular file at the folder's path makes it impossible to create a journal inside. The
  // temporary stream closes at the end of the statement, so the file exists before the open.
  std::ofstream(dir_.path() / "logs" / "network") << "a file where the folder should be";
  ASSERT_TRUE(service_.open(config()).has_value());
  const std::vector<std::string> errors = sink_.logTexts("error");
  // Exactly one error is expected although several lines may be logged by now, because a journal
  // failure is reported once per opening.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("网络会话文件不可用：")) << errors[0];
  EXPECT_EQ(sink_.args("rcu-connection").back(), Json::array({true}));
}

TEST_F(ServiceTest, DiscoversFiveHostsOnTheHostPorts) {
  std::vector<SimHostSpec> specs;
  // Even ports (3342, 3344) answer in the AA56 form and odd ones (3341, 3343, 3345) in the AA55
  // form, so one round covers both.
  for (uint16_t port = 3341; port <= 3345; ++port) specs.push_back(hostSpec(port, port % 2 == 0 ? kHeadAA56 : kHeadAA55));
  startHosts(specs);
  const Json list = openAndDiscover(5);
  ASSERT_FALSE(list.is_null()) << "not every host was found";

  for (uint16_t port = 3341; port <= 3345; ++port) {
    const RCUHost h = tableHost(port);
    const std::string mac = macText(hostSpec(port).mac);
    EXPECT_EQ(h.ID, mac);
    EXPECT_EQ(h.MAC, mac);
    EXPECT_EQ(h.IP, ip_.text());
    EXPECT_EQ(h.Protocol, port % 2 == 0 ? "AA56" : "AA55");
    EXPECT_EQ(h.Project, 1);
    EXPECT_TRUE(h.Online);
    EXPECT_EQ(h.Info.at("房号"), std::to_string(1000 + port));
    EXPECT_EQ(h.Info.at("酒店名称"), "演示酒店");
    EXPECT_EQ(h.Info.at("配置 IP"), ip_.text());
    // Each port gets one search request in each form, each with a frame number of its own.
    EXPECT_EQ(host(port).received(kSearch), 2) << port;
  }
  // A set drops duplicates, so it reaches 10 (5 ports times 2 forms) only if no frame number was
  // used twice. The top bit must be clear because nextFrame() masks with 0x7FFF.
  std::set<uint16_t> frames;
  for (uint16_t port = 3341; port <= 3345; ++port) {
    for (uint16_t f : host(port).frames(kSearch)) {
      EXPECT_EQ(f & 0x8000, 0);
      frames.insert(f);
    }
  }
  EXPECT_EQ(frames.size(), 10u) << "one round sends ten packets to the target, each with its own frame";
}

TEST_F(ServiceTest, HostFirstSeenWithoutMacKeepsOneEntryOnceItsMacIsKnown) {
  SimHostSpec spec = hostSpec(3341);
  spec.infoBytes = 92;  // too short for the MAC
  startHosts({spec});
  // Without a MAC the entry's ID is its address, here the IP followed by ":3341".
  const std::string byAddress = ip_.text() + ":3341";
  ASSERT_FALSE(openAndDiscover(1).is_null());
  EXPECT_EQ(service_.hosts().at(0).ID, byAddress);
  EXPECT_EQ(service_.hosts().at(0).MAC, "");

  spec.infoBytes = kInfoBlockBytes;
  host(3341).setSpec(spec);
  ASSERT_TRUE(service_.search().has_value());
  const std::string mac = macText(spec.mac);
  // Waiting for the entry under its MAC comes first; the table size of 1 then proves that the
  // entry under the address was replaced and did not stay beside the new one.
  const Json list = sink_.waitForHosts([&](const Json& l) { return !hostIn(l, mac).is_null(); });
  ASSERT_FALSE(list.is_null());
  ASSERT_EQ(service_.hosts().size(), 1u);
  EXPECT_EQ(service_.hosts().at(0).ID, mac);
}

TEST_F(ServiceTest, HostThatAnsweredInTheAA56FormKeepsIt) {
  SimHostSpec spec = hostSpec(3341, kHeadAA56);
  startHosts({spec});
  ASSERT_FALSE(openAndDiscover(1).is_null());
  EXPECT_EQ(tableHost(3341).Protocol, "AA56");

  // It now answers in the AA55 form (with its MAC in the data) and a new room number.
  spec.room = 4242;
  host(3341).setSpec(spec);
  host(3341).setFaults(SimHostFaults{.otherHead = true});
  ASSERT_TRUE(service_.search().has_value());
  const std::string mac = macText(spec.mac);
  // The new room number marks the AA55 answer as handled. Without it, finding "AA56" below could
  // just mean that the answer had not arrived yet.
  ASSERT_FALSE(sink_.waitForHosts([&](const Json& l) {
                 const Json h = hostIn(l, mac);
                 return !h.is_null() && h.at("Info").at("房号") == "4242";
               }).is_null());
  EXPECT_EQ(tableHost(3341).Protocol, "AA56");
}

TEST_F(ServiceTest, SilentHostGoesOfflineAfterTwoRoundsAndIsRemovedAtTheEleventh) {
  startHosts({hostSpec(3341)});
  ASSERT_FALSE(openAndDiscover(1).is_null());
  const std::string id = macText(hostSpec(3341).mac);
  // The host answers the round's requests in both forms; an answer handled after it falls
  // silent would count for the next round. Both are handled first.
  ASSERT_TRUE(waitForReceived(UdpAddress{ip_, 3341}, 2));
  awaitHandled();
  host(3341).setFaults(SimHostFaults{.silent = true});

  // Each pass waits until its own miss shows in a list before asking again, since a request still
  // pending would absorb the next one and the count would fall behind. With kOfflineAfterMissed =
  // 2 the host is online at Missed 1 and offline from 2 to 10. Removal needs more than
  // kRemoveAfterMissed = 10 misses, hence the extra round after the loop.
  for (int missed = 1; missed <= 10; ++missed) {
    ASSERT_TRUE(service_.search().has_value());
    const Json list = sink_.waitForHosts([&](const Json& l) {
      const Json h = hostIn(l, id);
      return !h.is_null() && h.at("Missed") == missed;
    });
    ASSERT_FALSE(list.is_null()) << "round " << missed;
    EXPECT_EQ(hostIn(list, id).at("Online").get<bool>(), missed < 2) << "after " << missed << " silent rounds";
  }
  ASSERT_TRUE(service_.search().has_value());
  EXPECT_FALSE(sink_.waitForHosts([](const Json& l) { return l.empty(); }).is_null())
      << "the host must be gone after the 11th silent round";
}

TEST_F(ServiceTest, RoundsFollowTheSearchInterval) {
  startHosts({hostSpec(3341)});
  RCUConfig c = config();
  // One round puts two searches on the port, so the count of 8 awaited below stands for the
  // opening's round plus three more.
  c.SearchSeconds = 2;  // 100 ms with the test's timing
  ASSERT_FALSE(openAndDiscover(1, c).is_null());
  // Three rounds more, without anybody asking.
  EXPECT_FALSE(sink_.waitFor("rcu-log", [&](const Json&) { return host(3341).received(kSearch) >= 8; }, 5s).is_null());
}

// With LocalPort 3341 the tool's own search comes back to its socket; it is not a host. On a
// loopback address of the test's own, so that the host ports of 127.0.0.1 may be taken.
TEST(ServiceOwnSearchTest, OwnSearchEchoIsNotAHost) {
  // This test does without the fixture, so it sets the loopback restriction and builds its own
  // server, folder, sink and service.
  setUdpLoopbackOnly(true);
  const Ipv4Address ip = uniqueLoopback();
  std::vector<SimHostSpec> specs;
  for (uint16_t port = 3342; port <= 3345; ++port) {
    SimHostSpec spec;
    spec.address = UdpAddress{ip, port};
    // The low byte of the port keeps the MACs apart: 3342 is 0x0D0E and gives 0x0E, 3345 gives
    // 0x11. Equal MACs would merge the hosts into one table entry.
    spec.mac = MacAddress{0x02, 0, 0, 0, 0, uint8_t(port)};
    specs.push_back(spec);
  }
  auto server = SimHostServer::start(specs, false);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  // The folder and the sink are declared before the service so that they outlive it: its
  // destructor closes the network and may still emit events and write the journal.
  TempDir dir;
  RecordingSink sink;
  RCUService service(sink, SessionLog::openerIn(dir.path()), fastTiming());
  RCUConfig c = loopbackConfig();
  // With the same address on both sides and the local port among the searched ones, the search
  // sent to port 3341 lands on the service's own socket.
  c.LocalIP = c.TargetIP = ip.text();
  c.LocalPort = 3341;
  Status opened = service.open(c);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  ASSERT_FALSE(sink.waitForHosts([](const Json& l) { return l.size() == 4; }).is_null());

  // The two echoes were received and logged, but made no host.
  bool echoLogged = false;
  // The space after the port ends the match there, so a longer port number with the same first
  // digits does not count.
  for (const std::string& rx : sink.logTexts("rx")) echoLogged |= rx.starts_with(ip.text() + ":3341 ");
  EXPECT_TRUE(echoLogged);
  for (const RCUHost& h : service.hosts()) EXPECT_NE(h.Port, 3341) << h.ID;
  ASSERT_TRUE(service.close().has_value());
}

TEST_F(ServiceTest, SearchPausesWhileATaskOrAPassThroughBurnRuns) {
  startHosts({hostSpec(3341)});
  ASSERT_FALSE(openAndDiscover(1).is_null());
  const std::string id = macText(hostSpec(3341).mac);
  const std::string ip = ip_.text();

  // Pass-through burning claims the host: no search, no aging, no task on it.
  ASSERT_TRUE(service_.claimExternalHost(ip).has_value());
  // The request itself succeeds although the round will send nothing; the host's counter further
  // down proves that.
  ASSERT_TRUE(service_.search().has_value());
  EXPECT_EQ(service_.start(id, "读取设备列表", [](std::stop_token, const RCUHost&) { return ok(); }).error().message(),
            "该 RCU 正在进行 UDP 透传烧录，请结束后再操作");
  service_.releaseExternalHost();

  // A task on the host: burning through it is refused, and searching pauses.
  Signal started;
  // The work raises the signal first, so the checks after the wait meet a task that is really
  // running. It then stays until stop() reaches its token.
  ASSERT_TRUE(service_.start(id, "等待", [&](std::stop_token ctx, const RCUHost& h) {
                        started.raise();
                        return untilStopped(ctx, h);
                      }).has_value());
  ASSERT_TRUE(started.waitFor(5s));
  EXPECT_EQ(service_.claimExternalHost(ip).error().message(), "该 RCU 正在进行网络操作，请结束后再烧录");
  EXPECT_TRUE(service_.claimExternalHost("192.0.2.1").has_value()) << "another host may be burnt";
  service_.releaseExternalHost();
  ASSERT_TRUE(service_.search().has_value());
  // Nothing signals that a packet was not sent, so the test waits long enough for a forbidden
  // search to arrive. The count of 2 covers both requests, the one during the claim and the one
  // during the task, and Missed at 0 shows that paused rounds do not age the host.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host(3341).received(kSearch), 2) << "only the first round's two searches";
  EXPECT_EQ(tableHost(3341).Missed, 0);

  service_.stop();
  ASSERT_FALSE(sink_.waitFor("rcu-finished", [](const Json&) { return true; }).is_null());
  ASSERT_TRUE(service_.search().has_value());
  // The condition ignores the log line and looks at the host's counter: 2 searches from the first
  // round plus 2 from this one.
  EXPECT_FALSE(sink_.waitFor("rcu-log", [&](const Json&) { return host(3341).received(kSearch) == 4; }).is_null());
}

TEST_F(ServiceTest, CloseIsRefusedWhileATaskRunsAndSucceedsAfterIt) {
  startHosts({hostSpec(3341)});
  ASSERT_FALSE(openAndDiscover(1).is_null());
  const std::string id = macText(hostSpec(3341).mac);
  ASSERT_TRUE(service_.start(id, "等待", untilStopped).has_value());
  EXPECT_EQ(service_.close().error().message(), "请先停止 RCU 网络任务");
  EXPECT_NE(service_.socket(), nullptr);

  // stop() only passes the request on and returns; the closing event tells when the task has
  // ended.
  service_.stop();
  const Json finished = sink_.waitFor("rcu-finished", [](const Json&) { return true; });
  ASSERT_FALSE(finished.is_null());
  EXPECT_EQ(finished, Json::array({"已停止，保留已读取数据"}));

  const size_t before = sink_.size();
  // This close requires an idle service and follows the closing event directly, so the task must
  // no longer count as running once "rcu-finished" is out.
  ASSERT_TRUE(service_.close().has_value());
  const auto events = sink_.events();
  // Log lines of a last round may come in between, so the number of new events is only a minimum.
  // The final two are fixed: the connection event, then the list with the host offline, and
  // nothing after them.
  ASSERT_GE(events.size(), before + 2);
  EXPECT_EQ(events[events.size() - 2].name, "rcu-connection");
  EXPECT_EQ(events[events.size() - 2].args, Json::array({false}));
  EXPECT_EQ(events.back().name, "rcu-hosts");
  ASSERT_EQ(events.back().args.at(0).size(), 1u);
  EXPECT_FALSE(events.back().args.at(0)[0].at("Online").get<bool>());
}

TEST_F(ServiceTest, ExitStopsTheTaskAndClosesWithoutWaitingForIdle) {
  startHosts({hostSpec(3341)});
  ASSERT_FALSE(openAndDiscover(1).is_null());
  ASSERT_TRUE(service_.start(macText(hostSpec(3341).mac), "等待", untilStopped).has_value());
  service_.beginShutdown();
  // With requireIdle false a running task does not refuse the close. The close waits for the task,
  // so "rcu-finished" can be checked at once without another wait.
  ASSERT_TRUE(service_.closeConnection(nullptr, false).has_value());
  EXPECT_EQ(sink_.args("rcu-finished").size(), 1u);
  EXPECT_EQ(service_.socket(), nullptr);
  EXPECT_EQ(service_.open(config()).error().message(), "程序正在退出");
  EXPECT_EQ(service_.search().error().message(), kRCUNotOpen);
}

TEST_F(ServiceTest, CredentialRegistersNeverReachTheLogs) {
  // No simulated hosts are started here, which leaves port 3341 free for the test's own socket and
  // keeps other replies out of the "rx" lines.
  ASSERT_TRUE(service_.open(config()).has_value());
  auto socket = service_.socket();
  ASSERT_NE(socket, nullptr);

  // A raw register write that touches the credential range (offset 0x244 reaches 0x247).
  auto peer = UdpSocket::bind(UdpAddress{ip_, 3341});
  ASSERT_TRUE(peer.has_value()) << peer.error().message();
  // The layout is a count, then for each register a 4-byte little-endian address and a 4-byte
  // value. The address goes to bytes 1 to 4, and the value 11 22 33 44 covers 0x244 to 0x247.
  Bytes write{1, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  putLe32(&write[1], 0x244);
  const Bytes writePacket = encodeRCU(kHeadAA55, rcucmd::kWriteRegisters, 1, 1, write, {});
  ASSERT_TRUE(service_.send(*socket, UdpAddress{ip_, 3341}, writePacket).has_value());

  // A register read reply carrying 0x21C, and one carrying 0x100 only.
  Bytes secret{2, 0, 1, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  // The second entry starts at byte 9, after the count and the first entry's 4 + 4 bytes. The
  // credential address thus comes second, behind the harmless 0x100, so a check of the first entry
  // alone would miss it.
  putLe32(&secret[9], 0x21C);
  Bytes plain{1, 0, 1, 0, 0, 1, 2, 3, 4};
  const UdpAddress service = socket->localAddress();
  ASSERT_TRUE((*peer)->sendTo(service, encodeRCU(kHeadAA55, rcucmd::kReadRegisters, 2, 1, secret, {})).has_value());
  ASSERT_TRUE((*peer)->sendTo(service, encodeRCU(kHeadAA55, rcucmd::kReadRegisters, 3, 1, plain, {})).has_value());
  // The secret reply goes out first and produces an "info" line, so the first "rx" line belongs to
  // the plain reply and shows that both have been handled.
  ASSERT_FALSE(sink_.waitFor("rcu-log", [](const Json& a) { return a.at(0).at("Kind") == "rx"; }).is_null());

  EXPECT_EQ(sink_.logTexts("info").back(), "RX 已收到 RCU 凭据寄存器应答，省略原始报文");
  const std::vector<std::string> info = sink_.logTexts("info");
  EXPECT_NE(std::find(info.begin(), info.end(), "TX 已发送 RCU 受保护寄存器写入命令"), info.end());
  const std::vector<std::string> rx = sink_.logTexts("rx");
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0], ip_.text() + ":3341 " + hexBytes(encodeRCU(kHeadAA55, rcucmd::kReadRegisters, 3, 1, plain, {})));
  for (const std::string& tx : sink_.logTexts("tx")) EXPECT_EQ(tx.find("11 22 33 44"), std::string::npos) << tx;

  ASSERT_TRUE(service_.close().has_value());
  const std::string journal = readFiles(dir_.path() / "logs" / "network");
  EXPECT_EQ(journal.find("AA BB CC DD"), std::string::npos);
  EXPECT_EQ(journal.find("11 22 33 44"), std::string::npos);
}

// Every datagram out and in is one line with the peer and all its bytes, on the page and in the
// journal alike; one that does not decode is still logged.
TEST_F(ServiceTest, TrafficLinesCarryThePeerAndEveryByte) {
  ASSERT_TRUE(service_.open(config()).has_value());
  auto socket = service_.socket();
  ASSERT_NE(socket, nullptr);
  // Port 0 lets the system choose a free port; the actual one is read back to build the expected
  // lines.
  auto peer = UdpSocket::bind(UdpAddress{ip_, 0});
  ASSERT_TRUE(peer.has_value()) << peer.error().message();
  const UdpAddress peerAddress = (*peer)->localAddress();
  const std::string from = ip_.text() + ":" + std::to_string(peerAddress.port);

  const Bytes request = encodeRCU(kHeadAA56, rcucmd::kReadRegisters, 9, 1, Bytes{1, 0, 1, 0, 0}, MacAddress{0, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE});
  ASSERT_TRUE(service_.send(*socket, peerAddress, request).has_value());
  // The first search round, sent at the open, may log its lines before or after this one.
  std::vector<std::string> toPeer;
  // No wait is needed, because send() logs its line before it returns.
  for (const std::string& line : sink_.logTexts("tx")) {
    if (line.starts_with(from + " ")) toPeer.push_back(line);
  }
  EXPECT_EQ(toPeer, std::vector<std::string>{from + " " + hexBytes(request)});

  // An empty datagram is valid in UDP and must still give a line: the peer, a space and no bytes.
  // The reply has to stay last, since the wait below looks for cases[2] and takes it as proof that
  // the earlier ones were logged.
  const struct {
    const char* what;
    Bytes datagram;
    std::string line;
  } cases[] = {
      {"empty", Bytes{}, from + " "},
      {"one byte", Bytes{0x0A}, from + " 0A"},
      {"a reply", encodeRCU(kHeadAA55, rcucmd::kReadRegisters, 9, 1, Bytes{1, 0, 1, 0, 0, 0xFF, 0, 0x7F, 0x80}, {}),
       from + " " + hexBytes(encodeRCU(kHeadAA55, rcucmd::kReadRegisters, 9, 1, Bytes{1, 0, 1, 0, 0, 0xFF, 0, 0x7F, 0x80}, {}))},
  };
  for (const auto& c : cases) ASSERT_TRUE((*peer)->sendTo(socket->localAddress(), c.datagram).has_value()) << c.what;
  ASSERT_FALSE(sink_.waitFor("rcu-log", [&](const Json& a) { return a.at(0).at("Text") == cases[2].line; }).is_null());
  const std::vector<std::string> rx = sink_.logTexts("rx");
  ASSERT_EQ(rx.size(), std::size(cases));
  for (size_t i = 0; i < rx.size(); ++i) EXPECT_EQ(rx[i], cases[i].line) << cases[i].what;

  ASSERT_TRUE(service_.close().has_value());
  const std::string journal = readFiles(dir_.path() / "logs" / "network");
  // The quotes around the text require it to be a complete JSON string, so a shortened line or one
  // with additions would not match.
  EXPECT_NE(journal.find("\"" + from + " " + hexBytes(request) + "\""), std::string::npos);
  for (const auto& c : cases) EXPECT_NE(journal.find("\"" + c.line + "\""), std::string::npos) << c.what;
}

class Watcher : public PacketWatcher {
 public:
  // Runs on the receive task with the service's lock held, so it uses the non-blocking trySend.
  // The queue carries the packets over to the test's thread.
  void offer(const RCUPacket& p) override { seen.trySend(p); }
  Chan<RCUPacket> seen{8};
};

TEST_F(ServiceTest, PacketWatcherSeesDecodedPacketsWithTheirSender) {
  startHosts({hostSpec(3341)});
  auto watcher = std::make_shared<Watcher>();
  // Installed before the open so that the replies to the very first round already pass through it.
  ASSERT_TRUE(service_.installUpgradeCompletion(watcher));
  EXPECT_FALSE(service_.installUpgradeCompletion(std::make_shared<Watcher>())) << "one watcher at a time";
  ASSERT_FALSE(openAndDiscover(1).is_null());
  RCUPacket p;
  ASSERT_EQ(watcher->seen.receiveFor(p, 5s), RecvStatus::Ok);
  EXPECT_EQ(p.cmd, kSearch);
  EXPECT_EQ(p.peer, (UdpAddress{ip_, 3341}));
  service_.removeUpgradeCompletion(watcher.get());
  EXPECT_TRUE(service_.installUpgradeCompletion(std::make_shared<Watcher>()));
}

}  // namespace
