// Preview, Start and Stop through the App's method table, with links to the simulator's bus.
#include <gtest/gtest.h>

#include <atomic>

#include "app/app_testing.h"
#include "bootloader/burn_testing.h"
#include "link/host_exclusion.h"
#include "link/pty_testing.h"

namespace {

using std::chrono::seconds;

// A request as the page sends it.
Json taskJson(const Task& t) {
  // Starting from an explicit array makes a task without devices send [] and not null.
  Json devices = Json::array();
  for (const Device& d : t.Devices) devices.push_back(d);
  return Json{{"Action", t.Action},   {"From", t.From},         {"Start", t.Start},
              {"Range", t.Range},     {"Kind", t.Kind},         {"BootTimeout", t.BootTimeout},
              {"Valid", t.Valid},     {"AppBaud", t.AppBaud},   {"BootBaud", t.BootBaud},
              {"UpgradeBaud", t.UpgradeBaud}, {"Timeout", t.Timeout}, {"Repeat", t.Repeat},
              {"Interval", t.Interval}, {"Channel", t.Channel}, {"Duration", t.Duration},
              {"ForwardTimeout", t.ForwardTimeout}, {"File", t.File}, {"BinStart", t.BinStart},
              {"Region", t.Region},   {"Devices", devices},    {"Storage", "Flash"}};
}

// Drives the App through its method table, as the page does, and reads the events back from
// t.shell. Each test gets a fresh fixture, so event counts start at zero.
class AppBurnTest : public ::testing::Test {
 protected:
  void SetUp() override { t.start(); }

  Status connectSerial(const std::string& port) {
    auto r = t.call("Connect", Json::array({{{"Mode", "serial"}, {"Port", port}, {"AppBaud", 9600}}}));
    return r ? ok() : fail(r.error());
  }
  // Success only means that the task was accepted. How it went arrives later in the "finished"
  // event, so callers follow up with waitFinished().
  Result<Json> start(const Task& task) { return t.call("Start", Json::array({taskJson(task)})); }

  // The messages of the "finished" events so far.
  std::vector<std::string> finished() {
    std::vector<std::string> out;
    for (const Json& args : t.shell.args("finished")) out.push_back(args.at(0).get<std::string>());
    return out;
  }
  // The outcomes ("done", "stopped", "failed") of the "finished" events so far.
  std::vector<std::string> outcomes() {
    std::vector<std::string> out;
    for (const Json& args : t.shell.args("finished")) out.push_back(args.at(1).get<std::string>());
    return out;
  }
  // Waits until `count` tasks have finished.
  bool waitFinished(size_t count, seconds timeout = seconds(20)) {
    // `count` is the total since the fixture began, not the number still to come. The burn thread
    // sends "finished" while holding mu_ and clears the task slot before letting go, so a Start
    // that follows this wait blocks on mu_ and then finds the slot free.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (finished().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  TestApp t;
};

TEST_F(AppBurnTest, StartRefusesWithoutALinkOrWithATaskRunning) {
  auto r = start(quickTask(kActionSearch));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "请先打开连接");

  TestPty pty;
  ASSERT_TRUE(connectSerial(pty.path()));
  // Fills the slot with a cancel that does nothing, so that Start meets its busy check without a
  // real task or any traffic.
  AppTestPeer::occupyTaskSlot(t.app, [] {}, std::make_shared<Signal>());
  r = start(quickTask(kActionSearch));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "已有任务在运行");
  AppTestPeer::releaseTaskSlot(t.app);

  Task bad = quickTask(kActionSearch);
  // "GG" is no hexadecimal address. planBurn() refuses it before a thread is made or cancel_ is
  // set, which is why no "finished" event follows.
  bad.From = "GG";
  r = start(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "本机地址须为十六进制");
  EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(50)).empty()) << "a refused start sends nothing";
  EXPECT_TRUE(finished().empty());

  // Start checks shuttingDown_ before the link and the task slot, so this message wins whatever
  // state those are in.
  t.app.shutdown();
  r = start(quickTask(kActionSearch));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "程序正在退出");
}

TEST_F(AppBurnTest, UpgradeThroughTheAppWithTheProfileOfTheType) {
  auto inhibitor = std::make_unique<CountingInhibitor>();
  // The reference is taken before the move. The App then owns the object, which stays at the same
  // address for as long as the App keeps it.
  CountingInhibitor& awake = *inhibitor;
  t.app.TestUseSleepInhibitor(std::move(inhibitor));
  SimLine line(false);
  // Kind 0x1A is 26, the same as in the task's device below; the profile is looked up by that
  // number.
  line.bus.add({.address = 0x07, .kind = 0x1A, .guid = {0x01}, .name = "RCU"});
  auto pty = BusPty::open(line.bus);
  ASSERT_TRUE(pty);
  ASSERT_TRUE(connectSerial((*pty)->path()));

  TempDir dir{"rcu-burn-"};
  // 3000 bytes do not divide evenly by 1024: two full frames take 2048 and the third carries the
  // remaining 952.
  const Bytes firmware = firmwareBytes(3000);
  Task task = quickTask(kActionUpgrade);
  task.File = dir.write("fw.bin", firmware);
  task.Devices = {{.Address = 7, .Kind = 0x1A}};
  ASSERT_TRUE(start(task));
  ASSERT_TRUE(waitFinished(1));
  EXPECT_EQ(finished(), std::vector<std::string>{"任务完成"});

  // The default profile of type 26 writes 1024 bytes per frame: three writes.
  EXPECT_EQ(line.flash(7, 0, firmware.size()), firmware);
  int writes = 0;
  // Progress arguments are [device, percent, phase], so index 2 tells the writes apart from the
  // other phases.
  for (const Json& args : t.shell.args("progress")) writes += args.at(2) == "写入 Flash" ? 1 : 0;
  EXPECT_EQ(writes, 3);
  // The closing line is logged before "finished" is sent, so the log is already complete here.
  const auto info = t.shell.logTexts("info");
  EXPECT_NE(std::find(info.begin(), info.end(), "设备升级任务开始"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "设备升级：任务完成"), info.end());
  EXPECT_EQ(awake.whys(), std::vector<std::string>{"正在烧写设备固件"}) << "kept awake while burning";
  // The task drops its sleep lock before it sends "finished", so this needs no further wait.
  EXPECT_EQ(awake.held(), 0) << "and no longer";

  ASSERT_TRUE(t.call("Disconnect")) << "the slot is free again";
}

TEST_F(AppBurnTest, SequenceNumbersRunOnFromTaskToTask) {
  TestPty pty;
  ASSERT_TRUE(connectSerial(pty.path()));
  Task jump = quickTask(kActionJump);
  jump.Region = 1;
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(start(jump));
    ASSERT_TRUE(waitFinished(size_t(n)));
    const Bytes frame = pty.read(9);
    ASSERT_EQ(frame.size(), 9u);
    // Byte 1 of the frame is the sequence number. A new App starts with sn_ at 0, the first task
    // sends 1 and stores its last number back under mu_, and the second task goes on with 2.
    EXPECT_EQ(frame[1], n);
  }
  EXPECT_EQ(finished(), (std::vector<std::string>{"命令已发送（未等待设备确认）", "命令已发送（未等待设备确认）"}));
}

// A page that starts while a link is open and a task runs learns both from SerialState, and
// each task's end says how it went besides its message.
TEST_F(AppBurnTest, SerialStateAndOutcomesTellAPageThatStartsLate) {
  const Json idle = *t.call("SerialState");
  EXPECT_EQ(idle.at("Connected"), false);
  EXPECT_EQ(idle.at("Task"), "");
  EXPECT_EQ(idle.at("HostBusy"), false);

  TestPty pty;
  ASSERT_TRUE(connectSerial(pty.path()));
  ASSERT_TRUE(start(quickTask(kActionSearch)));
  const Json busy = *t.call("SerialState");
  EXPECT_EQ(busy.at("Connected"), true);
  EXPECT_EQ(busy.at("Mode"), "serial");
  EXPECT_EQ(busy.at("Port"), pty.path());
  EXPECT_EQ(busy.at("AppBaud"), 9600);
  EXPECT_EQ(busy.at("Task"), "search");
  EXPECT_EQ(busy.at("HostBusy"), false);
  ASSERT_TRUE(t.call("Stop"));
  ASSERT_TRUE(waitFinished(1));
  EXPECT_EQ(t.call("SerialState")->at("Task"), "") << "the task has ended";

  Task setApp = quickTask(kActionSetApp);  // fails when it runs
  ASSERT_TRUE(start(setApp));
  ASSERT_TRUE(waitFinished(2));
  Task jump = quickTask(kActionJump);
  jump.Region = 1;
  ASSERT_TRUE(start(jump));
  ASSERT_TRUE(waitFinished(3));
  // The outcome comes from the task's status: a cancellation error gives "stopped", another error
  // "failed", and success "done".
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"stopped", "failed", "done"}));

  ASSERT_TRUE(t.call("Disconnect"));
  EXPECT_EQ(t.call("SerialState")->at("Connected"), false);
}

// Host upgrades and log reads keep the computer awake from their start to their "rcu-finished";
// a refused start holds nothing, and one lock serves the one task the service runs.
TEST_F(AppBurnTest, RcuTasksKeepTheComputerAwakeUntilTheyFinish) {
  auto inhibitor = std::make_unique<CountingInhibitor>();
  CountingInhibitor& awake = *inhibitor;
  t.app.TestUseSleepInhibitor(std::move(inhibitor));
  // The start function returns at once, yet the lock stays: after a successful start only
  // "rcu-finished" gives it up.
  ASSERT_TRUE(AppTestPeer::startRcuTaskAwake(t.app, "正在读取 RCU 主机日志", [] { return ok(); }));
  EXPECT_EQ(awake.held(), 1);
  // rcuAwake_ is already set, so this call does not count the lock as its own and leaves it alone
  // when its start is refused.
  EXPECT_FALSE(AppTestPeer::startRcuTaskAwake(t.app, "x", [] { return Status(fail("已有任务在运行")); }));
  EXPECT_EQ(awake.held(), 1) << "the running task keeps its lock";
  t.app.event("rcu-finished", Json::array({"任务完成"}));
  EXPECT_EQ(awake.held(), 0);
  // Now no lock is held, so this call takes one before trying the start and drops it again on the
  // refusal.
  EXPECT_FALSE(AppTestPeer::startRcuTaskAwake(t.app, "正在升级 RCU 主机", [] { return Status(fail("请先打开网络")); }));
  EXPECT_EQ(awake.held(), 0);
  EXPECT_EQ(awake.maxHeld(), 1);
}

TEST_F(AppBurnTest, StopEndsASearch) {
  TestPty pty;
  ASSERT_TRUE(connectSerial(pty.path()));
  ASSERT_TRUE(start(quickTask(kActionSearch)));
  // Gives the task's thread time to get going, so that the stop interrupts a search under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(t.call("Stop"));
  ASSERT_TRUE(waitFinished(1));
  EXPECT_EQ(finished(), std::vector<std::string>{"任务已停止"});
  const auto info = t.shell.logTexts("info");
  EXPECT_NE(std::find(info.begin(), info.end(), "收到停止任务请求，等待当前通信退出"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "搜索设备已停止"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "搜索设备：任务已停止"), info.end());
  EXPECT_TRUE(t.shell.logTexts("error").empty());
  ASSERT_TRUE(t.call("Stop")) << "a stop without a task does nothing";
}

TEST_F(AppBurnTest, ShutDownStopsTheRunningTask) {
  TestPty pty;
  ASSERT_TRUE(connectSerial(pty.path()));
  ASSERT_TRUE(start(quickTask(kActionBoot)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  t.app.shutdown();
  EXPECT_EQ(finished(), std::vector<std::string>{"任务已停止"}) << "the task ended before shutdown returned";
}

// The RCU service's side, recording its calls.
class FakeExclusion : public HostExclusion {
 public:
  // Start calls this on the caller's thread while holding the App's mu_, so it must not call back
  // into a page method that takes that lock.
  Status claimExternalHost(const std::string& ip) override {
    std::lock_guard lock(mu);
    if (ip == busy) return fail("该 RCU 正在进行网络操作，请结束后再烧录");
    claimed = ip;
    return ok();
  }
  // Runs on the burn thread, unlike the claim, hence the mutex around the recorded fields.
  void releaseExternalHost() override {
    std::lock_guard lock(mu);
    released = true;
  }
  std::mutex mu;
  std::string busy, claimed;
  bool released = false;
};

TEST_F(AppBurnTest, PassThroughHostIsClaimedForTheTask) {
  SimLine line(true);
  line.bus.add({.address = 0x02, .kind = 0x1A, .inBoot = true});
  auto host = UdpPassThroughHost::start(line.passThrough(), {Ipv4Address::loopback(), 0});
  ASSERT_TRUE(host);
  // The App is handed a bare pointer to this local, so the task must have ended before the test
  // returns.
  FakeExclusion exclusion;
  AppTestPeer::setHostExclusion(t.app, &exclusion);
  // A page that reacts to "finished" by starting a host task must find the host free.
  std::atomic<int> releasedAtFinished = -1;
  // For "finished" this runs on the burn thread with mu_ held. Passing the event on to t.shell
  // keeps finished() and waitFinished() working.
  t.app.setEmit([&](std::string_view name, const Json& args) {
    if (name == "finished") {
      std::lock_guard lock(exclusion.mu);
      // Stores 1 when the release came first and 0 when it did not; the initial -1 would mean that
      // no "finished" was seen.
      releasedAtFinished = exclusion.released;
    }
    t.shell.emitEvent(name, args);
  });
  // The host was started on port 0, which lets the system pick a free one, so the real port is
  // read back from it.
  ASSERT_TRUE(t.call("Connect", Json::array({{{"Mode", "udp"}, {"LocalIP", "127.0.0.1"}, {"RemoteIP", "127.0.0.1"},
                                               {"RemotePort", (*host)->address().port}}})));

  exclusion.busy = "127.0.0.1";
  // The claim is refused before the thread is made and the slot taken, so the next Start can
  // succeed on the same link.
  auto r = start(quickTask(kActionBoot));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "该 RCU 正在进行网络操作，请结束后再烧录");

  exclusion.busy.clear();
  ASSERT_TRUE(start(quickTask(kActionBoot)));
  {
    std::lock_guard lock(exclusion.mu);
    EXPECT_EQ(exclusion.claimed, "127.0.0.1");
    EXPECT_FALSE(exclusion.released);
  }
  ASSERT_TRUE(t.call("Stop"));
  ASSERT_TRUE(waitFinished(1));
  EXPECT_EQ(releasedAtFinished, 1) << "\"finished\" came before the host was released";
}

TEST_F(AppBurnTest, PreviewReadsTheFile) {
  TempDir dir{"rcu-burn-"};
  const std::string path = dir.write("fw.bin", Bytes(5, 0x01));
  auto image = t.call("Preview", Json::array({path, "0x08000000", 4}));
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->at("Start"), 0x08000000);
  // Five bytes at a data length of 4 need two blocks, and the size counts both in full: 2 × 4 = 8.
  EXPECT_EQ(image->at("Size"), 8);
  EXPECT_FALSE(image->contains("Chunks"));
  // The path and length are the valid ones from above, so only the start address can cause the
  // refusal.
  auto bad = t.call("Preview", Json::array({path, "zz", 4}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "BIN 文件起始地址输入有误");
}

}  // namespace
