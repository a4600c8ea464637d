// Burning tasks end to end against the simulator's bus, over a pseudo-terminal and through an
// RCU host's pass-through; the checks of a request; the single commands' bytes.
#include "bootloader/burn.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "base/cancel.h"
#include "bootloader/burn_testing.h"
#include "link/pty_testing.h"

namespace {

// ---- Start's checks ------------------------------------------------------------------------

TEST(PlanBurn, RefusesBadRequestsWithThePagesMessages) {
  TempDir dir{"rcu-burn-"};
  const std::string file = dir.write("fw.bin", firmwareBytes(1000));
  struct Case {
    const char* name;
    std::function<void(Task&)> change;
    bool udp;
    std::string want;
  };
  const Case cases[] = {
      {"From not hex", [](Task& t) { t.From = "GG"; }, false, "本机地址须为十六进制"},
      {"Kind too wide", [](Task& t) { t.Kind = "1FF"; }, false, "设备类型须为十六进制"},
      {"Valid not hex", [](Task& t) { t.Valid = ""; }, false, "有效时间须为十六进制"},
      {"range beyond 0xFF", [](Task& t) { t.Start = "F0", t.Range = "20"; }, false, "目标地址范围无效"},
      {"range 0", [](Task& t) { t.Range = "0"; }, false, "目标地址范围无效"},
      {"timeout 0", [](Task& t) { t.Timeout = 0; }, false, "请检查波特率、超时与重发设置"},
      {"timeout 60001", [](Task& t) { t.Timeout = 60001; }, false, "请检查波特率、超时与重发设置"},
      {"repeat 256", [](Task& t) { t.Repeat = 256; }, false, "请检查波特率、超时与重发设置"},
      {"interval -1", [](Task& t) { t.Interval = -1; }, false, "请检查波特率、超时与重发设置"},
      {"boot baud 0", [](Task& t) { t.BootBaud = 0; }, false, "请检查波特率、超时与重发设置"},
      {"upgrade baud beyond the 16-bit code", [](Task& t) { t.UpgradeBaud = 9216000; }, false,
       "请检查波特率、超时与重发设置"},
      {"channel 3 over UDP", [](Task& t) { t.Channel = 3; }, true, "请检查 UDP 透传设置"},
      {"forward time-out 256 over UDP", [](Task& t) { t.ForwardTimeout = 256; }, true, "请检查 UDP 透传设置"},
      {"single command over UDP", [](Task& t) { t.Action = kActionJump; }, true, "旧版仅在串口模式提供独立命令"},
      {"unknown action", [](Task& t) { t.Action = "dance"; }, false, "未知操作"},
      {"no devices", [](Task& t) { t.Devices.clear(); }, false, "请先搜索并勾选升级设备"},
      {"group of two types",
       [](Task& t) {
         t.Action = kActionGroup;
         t.Devices = {{.Address = 1, .Kind = 0x1A}, {.Address = 2, .Kind = 0x1B}};
       },
       false, "群组升级只能选择同一设备类型；不同类型请逐台升级"},
      {"address out of range", [](Task& t) { t.Devices = {{.Address = 256, .Kind = 0x1A}}; }, false,
       "设备地址或类型无效"},
      {"type without a profile", [](Task& t) { t.Devices = {{.Address = 1, .Kind = 0x30}}; }, false,
       "请先配置设备类型 0x30 的升级参数"},
      {"missing firmware file", [](Task& t) { t.File = "/nonexistent/fw.bin"; }, false, ""},
  };
  ProfileLoader profiles = [] {
    return Result<ProfileLookup>(ProfileLookup([](int kind) -> Result<UpgradeProfile> {
      if (kind == 0x30) return fail(errorf("请先配置设备类型 0x%02X 的升级参数", kind));
      return UpgradeProfile{256, 512};
    }));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Task t = quickTask(kActionUpgrade);
    t.File = file;
    t.Devices = {{.Address = 1, .Kind = 0x1A}};
    c.change(t);
    auto plan = planBurn(t, c.udp, profiles);
    ASSERT_FALSE(plan);
    if (!c.want.empty()) {
      EXPECT_EQ(plan.error().message(), c.want);
    }
  }
}

TEST(PlanBurn, AcceptsAndBuildsTargets) {
  TempDir dir{"rcu-burn-"};
  const std::string file = dir.write("fw.bin", firmwareBytes(1001));

  Task search = quickTask(kActionSearch);
  search.Start = "FF";
  search.Range = "80";
  auto plan = planBurn(search, false, sameProfile(256, 512));
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->addressing.from, 0xFE);
  EXPECT_EQ(plan->addressing.count, 0x80);
  EXPECT_EQ(plan->addressing.boot, 0x400);
  EXPECT_EQ(plan->addressing.valid, 0x3E4);
  EXPECT_TRUE(plan->targets.empty());

  Task group = quickTask(kActionGroup);
  group.File = file;
  group.Start = "20";
  group.Devices = {{.Address = 1, .Kind = 0x1A, .Name = "a"}, {.Address = 2, .Kind = 0x1A}};
  plan = planBurn(group, false, sameProfile(256, 512));
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->targets.size(), 1u);
  EXPECT_EQ(plan->targets[0].device, (Device{.Address = 0x20, .Kind = 0x1A}));
  EXPECT_EQ(plan->targets[0].image.Size, 1004);
  EXPECT_EQ(plan->targets[0].image.Chunks.size(), 4u);
  EXPECT_EQ(plan->targets[0].blockLength, 512);
}

TEST(PlanBurn, VerifyDataMustFitOneFrame) {
  TempDir dir{"rcu-burn-"};
  // 4 bytes per block: 2 × 16384 CRC bytes + 10 > 65479 on UDP, but not on a serial line.
  const std::string file = dir.write("fw.bin", Bytes(32748 * 4, 0x11));
  Task t = quickTask(kActionUpgrade);
  t.File = file;
  t.Devices = {{.Address = 1, .Kind = 0x1A}};
  EXPECT_TRUE(planBurn(t, false, sameProfile(4, 4)));
  auto udp = planBurn(t, true, sameProfile(4, 4));
  ASSERT_FALSE(udp);
  EXPECT_EQ(udp.error().message(), "固件校验报文过长");
}

// ---- Single commands -----------------------------------------------------------------------

TEST(SingleCommand, SendsTheExactFrames) {
  struct Case {
    const char* action;
    std::function<void(Task&)> change;
    std::string data;  // command and data, after the header
  };
  const Case cases[] = {
      {kActionReadFlash, [](Task& t) { t.ReadAddress = "0x08000000", t.ReadLength = 512; }, "C4 00 00 00 08 02 00"},
      {kActionReadEEPROM, [](Task& t) { t.ReadAddress = "10", t.ReadLength = 0x1234; }, "C7 10 00 00 00 12 34"},
      {kActionEraseFlash, [](Task&) {}, "C5 02 00 00 00 00 00 00"},
      {kActionEraseEEPROM, [](Task&) {}, "C8 02 00 00 00 00 00"},
      {kActionJump, [](Task& t) { t.Region = 2; }, "C1 02"},
      // 3E49DD = 4082141: its hundredth is 40821 (0x9F75); CheckEnd 3E4.
      {kActionCheck, [](Task& t) { t.CheckStart = "3E49DD", t.CheckEnd = "3E4", t.CheckValue = "3E4"; },
       "C2 75 9F E4 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    TestPty pty;
    RecordingLog log;
    RecordingReporter reporter;
    auto link = *openLink(log, {}, Config{.mode = kModeSerial, .port = pty.path(), .appBaud = 9600});
    Task t = quickTask(c.action);
    t.Start = "12";
    t.Kind = "1A";
    c.change(t);
    auto plan = planBurn(t, false, sameProfile(256, 512));
    ASSERT_TRUE(plan) << plan.error().message();
    Job job(plan->task, plan->addressing, link, log, reporter, 15);
    const BurnOutcome outcome = runBurn(job, {}, {});
    EXPECT_EQ(outcome.message, "命令已发送（未等待设备确认）");

    const size_t length = 8 + (c.data.size() + 1) / 3 - 1;
    const Bytes sent = pty.read(length);
    ASSERT_EQ(sent.size(), length);
    EXPECT_EQ(hexBytes(ByteView(sent).first(6)), formatMessage("FE 00 1A 12 %02X 00", length));
    EXPECT_EQ(hexBytes(ByteView(sent).subspan(7)), c.data);
    EXPECT_TRUE(sumsToFF(sent));
    EXPECT_EQ(job.sn(), 0) << "15 + 1 wraps";
    const std::string title(actionTitle(c.action));
    EXPECT_TRUE(log.has("info", formatMessage("%s TX：目标=0x12 类型=0x1A 命令=0x%s 长度=%d 字节", title,
                                              c.data.substr(0, 2), length)));
    EXPECT_TRUE(log.has("info", title + "串口写入完成；未等待 ACK，请查看 RX 确认设备执行情况"));
    link->close();
  }
}

TEST(SingleCommand, RefusalsEndTheTaskWithTheirMessage) {
  struct Case {
    const char* action;
    std::function<void(Task&)> change;
    std::string want;
  };
  const Case cases[] = {
      {kActionJump, [](Task& t) { t.Region = 3; }, "请选择跳转区域"},
      {kActionCheck, [](Task& t) { t.CheckStart = "64000E", t.CheckEnd = "1", t.CheckValue = "1"; }, "校验参数无效"},
      {kActionCheck, [](Task& t) { t.CheckStart = "1", t.CheckEnd = "10000", t.CheckValue = "1"; }, "校验参数无效"},
      {kActionReadFlash, [](Task& t) { t.ReadAddress = "x", t.ReadLength = 1; }, "读取地址或长度无效"},
      {kActionReadFlash, [](Task& t) { t.ReadAddress = "0", t.ReadLength = 65536; }, "读取地址或长度无效"},
      {kActionSetApp, [](Task&) {}, "原版设置 APP 波特率缺少必需的超时参数，无法生成有效命令"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    TestPty pty;
    RecordingLog log;
    RecordingReporter reporter;
    auto link = *openLink(log, {}, Config{.mode = kModeSerial, .port = pty.path(), .appBaud = 9600});
    Task t = quickTask(c.action);
    c.change(t);
    auto plan = planBurn(t, false, sameProfile(256, 512));
    ASSERT_TRUE(plan);
    Job job(plan->task, plan->addressing, link, log, reporter, 0);
    const BurnOutcome outcome = runBurn(job, {}, {});
    EXPECT_EQ(outcome.message, c.want);
    logBurnEnd(log, job.title(), outcome);
    EXPECT_TRUE(log.has("error", c.want));
    EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(50)).empty()) << "nothing is sent";
    link->close();
  }
}

// ---- Against the simulator -----------------------------------------------------------------

class SimBurnTest : public ::testing::TestWithParam<bool> {
 protected:
  bool udp() const { return GetParam(); }

  // The link logs what arrives until it is closed: it closes before the log and the reporter
  // go (replies to a search's last listen may still be arriving).
  void TearDown() override { line.close(); }

  // Adds the devices of the tests: 0x01 and 0x03 (type 0x1A) run their application, 0x02 (type
  // 0x1A) waits in its bootloader, 0x10 (type 0x1B) runs its application.
  void addDevices() {
    line.bus.add({.address = 0x01, .kind = 0x1A, .guid = {0xA1}, .name = "RCU", .appVersion = 7, .maxData = 1024});
    line.bus.add({.address = 0x02, .kind = 0x1A, .guid = {0xA2}, .inBoot = true, .maxData = 1024});
    line.bus.add({.address = 0x03, .kind = 0x1A, .guid = {0xA3}, .maxData = 1024});
    line.bus.add({.address = 0x10, .kind = 0x1B, .guid = {0xB0}, .name = "Dimmer", .maxData = 1024});
  }

  // Runs a planned request to its end.
  BurnOutcome run(Task task, std::stop_token stop = {}, BurnOptions options = {}) {
    auto plan = planBurn(std::move(task), udp(), sameProfile(256, 1024));
    EXPECT_TRUE(plan) << plan.error().message();
    if (!plan) return {};
    if (!link) link = line.open(log);
    job = std::make_unique<Job>(plan->task, plan->addressing, link, log, reporter, 0);
    return runBurn(*job, plan->targets, stop, options);
  }

  // An upgrade request whose reply wait is long enough for a busy machine: the simulator's
  // replies pass through threads of their own and may come late, and a reply that misses the
  // wait sends the upgrade down another path (a retry, a jump, a failure). Where a test's device
  // stays silent, the wait runs out in full.
  Task upgradeTask(std::vector<Device> devices) {
    Task t = quickTask(kActionUpgrade);
    t.Timeout = 1000;
    t.File = file;
    t.Devices = std::move(devices);
    return t;
  }

  TempDir dir{"rcu-burn-"};
  const Bytes firmware = firmwareBytes(5000);
  const std::string file = dir.write("fw.bin", firmware);
  SimLine line{GetParam()};
  std::shared_ptr<Link> link;
  RecordingLog log;
  RecordingReporter reporter;
  std::unique_ptr<Job> job;
};

INSTANTIATE_TEST_SUITE_P(Link, SimBurnTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Udp" : "Serial"; });

TEST_P(SimBurnTest, SearchFindsDevicesInBothAreas) {
  addDevices();
  Task t = quickTask(kActionSearch);
  // Each listen runs out in full and takes only the replies that came in it; a busy machine
  // may pass them along late. The window holds at least one probe at both rates.
  t.Timeout = 600;
  const BurnOutcome outcome = run(t, {}, {.searchWindow = std::chrono::milliseconds(1600)});
  EXPECT_EQ(outcome.message, "任务完成");
  std::map<int, std::string> areas;
  for (const Device& d : reporter.devices()) areas[d.Address] = d.Area;
  EXPECT_EQ(areas, (std::map<int, std::string>{{1, "APP"}, {2, "Boot"}, {3, "APP"}, {0x10, "APP"}}));
  EXPECT_TRUE(log.has("info", "搜索设备任务开始"));
  EXPECT_TRUE(log.has("info", "搜索设备开始"));
  EXPECT_TRUE(log.has("info", "搜索设备结束"));
  std::set<int> rates;
  for (const SearchStep& step : reporter.searchSteps()) rates.insert(step.Baud);
  EXPECT_EQ(rates, (std::set<int>{2400, 9600})) << "a search listens at the Boot and the application rate";
}

TEST_P(SimBurnTest, BootSearchListensAtTheBootRateOnly) {
  addDevices();
  const BurnOutcome outcome = run(quickTask(kActionBoot), {}, {.searchWindow = std::chrono::milliseconds(400)});
  EXPECT_EQ(outcome.message, "任务完成");
  for (const Device& d : reporter.devices()) EXPECT_EQ(d.Address, 2);
  EXPECT_FALSE(reporter.devices().empty());
  EXPECT_TRUE(log.has("info", "Boot 搜索结束"));
}

TEST_P(SimBurnTest, SearchCyclesThroughItsRange) {
  addDevices();
  Task t = quickTask(kActionBoot);
  t.Start = "10";
  t.Range = "3";
  t.Timeout = 20;
  // Four probes fit in the window on a busy machine too.
  (void)run(t, {}, {.searchWindow = std::chrono::milliseconds(1500)});
  std::vector<std::string> targets;
  for (const std::string& text : log.texts("info")) {
    if (const size_t at = text.find("地址=0x"); text.starts_with("搜索 TX") && at != std::string::npos) {
      targets.push_back(text.substr(at + std::string_view("地址=0x").size(), 2));
    }
  }
  const size_t perProbe = udp() ? 1 : 2;  // the serial Boot search sends its group frame too
  ASSERT_GE(targets.size(), 4 * perProbe);
  const std::string want[] = {"10", "11", "12", "10"};
  for (size_t i = 0; i < 4 * perProbe; ++i) EXPECT_EQ(targets[i], want[i / perProbe]) << i;

  // The page hears the same walk: address, its place in the range, the rate, the window.
  const std::vector<SearchStep> steps = reporter.searchSteps();
  ASSERT_GE(steps.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps[i].Address, 0x10 + int(i % 3));
    EXPECT_EQ(steps[i].Index, int(i % 3) + 1);
    EXPECT_EQ(steps[i].Count, 3);
    EXPECT_EQ(steps[i].Baud, 2400) << "a Boot search listens at the Boot rate only";
    EXPECT_EQ(steps[i].WindowMs, 1500);
  }
  EXPECT_LE(steps.front().ElapsedMs, steps.back().ElapsedMs);
}

TEST_P(SimBurnTest, UpgradesADeviceInItsApplicationAndOneInBoot) {
  addDevices();
  const BurnOutcome outcome = run(upgradeTask({{.Address = 1, .Kind = 0x1A}, {.Address = 2, .Kind = 0x1A}}));
  ASSERT_EQ(outcome.message, "任务完成");
  for (uint8_t address : {1, 2}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(line.flash(address, 0, firmware.size()), firmware);
    auto last = reporter.last(address);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->percent, 100);
    EXPECT_EQ(last->phase, "升级完成");
    line.bus.withDevice(address, [](SimDevice& d) {
      EXPECT_FALSE(d.inBoot()) << "back in its application";
      EXPECT_EQ(d.executed().count(kVerify), 1u);
    });
  }
  // Device 2 answered the first handshake from Boot: it got no jump to Boot.
  line.bus.withDevice(2, [](SimDevice& d) { EXPECT_EQ(d.executed().at(kJump), 1); });
  line.bus.withDevice(1, [](SimDevice& d) { EXPECT_EQ(d.executed().at(kJump), 2); });
  if (!udp()) {
    EXPECT_EQ(link->baud(), 9600) << "back at the application rate";
  }
  EXPECT_TRUE(log.has("info", "已切回 APP 波特率 9600，保持连接并持续接收设备调试输出"));
  EXPECT_TRUE(log.has("info", "设备升级开始：设备=0x01 类型=0x1A 固件=" + file + " 地址=0x00000000 数据=5000 字节 分包=20"));
}

TEST_P(SimBurnTest, ProgressPhasesAndThrottledLines) {
  line.bus.add({.address = 0x02, .kind = 0x1A, .inBoot = true});
  const BurnOutcome outcome = run(upgradeTask({{.Address = 2, .Kind = 0x1A}}));
  ASSERT_EQ(outcome.message, "任务完成");
  std::vector<std::pair<int, std::string>> seen;
  for (const auto& p : reporter.progress()) seen.emplace_back(p.percent, p.phase);
  ASSERT_EQ(seen.size(), 3u + 20u + 2u);  // handshake, parameters, erase, 20 writes, verify, done
  EXPECT_EQ(seen[0], (std::pair<int, std::string>{0, "握手"}));
  EXPECT_EQ(seen[1], (std::pair<int, std::string>{10, "设置参数"}));
  EXPECT_EQ(seen[2], (std::pair<int, std::string>{20, "擦除 Flash"}));
  EXPECT_EQ(seen[3], (std::pair<int, std::string>{23, "写入 Flash"}));  // 20 + 70 × 1 / 20
  EXPECT_EQ(seen[22], (std::pair<int, std::string>{90, "写入 Flash"}));
  EXPECT_EQ(seen[23], (std::pair<int, std::string>{90, "校验"}));
  EXPECT_EQ(seen[24], (std::pair<int, std::string>{100, "升级完成"}));
  // One line per phase change and per crossed tens of percent: 23, 30, 41, 51, 62, 72, 83, 90.
  EXPECT_EQ(log.count("info", "设备 0x02 [类型 0x1A] 写入 Flash："), 8);
  EXPECT_TRUE(log.has("info", "设备 0x02 [类型 0x1A] 校验：90%"));
}

TEST_P(SimBurnTest, OneFailingDeviceOfThree) {
  addDevices();
  line.bus.withDevice(3, [](SimDevice& d) { d.faults().neverBoot = true; });
  const BurnOutcome outcome = run(upgradeTask({{.Address = 1, .Kind = 0x1A}, {.Address = 3, .Kind = 0x1A},
                                               {.Address = 2, .Kind = 0x1A}}));
  EXPECT_EQ(outcome.message, "1 台设备升级失败");
  EXPECT_EQ(line.flash(1, 0, firmware.size()), firmware);
  EXPECT_EQ(line.flash(2, 0, firmware.size()), firmware);
  auto failed = reporter.last(3);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->percent, -1);
  // It keeps listening at its application rate: the handshake at the Boot rate goes unanswered.
  EXPECT_EQ(failed->phase, "未收到设备回复");
  EXPECT_TRUE(log.has("error", "设备 0x03：未收到设备回复"));
  EXPECT_TRUE(log.has("error", "设备 0x03 升级未完成：未收到设备回复"));
  if (!udp()) {
    EXPECT_TRUE(log.has("info", "串口仍保持连接，当前波特率=2400；设备可能仍在 Boot，未标记为升级成功"));
  }
  logBurnEnd(log, job->title(), outcome);
  EXPECT_TRUE(log.has("error", "1 台设备升级失败"));
  EXPECT_TRUE(log.has("info", "设备升级：1 台设备升级失败"));
}

TEST_P(SimBurnTest, DeviceThatStaysInItsApplication) {
  // Application and bootloader share one rate, so the device answers from its application.
  line.bus.add({.address = 0x05, .kind = 0x1A, .bootBaud = 9600});
  line.bus.withDevice(5, [](SimDevice& d) { d.faults().neverBoot = true; });
  Task t = upgradeTask({{.Address = 5, .Kind = 0x1A}});
  t.BootBaud = 9600;
  const BurnOutcome outcome = run(t);
  EXPECT_EQ(outcome.message, "1 台设备升级失败");
  EXPECT_TRUE(log.has("error", "设备 0x05：设备未进入 Boot 区域"));
  EXPECT_EQ(log.count("info", "跳转区域 TX"), 1);
}

TEST_P(SimBurnTest, VerifyFailureNamesTheBlocks) {
  line.bus.add({.address = 0x02, .kind = 0x1A, .inBoot = true});
  line.bus.withDevice(2, [](SimDevice& d) { d.faults().stuckAddress = 2100; });
  ASSERT_NE(firmware[2100], 0xFF) << "the stuck byte stays erased";
  const BurnOutcome outcome = run(upgradeTask({{.Address = 2, .Kind = 0x1A}}));
  EXPECT_EQ(outcome.message, "1 台设备升级失败");
  EXPECT_TRUE(log.has("error", "设备 0x02：校验失败地址：00000800"));  // the block of 1024 bytes at 2048
}

TEST_P(SimBurnTest, LostRepliesAreRetried) {
  line.bus.add({.address = 0x02, .kind = 0x1A, .inBoot = true});
  line.bus.withDevice(2, [](SimDevice& d) {
    d.faults().onlyCommand = kWriteFlash;
    d.faults().dropReplies = 1;
    d.faults().corruptReplies = 1;
  });
  const BurnOutcome outcome = run(upgradeTask({{.Address = 2, .Kind = 0x1A}}));
  EXPECT_EQ(outcome.message, "任务完成");
  EXPECT_EQ(line.flash(2, 0, firmware.size()), firmware);
  EXPECT_EQ(log.count("info", "写入 Flash 重试 2/3"), 1);  // the lost reply
  EXPECT_EQ(log.count("info", "写入 Flash 重试 3/3"), 1);  // the corrupted one
}

TEST_P(SimBurnTest, GroupUpgrade) {
  addDevices();
  Task t = quickTask(kActionGroup);
  t.File = file;
  t.Repeat = 2;
  if (udp()) {
    // Each rate change waits for the host's pass-through answers within Timeout: long enough
    // for a busy machine (at 150 ms both tries of a change could miss their answers). The
    // group's frames await nothing; the Interval paces their repeats, so that only the
    // handshake rounds wait the Timeout in full. A serial line's rate changes await nothing.
    t.Timeout = 1000;
    t.Interval = 20;
  }
  t.Devices = {{.Address = 1, .Kind = 0x1A}, {.Address = 2, .Kind = 0x1A}};
  const BurnOutcome outcome = run(t);
  ASSERT_EQ(outcome.message, "任务完成");
  for (uint8_t address : {1, 2, 3}) EXPECT_EQ(line.flash(address, 0, firmware.size()), firmware) << int(address);
  EXPECT_NE(line.flash(0x10, 0, 16), Bytes(firmware.begin(), firmware.begin() + 16)) << "another type";
  auto last = reporter.last(0xFF);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->phase, "群发完成");
  EXPECT_TRUE(log.has("info", "群组升级不依赖单台 ACK；群发完成不代表所有设备已烧录成功，需重新搜索核对版本"));
  // Every write frame went out twice, without waiting for a reply.
  line.bus.withDevice(1, [](SimDevice& d) { EXPECT_EQ(d.executed().at(kWriteFlash), 40); });
  EXPECT_EQ(log.count("info", "写入 Flash 重试 2/2"), 20);
}

TEST_P(SimBurnTest, StopMidUpgrade) {
  line.bus.add({.address = 0x02, .kind = 0x1A, .inBoot = true});
  line.bus.withDevice(2, [](SimDevice& d) { d.faults().delay = std::chrono::milliseconds(20); });
  std::stop_source stop;
  std::jthread stopper([&] {
    for (int i = 0; i < 500; ++i) {
      auto last = reporter.last(2);
      if (last && last->phase == "写入 Flash") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.request_stop();
  });
  const BurnOutcome outcome = run(upgradeTask({{.Address = 2, .Kind = 0x1A}}), stop.get_token());
  EXPECT_EQ(outcome.message, "任务已停止");
  EXPECT_TRUE(isCancelled(outcome.status.error()));
  logBurnEnd(log, job->title(), outcome);
  EXPECT_TRUE(log.has("info", "设备升级：任务已停止"));
  EXPECT_FALSE(log.has("error", "任务已停止")) << "a stop is no error";
}

}  // namespace
