// The RCU host upgrade methods through the App's method table: the file choosers and an upgrade
// against a simulated host on a loopback address of the test's own.
#include <gtest/gtest.h>

#include "app/app_testing.h"
#include "rcunet/rcunet_testing.h"
#include "sim/host_upgrade.h"

namespace {

using namespace std::chrono_literals;

class AppUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setUdpLoopbackOnly(true);
    t.start();
  }

  // Picks `path` through RCUChooseFirmware or RCUChooseConfig.
  Result<Json> choose(const char* method, const std::string& path) {
    t.shell.dialogs.queuePath(path);
    return t.call(method);
  }

  bool waitEvent(std::string_view name) {
    return !t.shell.waitFor(name, [](const Json&) { return true; }, 20s).is_null();
  }

  const Ipv4Address ip = uniqueLoopback();
  std::unique_ptr<SimHostServer> hosts;        // stop after the App has closed
  std::unique_ptr<SimUpgradeServer> upgrades;  // stops before the hosts
  TestApp t;
};

TEST_F(AppUpgradeTest, ChoosersLoadTheChosenFileOrNothing) {
  const std::string bin = t.dir.write("app.bin", Bytes(1025, 0x5A));
  auto firmware = choose("RCUChooseFirmware", bin);
  ASSERT_TRUE(firmware.has_value()) << firmware.error().message();
  EXPECT_EQ(firmware->at("Path"), bin);
  EXPECT_EQ(firmware->at("Size"), 1025);
  EXPECT_EQ(firmware->at("Blocks"), 3);
  EXPECT_EQ(firmware->at("Format"), "BIN");
  EXPECT_EQ(firmware->at("Config"), false);

  auto cancelled = choose("RCUChooseConfig", "");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->at("Path"), "");
  EXPECT_EQ(cancelled->at("Size"), 0);

  auto wrongKind = choose("RCUChooseConfig", bin);
  ASSERT_FALSE(wrongKind.has_value());
  EXPECT_EQ(wrongKind.error().message(), "配置下发请选择 DAT 文件");
}

// The page's path: choose, then start with the record's Path and MD5; the task's events reach
// the page and it ends with the host's own report.
TEST_F(AppUpgradeTest, UpgradeWithTheChosenFile) {
  SimHostSpec spec;
  spec.address = UdpAddress{ip, 3341};
  spec.head = kHeadAA56;
  auto started = SimHostServer::start({spec}, false);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  hosts = std::move(*started);
  auto tftp = SimUpgradeServer::start(*hosts, 0);
  ASSERT_TRUE(tftp.has_value()) << tftp.error().message();
  upgrades = std::move(*tftp);
  AppTestPeer::rcuService(t.app).setUpgradeSettings({.tftpPort = upgrades->tftpAddress(ip)->port, .reportWindow = 10s});

  const Json config{{"LocalIP", "127.0.0.1"}, {"TargetIP", ip.text()}, {"SaveDir", ""}, {"LocalPort", 0},
                    {"Project", 1},           {"Timeout", 300},       {"Retry", 1},    {"SearchSeconds", 3600}};
  ASSERT_TRUE(t.call("RCUOpen", Json::array({config})).has_value());
  ASSERT_FALSE(t.shell.waitFor("rcu-hosts", [](const Json& a) { return a.at(0).size() == 1; }, 5s).is_null());
  const std::string hostID = macText(spec.mac);

  Bytes image(2048);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  auto chosen = choose("RCUChooseFirmware", t.dir.write("app.bin", image));
  ASSERT_TRUE(chosen.has_value());
  const Json path = chosen->at("Path");

  auto refused = t.call("RCUUpgrade", Json::array({hostID, path, "0123"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "固件文件已变化，请重新选择并核对");

  ASSERT_TRUE(t.call("RCUUpgrade", Json::array({hostID, path, chosen->at("MD5")})).has_value());
  ASSERT_TRUE(waitEvent("rcu-finished"));
  EXPECT_EQ(t.shell.args("rcu-finished").back(), Json::array({"任务完成"}));
  EXPECT_EQ(hosts->hosts()[0]->upgrade().storedFile(), image);
  EXPECT_EQ(t.shell.args("rcu-upgrade-step").back().at(1), "success");
  EXPECT_FALSE(t.shell.args("rcu-upgrade-progress").empty());
  EXPECT_FALSE(t.shell.args("rcu-upgrade-wait").empty());
  EXPECT_FALSE(t.shell.args("rcu-upgrade-status").empty());
}

}  // namespace
