// The RCU network methods through the App's method table, against simulated hosts on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/app_testing.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

// Drives the RCU network methods the way the page does: calls go in by name with Json arguments,
// refusals come back as error results, and the outcome of a started task arrives later as events
// recorded by the shell. A test that needs a host starts it first, opens the network, waits for it
// to show up in "rcu-hosts", and then names it by its MAC text. The serial tool is driven through
// the same App, so that both sides compete for one host.
class AppRcuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the App starts, so it already holds when a test opens the network.
    setUdpLoopbackOnly(true);
    t.start();
  }

  void startHost(SimHostSpec spec) {
    // Overwrites whatever address the test's spec carried, because config() searches only this
    // one.
    spec.address = UdpAddress{ip, 3341};
    auto started = SimHostServer::start({spec}, false);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    hosts = std::move(*started);
  }

  // The page's settings, searching this test's address only.
  Json config(int timeoutMs = 300) const {
    // Local port 0 lets the system pick a free port. Only the timeout varies: the exclusion test
    // needs a task that is still waiting while it checks the refusals.
    return Json{{"LocalIP", "127.0.0.1"}, {"TargetIP", ip.text()}, {"SaveDir", ""}, {"LocalPort", 0},
                {"Project", 1},           {"Timeout", timeoutMs},  {"Retry", 0},    {"SearchSeconds", 3600}};
  }

  // A null from waitFor means that no matching event came within five seconds.
  bool waitEvent(std::string_view name, const std::function<bool(const Json&)>& match = [](const Json&) { return true; }) {
    return !t.shell.waitFor(name, match, 5s).is_null();
  }

  // Opens the network and waits for the simulated host.
  void openAndFind() {
    auto opened = t.call("RCUOpen", Json::array({config()}));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // The device methods take a host by its MAC and refuse one they do not know, so the tests go
    // on only once the list holds it.
    ASSERT_TRUE(waitEvent("rcu-hosts", [](const Json& a) { return a.at(0).size() == 1; }));
  }

  std::string error(std::string_view method, Json args) {
    auto r = t.call(method, std::move(args));
    // The placeholder makes an unexpected success show up as a readable mismatch in the caller's
    // comparison.
    return r ? std::string("(no error)") : r.error().message();
  }

  const Ipv4Address ip = uniqueLoopback();
  std::unique_ptr<SimHostServer> hosts;  // declared before the App: stops after the App has closed
  TestApp t;
  // The text of the default MAC. It fits the started hosts only as long as no test changes the MAC
  // in its spec.
  const std::string mac = macText(SimHostSpec{}.mac);
};

TEST_F(AppRcuTest, AdaptersBeginWithEveryAdapter) {
  auto adapters = t.call("RCUAdapters");
  ASSERT_TRUE(adapters.has_value());
  ASSERT_GE(adapters->size(), 2u);
  EXPECT_EQ(adapters->at(0), (Json{{"Name", "所有网卡（自动路由）"}, {"IP", "0.0.0.0"}}));
  bool loopback = false;
  // Only the first entry has a fixed place, so loopback is looked for anywhere in the list.
  for (const Json& a : *adapters) loopback |= a.at("IP") == "127.0.0.1";
  EXPECT_TRUE(loopback);
}

TEST_F(AppRcuTest, OpenReadDevicesAndExit) {
  SimHostSpec spec;
  spec.devices = {{1, 0x10}, {2, 0x11}, {13, 0x12}, {200, 0x13}, {58, 0x14}};
  // Five devices at two a page make three pages: 2 + 2 + 1.
  spec.pageSize = 2;
  startHost(spec);
  openAndFind();
  EXPECT_TRUE(waitEvent("rcu-connection", [](const Json& a) { return a == Json::array({true}); }));
  EXPECT_EQ(error("RCUOpen", Json::array({config()})), "RCU 网络已经打开");

  ASSERT_TRUE(t.call("RCUDevices", Json::array({mac})).has_value());
  ASSERT_TRUE(waitEvent("rcu-finished"));
  EXPECT_EQ(t.shell.args("rcu-finished").back(), Json::array({"任务完成"}));
  const std::vector<Json> pages = t.shell.args("rcu-devices");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages.back().at(0), mac);
  // The list grows from event to event: the last one holds all five devices, not just the single
  // one of its page.
  EXPECT_EQ(pages.back().at(1).size(), 5u);
  // Index 3 is type 200, which has no name and is listed all the same.
  EXPECT_EQ(pages.back().at(1)[3].at("Name"), "");
  EXPECT_EQ(pages.back().at(2), 5);

  // Checks before any task starts.
  EXPECT_EQ(error("RCUDetails", Json::array({mac, Json::array()})), "请选择需要查询的设备");
  // The values lie just outside each end of the range, -1 for the type here and 256 for the
  // address below.
  EXPECT_EQ(error("RCUDetails", Json::array({mac, Json::array({{{"Type", -1}, {"Address", 1}}})})),
            "设备类型和地址应在 0～255 范围内");
  EXPECT_EQ(error("RCUDetails", Json::array({mac, Json::array({{{"Type", 1}, {"Address", 256}}})})),
            "设备类型和地址应在 0～255 范围内");
  EXPECT_EQ(error("RCUDevices", Json::array({"00:00:00:00:00:01"})), "请选择 RCU 主机");

  // Type 13 at address 0x12 is the third device of the spec above.
  ASSERT_TRUE(t.call("RCUDetails", Json::array({mac, Json::array({{{"Type", 13}, {"Address", 0x12}}})})).has_value());
  ASSERT_TRUE(waitEvent("rcu-detail"));
  const Json detail = t.shell.args("rcu-detail").back();
  EXPECT_EQ(detail.at(1).at("Name"), "窗帘");
  EXPECT_EQ(detail.at(1).at("Detail").at("baud_rate"), 9600);

  // The exit closes the network; nothing opens it again.
  t.app.shutdown();
  EXPECT_EQ(t.shell.args("rcu-connection").back(), Json::array({false}));
  // Opening is refused because of the exit itself, while a search only finds that the network is
  // closed.
  EXPECT_EQ(error("RCUOpen", Json::array({config()})), "程序正在退出");
  EXPECT_EQ(error("RCUSearch", Json::array()), "请先打开 RCU 网络");
  EXPECT_FALSE(std::filesystem::is_empty(t.dir.path() / "logs" / "network"));
}

// The serial tool and the RCU service exclude each other per host.
TEST_F(AppRcuTest, BurningAndHostTasksExcludeEachOther) {
  startHost(SimHostSpec{});
  auto opened = t.call("RCUOpen", Json::array({config(60000)}));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  ASSERT_TRUE(waitEvent("rcu-hosts", [](const Json& a) { return a.at(0).size() == 1; }));
  // Silenced only now, since the host had to answer the search to be found.
  hosts->hosts()[0]->setFaults(SimHostFaults{.silent = true});
  ASSERT_TRUE(t.call("RCUDevices", Json::array({mac})).has_value());  // waits for a silent host

  // The link points at the address and port of the simulated host, which makes it the same RCU
  // that the waiting task holds.
  ASSERT_TRUE(t.call("Connect", Json::array({{{"Mode", "udp"}, {"LocalIP", "127.0.0.1"}, {"LocalPort", 0},
                                                {"RemoteIP", ip.text()}, {"RemotePort", 3341}}})).has_value());
  // The same request is refused first and accepted later, so the difference can only come from who
  // holds the host.
  const Json search{{"Action", "search"}, {"From", "FE"}, {"Start", "FF"}, {"Range", "1"}, {"Kind", "FF"},
                    {"BootTimeout", "400"}, {"Valid", "3E4"}, {"AppBaud", 9600}, {"BootBaud", 2400},
                    {"UpgradeBaud", 115200}, {"Timeout", 150}, {"Repeat", 3}, {"Interval", 0}, {"Channel", 1},
                    {"Duration", 200}, {"ForwardTimeout", 1}, {"BinStart", "0"}, {"Storage", "Flash"}};
  EXPECT_EQ(error("Start", Json::array({search})), "该 RCU 正在进行网络操作，请结束后再烧录");

  ASSERT_TRUE(t.call("RCUStop").has_value());
  // The stop is only a request; the host is free for burning once the task has reported its end.
  ASSERT_TRUE(waitEvent("rcu-finished"));
  auto burning = t.call("Start", Json::array({search}));
  ASSERT_TRUE(burning.has_value()) << burning.error().message();
  EXPECT_EQ(error("RCUDevices", Json::array({mac})), "该 RCU 正在进行 UDP 透传烧录，请结束后再操作");
  ASSERT_TRUE(t.call("Stop").has_value());
  ASSERT_TRUE(waitEvent("finished"));
  // The burning task gives the host back right after its "finished".
  Result<Json> afterBurn = fail("not tried");
  // Up to 100 tries 50 ms apart allow about five seconds for the release. A success means only
  // that the task has started, so the host may stay silent.
  for (int i = 0; i < 100 && !afterBurn; ++i, std::this_thread::sleep_for(50ms)) {
    afterBurn = t.call("RCUDevices", Json::array({mac}));
  }
  EXPECT_TRUE(afterBurn.has_value()) << afterBurn.error().message();
}

}  // namespace
