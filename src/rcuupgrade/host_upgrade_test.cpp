// Host upgrades and configuration downloads against a simulated host on a loopback address of
// the test's own, with the host's TFTP side on a free port.
#include "rcuupgrade/host_upgrade.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "link/rcu_commands.h"
#include "rcunet/rcunet_testing.h"
#include "rcuupgrade/config_frames_testing.h"
#include "rcuupgrade/upgrade_completion.h"
#include "sim/host_upgrade.h"

using namespace std::chrono_literals;

namespace {

// The port of the simulated host in all tests here, and the first of the five, 3341 to 3345, on
// which FirmwareUpgradeSucceeds looks for a preparation datagram.
constexpr uint16_t kHostPort = 3341;
// The closing text of a task ended by service_.stop(). It is the same for a stop in the transfer
// and in the wait, so those tests tell the two apart by the last step.
constexpr char kStopped[] = "已停止，保留已读取数据";

// The MD5 as the page gets it with the chosen file: upper-case hex.
std::string fileMD5(ByteView bytes) { return hexCompact(md5(bytes)); }

// The factor 131 is odd, so each run of 256 bytes holds every value once. Two seeds give files of
// equal length that differ at every position, and so do their MD5s.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 131 + seed);
  return b;
}

// Joins the simulated host, its TFTP side and the service under test. Call startHost() first:
// setWindow() reads the port from upgrades_, and upgrade() needs hostID_. The results are read
// back from the events collected in sink_, not from return values.
class HostUpgradeTest : public LoopbackNetworkTest {
 protected:
  // A host in the form `head` with its upgrade side, found by an opened service.
  void startHost(uint8_t head, RCUConfig c) {
    SimHostSpec spec = hostSpec(kHostPort, head);
    spec.appVersion = "APP_V2.6.1";
    startHosts({spec});
    auto upgrades = SimUpgradeServer::start(*server_, 0);
    // The ASSERT macros can stand only in a function that returns void, so the results go out
    // through upgrades_ and hostID_.
    ASSERT_TRUE(upgrades.has_value()) << upgrades.error().message();
    upgrades_ = std::move(*upgrades);
    ASSERT_FALSE(openAndDiscover(1, c).is_null());
    // The ID is assigned on discovery, so it can be read from the host table only after
    // openAndDiscover().
    hostID_ = tableHost(kHostPort).ID;
    // Long enough for a report that does come. Cases that let the wait run out set a shorter
    // window afterwards.
    setWindow(5s);
  }
  void startHost(uint8_t head = kHeadAA56) { startHost(head, config()); }

  void setWindow(std::chrono::milliseconds window) {
    // The settings are handed over as a whole, so the TFTP port has to be given again with each
    // new window; without it the service would not send to the port of upgrades_.
    service_.setUpgradeSettings({.tftpPort = upgrades_->tftpAddress(ip_)->port, .reportWindow = window});
  }

  SimUpgradeSide& side() { return host(kHostPort).upgrade(); }

  void behave(SimUpgradeBehaviour b) {
    // Caps the simulated restart at 20 ms so that no test sits through a longer one; a shorter
    // delay is kept. Each call hands over a full behaviour, so behave({}) goes back to a host
    // without faults.
    b.restartDelay = std::min(b.restartDelay, 20ms);
    side().setBehaviour(std::move(b));
  }

  // Starts the firmware upgrade of `image` (as a BIN file) and waits for its end; returns the
  // closing text.
  std::string upgrade(const Bytes& image) {
    const std::string path = dir_.write("app.bin", image);
    // A refused start is recorded with EXPECT, as a function that returns a string cannot use
    // ASSERT. The call then still goes on to finished().
    Status started = startRCUUpgrade(service_, hostID_, path, fileMD5(image));
    EXPECT_TRUE(started.has_value()) << started.error().message();
    return finished();
  }

  std::string finished(std::chrono::milliseconds timeout = 20s) {
    Json args = sink_.waitFor("rcu-finished", [](const Json&) { return true; }, timeout);
    // A timeout gives a null Json, which is turned into a text of its own, so the caller's
    // comparison fails with a readable message instead of an exception from at(0).
    return args.is_null() ? "(not finished)" : args.at(0).get<std::string>();
  }

  // Each event holds the step number, its state, its text and the elapsed time, at indexes 0 to 3.
  std::vector<Json> steps() const { return sink_.args("rcu-upgrade-step"); }
  Json lastStep() const {
    auto all = steps();
    // Null when no step was reported; at() on a null Json throws, so check for it where a missing
    // step is possible.
    return all.empty() ? Json() : all.back();
  }

  // The host's entry as the service keeps it, with what an upgrade may change.
  void expectHostUnchanged() {
    const RCUHost now = tableHost(kHostPort);
    EXPECT_EQ(now.ID, hostID_);
    EXPECT_EQ(now.IP, ip_.text());
    EXPECT_TRUE(now.Online);
    // The version that startHost() gave the host. An accepted firmware report would have put
    // APP_V2.7.0 here.
    EXPECT_EQ(now.Info.at("APP 版本"), "APP_V2.6.1");
  }

  std::unique_ptr<SimUpgradeServer> upgrades_;
  std::string hostID_;
};

// Whether the service would take a packet for the success report of the host 127.1.2.3
// (MAC 00:1A:2B:3C:0D:0D) as the watcher sees it.
TEST(RCUUpgradeCompletionTest, MatchesTheReportOfTheUpgradedHostOnly) {
  RCUHost host;
  host.IP = "127.1.2.3";
  const MacAddress mac{0x00, 0x1A, 0x2B, 0x3C, 0x0D, 0x0D};
  const UdpAddress fromHost{*Ipv4Address::parse("127.1.2.3"), 3341};
  const UdpAddress fromOther{*Ipv4Address::parse("127.1.2.4"), 3341};
  // A report is exactly 21 bytes; byte 0 is the status, where 1 means success.
  Bytes report(21, 0);
  report[0] = 1;
  // The defaults make an acceptable report, so each case below changes only what it is about.
  // Empty `data` stands for the standard report, so this helper cannot build a packet without
  // data.
  auto packet = [&](uint8_t head, MacAddress m, UdpAddress peer, uint16_t frame = 0x8001, Bytes data = {}) {
    RCUPacket p;
    p.head = head;
    p.cmd = rcucmd::kUpgradeReply;
    p.frame = frame;
    p.mac = m;
    p.data = data.empty() ? report : data;
    p.peer = peer;
    return p;
  };
  Bytes failed = report;
  failed[0] = 0;
  MacAddress otherMac = mac;
  // Only the last byte differs (0x0E for 0x0D), so a comparison of part of the address would be
  // caught.
  otherMac[5] = 0x0E;
  struct Case {
    const char* what;
    RCUPacket packet;
    bool taken;
  };
  const Case cases[] = {
      {"AA56 with the host's MAC", packet(kHeadAA56, mac, fromHost), true},
      {"AA56 with the host's MAC from another IP", packet(kHeadAA56, mac, fromOther), true},
      {"AA56 with another MAC", packet(kHeadAA56, otherMac, fromHost), false},
      {"AA55 from the host's IP", packet(kHeadAA55, {}, fromHost), true},
      {"AA55 from another IP", packet(kHeadAA55, {}, fromOther), false},
      {"another frame number", packet(kHeadAA56, mac, fromHost, 0x0001), false},
      {"20 data bytes", packet(kHeadAA56, mac, fromHost, 0x8001, Bytes(report.begin(), report.end() - 1)), false},
      {"22 data bytes", packet(kHeadAA56, mac, fromHost, 0x8001, [&] { Bytes b = report; b.push_back(0); return b; }()),
       false},
      {"status 0", packet(kHeadAA56, mac, fromHost, 0x8001, failed), false},
      {"no sender", packet(kHeadAA56, mac, UdpAddress{}), false},
  };
  for (const Case& c : cases) {
    // A new watcher for each case, since one that had taken a report would carry it into the next
    // case.
    RCUUpgradeCompletion watcher(host, mac);
    watcher.offer(c.packet);
    RCUPacket got;
    // The deadline is already reached, so wait() does not block: it returns Ok if offer() kept the
    // packet, and the case counts as not taken otherwise.
    EXPECT_EQ(watcher.wait(got, std::chrono::steady_clock::now(), {}) == RecvStatus::Ok, c.taken) << c.what;
  }

  RCUPacket another = packet(kHeadAA56, mac, fromHost, 0x8001, report);
  // Byte 0 still says success, so this second report would be acceptable by itself and differs
  // only in its content.
  another.data[1] = 'X';
  RCUUpgradeCompletion watcher(host, mac);
  watcher.offer(packet(kHeadAA56, mac, fromHost));
  watcher.offer(another);
  RCUPacket got;
  ASSERT_EQ(watcher.wait(got, std::chrono::steady_clock::now(), {}), RecvStatus::Ok);
  EXPECT_EQ(got.data, report) << "a report already waiting keeps its place";
  // The second report was dropped, not queued: after the first is fetched, nothing is left.
  EXPECT_EQ(watcher.wait(got, std::chrono::steady_clock::now(), {}), RecvStatus::Timeout);
}

// Every stage in order, the bytes the host stored, the report's version in the host table, and
// the TFTP socket on the address the system routes to the host from (LocalIP 0.0.0.0): the
// simulated host takes the file only from the address the announcement named.
TEST_F(HostUpgradeTest, FirmwareUpgradeSucceeds) {
  RCUConfig c = config();
  c.LocalIP = "0.0.0.0";
  startHost(kHeadAA56, c);
  const Bytes image = pattern(1537, 1);  // three full blocks and one byte

  EXPECT_EQ(upgrade(image), "任务完成");
  // Equality with the whole image also shows that the last block, of a single byte, arrived and
  // that nothing was added after it.
  EXPECT_EQ(side().storedFile(), image);
  // The local file is app.bin, so the name sent for firmware is not simply the name on disk.
  EXPECT_EQ(side().storedName(), "rcu-app.bin");

  std::vector<std::pair<int, std::string>> seen;
  for (const Json& s : steps()) seen.emplace_back(s.at(0).get<int>(), s.at(1).get<std::string>());
  // Step 5 is missing on purpose: it appears when the wait ends without a report, as in the
  // NeverReports case. A success goes from 4 straight to 6.
  const std::vector<std::pair<int, std::string>> want{
      {1, "running"}, {2, "running"}, {3, "running"}, {4, "running"}, {6, "success"}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(lastStep().at(2), "升级成功，已收到新固件运行成功上报，APP 版本：APP_V2.7.0");
  EXPECT_EQ(sink_.args("rcu-upgrade-status").back(), Json::array({lastStep().at(2)}));
  double previous = 0;
  for (const Json& s : steps()) {
    EXPECT_GE(s.at(3).get<double>(), previous) << "elapsed time counts up";
    previous = s.at(3).get<double>();
  }

  // The transfer stage reports the running total after each block: 512, 1024, 1536, and then 1537
  // for the one byte left over. Events of other stages are skipped, but the total at index 2 must
  // be 1537 in all of them.
  std::vector<int64_t> transferred;
  for (const Json& p : sink_.args("rcu-upgrade-progress")) {
    EXPECT_EQ(p.at(2), 1537);
    if (p.at(0) == "传输固件") transferred.push_back(p.at(1).get<int64_t>());
  }
  EXPECT_EQ(transferred, (std::vector<int64_t>{512, 1024, 1536, 1537}));
  const Json last = sink_.args("rcu-upgrade-progress").back();
  EXPECT_EQ(last.at(0), "固件写入完成，正在请求设备复位、重启");
  EXPECT_DOUBLE_EQ(last.at(3).at("Percent").get<double>(), 100.0);

  // Exactly one wait is announced. Its first value, in seconds, must lie just under the 5 s window
  // set by startHost(); the second is true because the host answered the notification.
  const std::vector<Json> waits = sink_.args("rcu-upgrade-wait");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GT(waits[0].at(0).get<double>(), 4.0);
  EXPECT_LE(waits[0].at(0).get<double>(), 5.0);
  EXPECT_EQ(waits[0].at(1), true);

  const RCUHost after = tableHost(kHostPort);
  // The new version reaches the table from the report itself; the test makes no second discovery.
  EXPECT_EQ(after.Info.at("APP 版本"), "APP_V2.7.0");
  EXPECT_TRUE(after.Online);
  EXPECT_EQ(after.Protocol, "AA56");

  const std::vector<std::string> info = sink_.logTexts("info");
  // Compares only the start of a line, as some lines go on with values the test does not fix, such
  // as the port after the TFTP address.
  auto logged = [&](std::string_view prefix) {
    return std::any_of(info.begin(), info.end(), [&](const std::string& t) { return t.starts_with(prefix); });
  };
  EXPECT_TRUE(logged("TFTP 本地=127.")) << "bound to the routed address, not 0.0.0.0";
  EXPECT_TRUE(logged("收到主机升级成功上报：" + ip_.text() + ":3341 frame=0x8001 APP=APP_V2.7.0"));
  EXPECT_TRUE(logged("升级成功，已收到新固件运行成功上报，APP 版本：APP_V2.7.0；文件 "));
  const std::vector<std::string> sent = sink_.logTexts("tx");
  for (int port = 3341; port <= 3345; ++port) {
    // The whole log line is compared, so this matches only a datagram of the single byte 00, and
    // std::count makes sure that it went out once to each port.
    const std::string opener = ip_.text() + ":" + std::to_string(port) + " 00";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), opener), 1) << "the preparation datagram to " << port;
  }
}

// A configuration keeps its file name; the host reports the version it already ran.
TEST_F(HostUpgradeTest, ConfigurationDownloadSucceeds) {
  startHost(kHeadAA55);
  // Two frames of 610 and 410 bytes and 24 zero bytes, 1044 in all. The zeros after the last frame
  // belong to the file and must reach the host as well.
  const Bytes file = [] {
    Bytes out = configFrame(1, 2, pattern(600, 3));
    const Bytes second = configFrame(2, 2, pattern(400, 9));
    out.insert(out.end(), second.begin(), second.end());
    out.resize(out.size() + 24, 0);
    return out;
  }();
  const std::string path = dir_.write("room-1203.dat", file);

  ASSERT_TRUE(startRCUConfigDownload(service_, hostID_, path, fileMD5(file)).has_value());
  EXPECT_EQ(finished(), "任务完成");
  EXPECT_EQ(side().storedFile(), file);
  EXPECT_EQ(side().storedName(), "room-1203.dat");
  EXPECT_EQ(lastStep().at(0), 6);
  EXPECT_EQ(lastStep().at(2), "配置文件下发成功，校验保存并重启后已收到主机成功上报，APP 版本：APP_V2.6.1");
  // The transfer stage has a name of its own for configurations; firmware uses "传输固件".
  bool configStage = false;
  for (const Json& p : sink_.args("rcu-upgrade-progress")) configStage |= p.at(0) == "传输配置文件";
  EXPECT_TRUE(configStage);
  // The kind of file is told by the command: the host must see one configuration announcement and
  // no firmware announcement.
  EXPECT_EQ(host(kHostPort).received(rcucmd::kAnnounceConfig), 1);
  EXPECT_EQ(host(kHostPort).received(rcucmd::kAnnounceFirmware), 0);
}

// Files are checked, and compared with the page's choice, before anything is sent.
TEST_F(HostUpgradeTest, FilesThatChangedOrFailTheirChecksAreRefusedBeforeSending) {
  startHost();
  const Bytes image = pattern(700, 5);
  const std::string bin = dir_.write("app.bin", image);
  const std::string md5Lower = md5Hex(image);
  // Makes sure that the digest contains a letter. With digits only, the lower-case case below
  // would hold the right MD5 and prove nothing.
  ASSERT_NE(md5Lower, fileMD5(image));
  const Bytes dat = configFrame(1, 1, pattern(30, 1));
  Bytes damaged = dat;
  // The header takes bytes 0 to 9, so this flips a bit in the third content byte: the header stays
  // valid and only the CRC fails.
  damaged[12] ^= 1;
  const std::string goodDat = dir_.write("good.dat", dat);
  const std::string badDat = dir_.write("bad.dat", damaged);

  struct Case {
    bool config;
    std::string path;
    std::string md5;
    std::string error;
  };
  // Where a file must fail its own checks, the case passes its correct MD5, so the comparison
  // cannot be what refuses it. The good DAT file is tried with the MD5 of its content alone, which
  // must not match, as the digest covers the whole file.
  const Case cases[] = {
      {false, bin, md5Lower, "固件文件已变化，请重新选择并核对"},
      {false, bin, "", "固件文件已变化，请重新选择并核对"},
      {false, bin, fileMD5(pattern(700, 6)), "固件文件已变化，请重新选择并核对"},
      {false, goodDat, fileMD5(dat), "RCU 网络升级请选择主机 APP 的 HEX、IHEX 或 BIN 文件"},
      {false, dir_.write("empty.bin", Bytes{}), fileMD5(Bytes{}), "文件为空或超过大小限制"},
      {true, goodDat, fileMD5(pattern(30, 1)), "配置文件已变化，请重新选择并核对"},
      {true, badDat, fileMD5(damaged), "配置文件第 1 帧 CRC 校验失败"},
      {true, bin, fileMD5(image), "配置下发请选择 DAT 文件"},
  };
  for (const Case& c : cases) {
    Status s = c.config ? startRCUConfigDownload(service_, hostID_, c.path, c.md5)
                        : startRCUUpgrade(service_, hostID_, c.path, c.md5);
    ASSERT_FALSE(s.has_value()) << c.path;
    EXPECT_EQ(s.error().message(), c.error) << c.path;
  }
  // The refusal is the return value of the start call, so no closing event may follow it.
  EXPECT_TRUE(sink_.args("rcu-finished").empty()) << "no task started";
  for (uint8_t cmd : {rcucmd::kAnnounceFirmware, rcucmd::kAnnounceConfig}) EXPECT_EQ(host(kHostPort).received(cmd), 0);

  // File and MD5 are valid here, which leaves the unknown host as the only reason to refuse.
  EXPECT_EQ(startRCUUpgrade(service_, "no-such-host", bin, fileMD5(image)).error().message(), "请选择 RCU 主机");
}

// One fault of the simulated host and the last step it must lead to. The name becomes part of the
// test's name, so it must be unique and hold only letters and digits.
struct FaultCase {
  const char* name;
  uint8_t head;
  SimUpgradeBehaviour behaviour;
  // 400 ms where the wait is meant to run out, as the case then takes at least that long; 5 s
  // where it must not. Keep it well above the 20 ms cap in behave().
  std::chrono::milliseconds window;
  // 1 is the announcement, 2 the transfer, 3 the host's check, 5 a wait without a report and 6 the
  // success.
  int step;
  std::string state;
  std::string text;
  bool stored;  // the host verified and kept the file
};

class HostUpgradeFaults : public HostUpgradeTest, public ::testing::WithParamInterface<FaultCase> {};

// Shared by the four cases whose report is missing or not acceptable. It must stay above the
// instantiation, as objects of one file are initialised from top to bottom.
const std::string kReportTimeout =
    "固件写入已完成，等待升级成功上报超时，主机运行结果未确认。请观察 RCU 运行指示灯，并重新搜索主机核对 APP 版本";

// The same foreign report appears twice with opposite results: with AA55 the wait runs out, with
// AA56 the MAC still matches and the upgrade succeeds. A single lost acknowledgement and an
// unanswered notification must not spoil the upgrade either.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostUpgradeFaults,
    ::testing::Values(
        FaultCase{"Refused", kHeadAA56, {.refuse = 0x01}, 5s, 1, "error", "主机拒绝升级，状态 0x01", false},
        FaultCase{"TFTPError", kHeadAA56, {.tftpErrorBlock = 2, .tftpErrorCode = 3}, 5s, 2, "error",
                  "TFTP 第 2 块失败：主机 TFTP 错误码 3", false},
        FaultCase{"SilentMidTransfer", kHeadAA56, {.silentFromBlock = 2}, 5s, 2, "error",
                  "TFTP 第 2 块失败：等待块 2 应答超时", false},
        FaultCase{"LostAckIsResent", kHeadAA55, {.loseAcks = 1}, 5s, 6, "success",
                  "升级成功，已收到新固件运行成功上报，APP 版本：APP_V2.7.0", true},
        FaultCase{"MD5Mismatch", kHeadAA56, {.md5Mismatch = true}, 5s, 3, "error",
                  "主机校验失败，状态 0x02，未请求重启", false},
        FaultCase{"NeverReports", kHeadAA56, {.neverReport = true}, 400ms, 5, "warning", kReportTimeout, true},
        FaultCase{"ReportFromAnotherIP", kHeadAA55, {.foreignReport = true}, 400ms, 5, "warning", kReportTimeout, true},
        FaultCase{"ReportWithAnotherMAC", kHeadAA56, {.wrongMac = true}, 400ms, 5, "warning", kReportTimeout, true},
        FaultCase{"ShortReport", kHeadAA55, {.shortReport = true}, 400ms, 5, "warning", kReportTimeout, true},
        FaultCase{"AA56ReportFromAnotherIPCountsByMAC", kHeadAA56, {.foreignReport = true}, 5s, 6, "success",
                  "升级成功，已收到新固件运行成功上报，APP 版本：APP_V2.7.0", true},
        FaultCase{"NotificationUnanswered", kHeadAA56, {.silentNotification = true}, 5s, 6, "success",
                  "升级成功，已收到新固件运行成功上报，APP 版本：APP_V2.7.0", true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Each fault ends at its step, as an error before the host confirmed the write and as a warning
// after it; the task's closing text and status line carry the same text; the host stays in the
// table as it was unless its report came.
TEST_P(HostUpgradeFaults, EndsAtItsStep) {
  const FaultCase& c = GetParam();
  startHost(c.head);
  // Comes after startHost(), which sets 5 s itself and would overwrite the case's window.
  setWindow(c.window);
  behave(c.behaviour);
  // Three blocks of 512, 512 and 476 bytes, so a fault at block 2 falls in the middle of the
  // transfer.
  const Bytes image = pattern(1500, 7);

  const std::string closing = upgrade(image);
  const Json last = lastStep();
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(last.at(0), c.step);
  EXPECT_EQ(last.at(1), c.state);
  EXPECT_EQ(last.at(2), c.text);
  EXPECT_EQ(closing, c.state == "success" ? "任务完成" : c.text);
  EXPECT_EQ(sink_.args("rcu-upgrade-status").back(), Json::array({c.text}));
  EXPECT_EQ(side().storedFile().empty(), !c.stored);
  // After a success the version in the table is the new one, so the comparison holds only for the
  // other endings.
  if (c.state != "success") expectHostUnchanged();

  const bool announced = c.behaviour.refuse == 0;
  EXPECT_EQ(side().writeRequests() > 0, announced) << "no TFTP traffic after a refusal";
  const std::vector<Json> waits = sink_.args("rcu-upgrade-wait");
  // The wait begins only once the host has confirmed the write, so faults in steps 1 to 3 must not
  // announce one.
  EXPECT_EQ(waits.size(), c.stored ? 1u : 0u);
  if (!waits.empty()) {
    EXPECT_EQ(waits[0].at(1), !c.behaviour.silentNotification);
  }
  EXPECT_EQ(host(kHostPort).received(rcucmd::kWriteComplete), c.stored ? 1 : 0) << "restart only after the check";
}

// Stopping ends the task at once, wherever it stands; the watcher goes with it, so the next
// upgrade can wait for its own report.
TEST_F(HostUpgradeTest, StopDuringTheTransferAndDuringTheWait) {
  startHost();
  // Six blocks, so the stop after the second leaves most of the file unsent.
  const Bytes image = pattern(3000, 2);

  // Blocks 1 and 2 are acknowledged and block 3 is not, which holds the task in the transfer.
  behave({.silentFromBlock = 3});
  const std::string path = dir_.write("app.bin", image);
  ASSERT_TRUE(startRCUUpgrade(service_, hostID_, path, fileMD5(image)).has_value());
  // 1024 bytes means that block 2 is through, so the stop is sure to fall in the transfer and not
  // before it.
  ASSERT_FALSE(sink_.waitFor("rcu-upgrade-progress", [](const Json& a) { return a.at(1) == 1024; }).is_null());
  service_.stop();
  EXPECT_EQ(finished(2s), kStopped);
  EXPECT_EQ(lastStep().at(0), 2);
  EXPECT_EQ(lastStep().at(1), "error");

  setWindow(60s);
  behave({.neverReport = true});
  // sink_ still holds the first run's events. Searching from this mark keeps its "rcu-finished"
  // from being taken for the end of the second run.
  const size_t mark = sink_.size();
  ASSERT_TRUE(startRCUUpgrade(service_, hostID_, path, fileMD5(image)).has_value());
  // This event shows that the write is confirmed and the wait has begun; stopping earlier would
  // end in an error at a lower step.
  ASSERT_FALSE(sink_.waitFor("rcu-upgrade-wait", [](const Json&) { return true; }, 10s, mark).is_null());
  service_.stop();
  const Json end = sink_.waitFor("rcu-finished", [](const Json&) { return true; }, 2s, mark);
  ASSERT_FALSE(end.is_null()) << "the 60 s window does not hold the stop";
  EXPECT_EQ(end.at(0), kStopped);
  EXPECT_EQ(lastStep().at(0), 5);
  // The host already holds the file at this point, so the stop leaves a warning where the one in
  // the transfer left an error.
  EXPECT_EQ(lastStep().at(1), "warning");
  EXPECT_EQ(lastStep().at(2), "固件写入已完成，主机运行结果未确认：操作已取消");

  setWindow(5s);
  // Clears neverReport, which would otherwise let this last run end in a timeout.
  behave({});
  const size_t again = sink_.size();
  ASSERT_TRUE(startRCUUpgrade(service_, hostID_, path, fileMD5(image)).has_value());
  const Json next = sink_.waitFor("rcu-finished", [](const Json&) { return true; }, 20s, again);
  ASSERT_FALSE(next.is_null());
  EXPECT_EQ(next.at(0), "任务完成");
}

}  // namespace
