// The direct-network methods, the close check and the restore at exit through the App, with a
// scripted adapter in place of the helper.
#include <gtest/gtest.h>

#include "app/app_testing.h"
#include "directnet/direct_testing.h"
#include "platform/files.h"
#include "rcunet/rcunet_testing.h"

namespace {

constexpr char kID[] = "5f0e3c2a-9d41-4b7e-a1c3-0e2f4d6b8a10";

DirectSnapshot original() {
  DirectSnapshot s;
  s.AdapterID = kID;
  s.Name = "eth0";
  s.Addresses = {{"10.1.0.2", 24, false, true}};
  s.Gateways = {{"10.1.0.1", 0, true}};
  s.DNS = {"10.1.0.1"};
  return s;
}

const Json kConfig = {{"AdapterID", kID}, {"PCIP", "192.168.160.100"}, {"Mask", "255.255.255.0"}, {"TargetIP", "192.168.160.105"}};

std::string errorOf(const Result<Json>& r) { return r ? std::string("(no error)") : r.error().message(); }

// Gives each test an App whose direct-network code runs against a FakeAdapter and keeps its backup
// in a temporary folder, so both the adapter state and the backup file can be inspected directly.
class AppDirectTest : public ::testing::Test {
 protected:
  // The scripted adapter and folder are put in before start(). TestUseDirectNetwork rebuilds the
  // manager and the network object, and the bound methods look up directNetwork_ at call time, so
  // they reach the new one.
  AppDirectTest() {
    adapter.current = original();
    setUdpLoopbackOnly(true);
    t.app.TestUseDirectNetwork(adapter.runner(), config.path());
    t.start();
  }

  bool backupExists() { return std::filesystem::exists(config.path() / "VXA_RCU_Assistant" / "direct-network" / "backup.json"); }

  // Members are destroyed in reverse order: the App goes first, while the adapter and the folder
  // it was given still exist.
  TempDir config;
  FakeAdapter adapter;
  TestApp t;
};

TEST_F(AppDirectTest, MethodsReachTheAdapter) {
  auto preview = t.call("DirectNetworkPreview", Json::array({kID}));
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(preview->at("Addresses").at(0).at("Address"), "10.1.0.2");
  // The request holds nothing but a bad AdapterID, and that is the error reported.
  EXPECT_EQ(errorOf(t.call("DirectNetworkApply", Json::array({Json{{"AdapterID", "x"}}}))), kDirectBadAdapter);

  ASSERT_TRUE(t.call("DirectNetworkApply", Json::array({kConfig})));
  auto status = t.call("DirectNetworkStatus");
  ASSERT_TRUE(status);
  // Active without Recovery marks a session that this process applied itself; a backup left by an
  // earlier run shows up as Recovery instead.
  EXPECT_EQ(status->at("Active"), true);
  EXPECT_EQ(status->at("Recovery"), false);
  EXPECT_EQ(status->at("Original").at("Addresses").at(0).at("Address"), "10.1.0.2");
  ASSERT_TRUE(t.call("DirectNetworkRestore", Json::array({false})));
  EXPECT_TRUE(directEquivalent(adapter.current, original()));
}

TEST_F(AppDirectTest, ApplyAndRestoreWaitForTheLinksToClose) {
  const Ipv4Address host = uniqueLoopback();
  // LocalPort 0 leaves the choice of port to the system, so parallel tests don't compete for one.
  ASSERT_TRUE(t.call("Connect", Json::array({{{"Mode", "udp"}, {"LocalIP", "127.0.0.1"}, {"LocalPort", 0},
                                                {"RemoteIP", host.text()}, {"RemotePort", 3341}}})));
  EXPECT_EQ(errorOf(t.call("DirectNetworkApply", Json::array({kConfig}))), kDirectUdpLinkOpen);
  // Force does not get past the check for open links: even restore(true) is refused while the UDP
  // link exists.
  EXPECT_EQ(errorOf(t.call("DirectNetworkRestore", Json::array({true}))), kDirectUdpLinkOpen);
  ASSERT_TRUE(t.call("Disconnect"));

  const Json rcu{{"LocalIP", "127.0.0.1"}, {"TargetIP", host.text()}, {"SaveDir", ""}, {"LocalPort", 0},
                 {"Project", 1},           {"Timeout", 300},        {"Retry", 0},    {"SearchSeconds", 3600}};
  // With the UDP link gone, the idle check falls through to its second branch, where the active
  // RCU network is the reason to refuse.
  ASSERT_TRUE(t.call("RCUOpen", Json::array({rcu})));
  EXPECT_EQ(errorOf(t.call("DirectNetworkApply", Json::array({kConfig}))), kDirectNetworkOpen);
  ASSERT_TRUE(t.call("RCUClose"));

  // The refusals came before the adapter was touched: no elevated run was counted. The apply that
  // follows then succeeds, so they left nothing behind that blocks it.
  EXPECT_EQ(adapter.elevatedRuns, 0);
  EXPECT_TRUE(t.call("DirectNetworkApply", Json::array({kConfig})));
}

TEST_F(AppDirectTest, CloseCheckClosesTheLinksAndRestoresWithoutABox) {
  EXPECT_FALSE(t.app.beforeClose()) << "nothing to restore";
  ASSERT_TRUE(t.call("DirectNetworkApply", Json::array({kConfig})));
  const Ipv4Address host = uniqueLoopback();
  // The link is opened after the apply, so an unforced restore would be refused with
  // kDirectUdpLinkOpen if the close check did not close the link first.
  ASSERT_TRUE(t.call("Connect", Json::array({{{"Mode", "udp"}, {"LocalIP", "127.0.0.1"}, {"LocalPort", 0},
                                                {"RemoteIP", host.text()}, {"RemotePort", 3341}}})));

  EXPECT_FALSE(t.app.beforeClose());
  EXPECT_TRUE(directEquivalent(adapter.current, original()));
  EXPECT_TRUE(t.shell.dialogs.requests().empty());
  auto connection = t.shell.args("connection");
  ASSERT_FALSE(connection.empty());
  EXPECT_EQ(connection.back(), Json::array({false}));
  EXPECT_FALSE(backupExists());
}

TEST_F(AppDirectTest, CloseCheckAsksWhenTheAdapterWasChangedByHand) {
  // One answer to the question box and its outcome: keepOpen is the expected result of
  // beforeClose, restored tells whether the adapter is back to original(), and boxes counts the
  // dialogs of this case alone.
  struct Case {
    std::vector<std::string> answers;
    bool keepOpen;
    bool restored;
    size_t boxes;
  };
  const Case cases[] = {
      {{"留在工具"}, true, false, 1},
      {{"恢复原配置"}, false, true, 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(t.call("DirectNetworkApply", Json::array({kConfig})));
    // A DNS server set by hand makes the adapter differ from what apply left, so the unforced
    // restore fails with kDirectChangedSinceApply and the close check has to ask.
    adapter.current.DNSAuto = false;
    adapter.current.DNS = {"8.8.8.8"};
    for (const std::string& a : c.answers) t.shell.dialogs.queueButton(a);
    // The shell keeps requests from earlier cases. In the second case before is 1 and the total 2,
    // which gives the one box expected.
    const size_t before = t.shell.dialogs.requests().size();

    EXPECT_EQ(t.app.beforeClose(), c.keepOpen);
    EXPECT_EQ(directEquivalent(adapter.current, original()), c.restored);
    auto requests = t.shell.dialogs.requests();
    ASSERT_EQ(requests.size() - before, c.boxes);
    const MessageBoxOptions& box = requests.back().message;
    EXPECT_EQ(box.type, MessageBoxType::Warning);
    EXPECT_EQ(box.title, "直连网卡尚未恢复");
    EXPECT_EQ(box.message, std::string(kDirectChangedSinceApply) + "\n恢复成功后才能退出。是否确认恢复进入直连前的配置？");
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"恢复原配置", "留在工具"}));
    EXPECT_EQ(box.defaultButton, "留在工具");
    EXPECT_EQ(box.cancelButton, "留在工具");
    // After the "stay" answer the session is still live, and this forced restore resets the
    // adapter for the next apply. After the other answer there is nothing left to restore, and the
    // call must still succeed.
    ASSERT_TRUE(t.call("DirectNetworkRestore", Json::array({true})));
  }
}

TEST_F(AppDirectTest, FailedForcedRestoreShowsAnErrorAndKeepsTheWindow) {
  ASSERT_TRUE(t.call("DirectNetworkApply", Json::array({kConfig})));
  adapter.current.DNS = {"8.8.8.8"};
  adapter.current.DNSAuto = false;
  adapter.allowedElevatedRuns = adapter.elevatedRuns;  // the consent prompt is refused from now on
  t.shell.dialogs.queueButton("恢复原配置");
  EXPECT_TRUE(t.app.beforeClose());
  auto requests = t.shell.dialogs.requests();
  // The question and then the error. One queued button is enough, because the answer to the error
  // box is ignored.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].message.type, MessageBoxType::Error);
  EXPECT_EQ(requests[1].message.title, "恢复失败");
  EXPECT_EQ(requests[1].message.message, adapter.refusal + "\n备份已保留，请重试。");
  // The backup must outlive a failed restore, since a later attempt needs it.
  EXPECT_TRUE(backupExists());
}

TEST_F(AppDirectTest, ShutdownRestoresTheSessionOrLogsWhyNot) {
  ASSERT_TRUE(t.call("DirectNetworkApply", Json::array({kConfig})));
  adapter.current.DNS = {"8.8.8.8"};
  adapter.current.DNSAuto = false;
  // Shutdown cannot ask, and it does not force: the change made by hand stays, and the reason goes
  // to the error log.
  t.app.shutdown();
  EXPECT_EQ(t.shell.logTexts("error"),
            std::vector<std::string>{std::string("退出时恢复直连网卡失败，恢复备份已保留：") + kDirectChangedSinceApply});
  EXPECT_TRUE(backupExists());
  EXPECT_EQ(errorOf(t.call("DirectNetworkApply", Json::array({kConfig}))), kShuttingDown);

  // The next start finds the backup as one to recover.
  TestApp next;
  // The first App still exists here, merely shut down, so Busy being false shows that shutdown
  // itself gives up the lock file and does not leave that to the destructor.
  next.app.TestUseDirectNetwork(adapter.runner(), config.path());
  auto status = next.call("DirectNetworkStatus");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->at("Recovery"), true);
  EXPECT_EQ(status->at("Busy"), false) << "the lock file was released at exit";
}

// The counterpart without a change by hand: the unforced restore at exit succeeds, logs no error
// and removes the backup.
TEST_F(AppDirectTest, ShutdownRestoresAnActiveSession) {
  ASSERT_TRUE(t.call("DirectNetworkApply", Json::array({kConfig})));
  t.app.shutdown();
  EXPECT_TRUE(directEquivalent(adapter.current, original()));
  EXPECT_TRUE(t.shell.logTexts("error").empty());
  EXPECT_FALSE(backupExists());
}

}  // namespace
