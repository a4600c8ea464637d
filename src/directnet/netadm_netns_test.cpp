// The Linux helper for real: every test makes a network namespace of its own with a veth
// interface standing for the Ethernet adapter, runs rcu-netadm inside it (ip netns exec, which
// also binds the namespace's own resolv.conf over /etc/resolv.conf) and deletes it again.
// Nothing here touches an interface or the resolver of the machine itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "directnet/direct_testing.h"
#include "directnet/netadm_runner.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// A network namespace with one veth interface "eth0" and a resolv.conf of its own; the veth's
// peer, up so that eth0 has a carrier, lives in a second namespace. Both are deleted with the
// object.
class TestNamespace {
 public:
  TestNamespace() {
    static std::atomic<int> counter{0};
    name_ = "rcu-direct-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    etc_ = std::filesystem::path("/etc/netns") / name_;
  }
  ~TestNamespace() {
    if (created_) (void)runProcess({"ip", "netns", "del", name_});
    if (peerCreated_) (void)runProcess({"ip", "netns", "del", peer_});
    std::error_code ignored;
    std::filesystem::remove_all(etc_, ignored);
  }

  // False (with the reason in `why`) when this machine cannot make one.
  bool create(std::string& why) {
    if (::geteuid() != 0) {
      why = "network namespaces need root";
      return false;
    }
    auto added = runProcess({"ip", "netns", "add", name_});
    if (!added || added->exitCode != 0) {
      why = "ip netns add failed: " + (added ? added->err : added.error().message());
      return false;
    }
    created_ = true;
    peer_ = name_ + "-peer";
    auto peerAdded = runProcess({"ip", "netns", "add", peer_});
    peerCreated_ = peerAdded && peerAdded->exitCode == 0;
    return peerCreated_ && makeDirs(etc_) &&
           writeResolv("search lan\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n") &&
           ip({"link", "add", "eth0", "type", "veth", "peer", "name", "peer0", "netns", peer_}) &&
           ip({"link", "set", "eth0", "up"}) && ipIn(peer_, {"link", "set", "peer0", "up"});
  }

  // `ip -n <name> args…`; false (and a test failure) when it fails.
  bool ip(std::vector<std::string> args) { return ipIn(name_, std::move(args)); }
  bool ipIn(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "-n", ns});
    auto ran = runProcess(args);
    EXPECT_TRUE(ran && ran->exitCode == 0) << (ran ? ran->err : ran.error().message());
    return ran && ran->exitCode == 0;
  }

  std::vector<std::string> addresses() { return namespaceAddresses(name_); }
  std::vector<std::string> defaultRoutes() { return namespaceDefaultRoutes(name_); }

  std::string resolv() { return readFile(etc_ / "resolv.conf").value_or("<unreadable>"); }
  bool writeResolv(const std::string& text) { return static_cast<bool>(writeFile(etc_ / "resolv.conf", text)); }

  // The helper inside this namespace; result files of elevated runs go to `temp`.
  DirectRun runner(bool testInterfaces = true) const {
    return netAdmRunner({.helper = RCU_NETADM_BIN,
                         .prefix = {"ip", "netns", "exec", name_},
                         .testInterfaces = testInterfaces,
                         .tempFolder = temp_.path()});
  }
  const std::filesystem::path& temp() const { return temp_.path(); }

 private:
  TempDir temp_;
  std::string name_;
  std::string peer_;
  std::filesystem::path etc_;
  bool created_ = false;
  bool peerCreated_ = false;
};

#define MAKE_NAMESPACE(ns)                       \
  TestNamespace ns;                              \
  if (std::string why; !ns.create(why)) {        \
    if (!why.empty()) GTEST_SKIP() << why;       \
    FAIL() << "setting up the namespace failed"; \
  }


// The runner's own failures, and its result file gone after every run.
TEST(NetAdmRunner, FailuresOfTheHelperProcess) {
  struct Case {
    const char* helper;
    bool elevated;
    const char* error;  // the start of the error text
  };
  const Case cases[] = {
      {"/nonexistent/rcu-netadm", true, "网卡操作失败（若出现 UAC 请允许管理员操作）：：start /nonexistent/rcu-netadm: "},
      {"/bin/false", true, "网卡操作失败（若出现 UAC 请允许管理员操作）：：exit status 1"},
      {"/bin/false", false, "网卡操作失败（若出现 UAC 请允许管理员操作）：：exit status 1"},
      // A helper that ends without writing its result leaves the result file empty.
      {"/bin/true", true, "网卡操作结果无效："},
      {"/bin/true", false, "网卡操作结果无效："},
  };
  for (const Case& c : cases) {
    TempDir temp;
    DirectRun run = netAdmRunner({.helper = c.helper, .prefix = {}, .testInterfaces = false, .tempFolder = temp.path()});
    auto reply = run("adapters", nullptr, c.elevated);
    ASSERT_FALSE(reply) << c.helper;
    EXPECT_TRUE(reply.error().message().starts_with(c.error)) << reply.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << c.helper << ": a temporary file was left behind";
  }
}

TEST(NetAdmNetns, ListsOnlyWhatItMayTouch) {
  MAKE_NAMESPACE(ns);
  // Without the test option a veth is no Ethernet adapter, and its ID finds nothing.
  auto plain = runDirect<std::vector<DirectAdapter>>(ns.runner(false), "adapters", nullptr, false);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_TRUE(plain->empty());

  ASSERT_TRUE(ns.ip({"addr", "add", "10.1.0.2/24", "dev", "eth0"}));
  auto listed = runDirect<std::vector<DirectAdapter>>(ns.runner(), "adapters", nullptr, false);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  const DirectAdapter& eth0 = (*listed)[0];
  EXPECT_EQ(eth0.Name, "eth0");
  EXPECT_EQ(eth0.Status, "Up");
  EXPECT_EQ(eth0.IPs, std::vector<std::string>{"10.1.0.2"});

  auto refused = runDirect<DirectSnapshot>(ns.runner(false), "snapshot", Json{{"ID", eth0.ID}}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kDirectNoAdapter);

  // The ID in upper case finds the same adapter.
  std::string upper = eth0.ID;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  auto snapshot = runDirect<DirectSnapshot>(ns.runner(), "snapshot", Json{{"ID", upper}}, false);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->AdapterID, eth0.ID);
  EXPECT_FALSE(snapshot->DNSAuto);
  EXPECT_EQ(snapshot->DNS, (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
  EXPECT_TRUE(snapshot->ActiveOnly);

  // An unknown action and a set on another adapter are the helper's own errors.
  auto unknown = runDirect<Json>(ns.runner(), "reboot", nullptr, false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), kDirectUnknownAction);
  DirectSnapshot other = *snapshot;
  other.AdapterID = "00000000-0000-3000-8000-000000000000";
  other.Addresses.clear();
  auto wrong = runDirect<DirectSnapshot>(ns.runner(), "set", Json{{"Snapshot", other}}, true);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), kDirectNoAdapter);
  EXPECT_EQ(ns.addresses(), std::vector<std::string>{"10.1.0.2/24"});
}

TEST(NetAdmNetns, ApplyAndRestoreOriginals) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // ip commands making the original
    std::vector<std::string> addresses;
    std::vector<std::string> routes;
  };
  const Case cases[] = {
      {"static address and gateway",
       {{"addr", "add", "10.1.0.2/24", "dev", "eth0"}, {"route", "add", "default", "via", "10.1.0.1", "dev", "eth0"}},
       {"10.1.0.2/24"},
       {"10.1.0.1 0"}},
      {"two addresses and a default route with metric",
       {{"addr", "add", "10.1.0.2/24", "dev", "eth0"},
        {"addr", "add", "172.16.5.9/16", "dev", "eth0"},
        {"route", "add", "default", "via", "172.16.0.1", "dev", "eth0", "metric", "300"}},
       {"10.1.0.2/24", "172.16.5.9/16"},
       {"172.16.0.1 300"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MAKE_NAMESPACE(ns);
    for (const auto& command : c.setup) ASSERT_TRUE(ns.ip(command));
    ASSERT_EQ(ns.addresses(), c.addresses);
    const std::string resolvBefore = ns.resolv();

    TempDir folder;
    FakeLinks links;
    DirectManager manager(ns.runner(), folder.path());
    DirectNetwork direct(manager, links.hold());
    const std::string id = onlyAdapterID(ns.runner());

    ASSERT_TRUE(direct.apply(directConfig(id))) << direct.apply(directConfig(id)).error().message();
    EXPECT_EQ(ns.addresses(), std::vector<std::string>{"192.168.160.100/16"});
    EXPECT_TRUE(ns.defaultRoutes().empty());
    EXPECT_EQ(ns.resolv(), "search lan\n");
    auto status = direct.status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->Active);
    EXPECT_FALSE(status->Changed);

    Status restored = direct.restore(false);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(ns.addresses(), c.addresses);
    EXPECT_EQ(ns.defaultRoutes(), c.routes);
    EXPECT_EQ(ns.resolv(), resolvBefore);
    EXPECT_FALSE(direct.session());
    EXPECT_TRUE(std::filesystem::is_empty(ns.temp())) << "a result file was left behind";
  }
}

TEST(NetAdmNetns, HandMadeDnsChangeBlocksRestoreUntilForced) {
  MAKE_NAMESPACE(ns);
  ASSERT_TRUE(ns.ip({"addr", "add", "10.1.0.2/24", "dev", "eth0"}));
  TempDir folder;
  FakeLinks links;
  DirectManager manager(ns.runner(), folder.path());
  DirectNetwork direct(manager, links.hold());
  ASSERT_TRUE(direct.apply(directConfig(onlyAdapterID(ns.runner()))));

  ASSERT_TRUE(ns.writeResolv("search lan\nnameserver 8.8.8.8\n"));
  Status refused = direct.restore(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kDirectChangedSinceApply);
  EXPECT_EQ(ns.addresses(), std::vector<std::string>{"192.168.160.100/16"});

  Status forced = direct.restore(true);
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_EQ(ns.addresses(), std::vector<std::string>{"10.1.0.2/24"});
  EXPECT_EQ(ns.resolv(), "search lan\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n");
}

TEST(NetAdmNetns, FailingSetIsRolledBack) {
  MAKE_NAMESPACE(ns);
  ASSERT_TRUE(ns.ip({"addr", "add", "10.1.0.2/24", "dev", "eth0"}));
  ASSERT_TRUE(ns.ip({"route", "add", "default", "via", "10.1.0.1", "dev", "eth0", "metric", "20"}));
  // The first change runs for real and then reports a failure, as one that broke off late.
  bool failed = false;
  DirectRun real = ns.runner();
  DirectRun breaking = [&](std::string_view action, const Json& argument, bool elevated) -> Result<Json> {
    Result<Json> reply = real(action, argument, elevated);
    if (action == "set" && !std::exchange(failed, true)) return fail("网卡设置失败：ip route add：测试中断");
    return reply;
  };
  TempDir folder;
  FakeLinks links;
  DirectManager manager(breaking, folder.path());
  DirectNetwork direct(manager, links.hold());
  Status applied = direct.apply(directConfig(onlyAdapterID(real)));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "应用失败，原网卡配置已恢复：网卡设置失败：ip route add：测试中断");
  EXPECT_EQ(ns.addresses(), std::vector<std::string>{"10.1.0.2/24"});
  EXPECT_EQ(ns.defaultRoutes(), std::vector<std::string>{"10.1.0.1 20"});
  EXPECT_FALSE(direct.session());
}

TEST(NetAdmNetns, KilledInstanceIsRecoveredByTheNextStart) {
  MAKE_NAMESPACE(ns);
  ASSERT_TRUE(ns.ip({"addr", "add", "10.1.0.2/24", "dev", "eth0"}));
  const std::string id = onlyAdapterID(ns.runner());
  TempDir folder;

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first instance applies and then dies without restoring.
    FakeLinks links;
    DirectManager manager(ns.runner(), folder.path());
    DirectNetwork direct(manager, links.hold());
    const char answer = direct.apply(directConfig(id)) ? '1' : '0';
    (void)::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  const ssize_t got = ::read(ready[0], &answer, 1);
  ::close(ready[0]);

  FakeLinks links;
  DirectManager manager(ns.runner(), folder.path());
  DirectNetwork direct(manager, links.hold());
  // While it lives, the second instance is busy and changes nothing.
  auto busy = direct.status();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 1);
  ASSERT_EQ(answer, '1') << "the first instance's apply failed";
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->Busy);
  EXPECT_EQ(ns.addresses(), std::vector<std::string>{"192.168.160.100/16"});

  auto recovery = direct.status();
  ASSERT_TRUE(recovery);
  EXPECT_TRUE(recovery->Active);
  EXPECT_TRUE(recovery->Recovery);
  EXPECT_FALSE(recovery->Changed);
  Status restored = direct.restore(false);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(ns.addresses(), std::vector<std::string>{"10.1.0.2/24"});
  auto after = direct.status();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->Active);
}

}  // namespace
