// The helper against a real NetworkManager: every test starts one of its own, on a private
// D-Bus bus, inside a network namespace it makes (a veth "eth0" whose peer sits in a second
// namespace) and a mount namespace in which NetworkManager's configuration, state and run
// folders are a temporary folder's. It manages eth0 only, writes no resolv.conf and sets no
// host name. Everything is stopped and deleted on the way out (and NetworkManager and the bus
// end with the test process if it dies). Nothing here reaches the machine's own interfaces or
// a NetworkManager of the machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "directnet/direct_testing.h"
#include "directnet/netadm/nmcli_output.h"
#include "directnet/netadm_runner.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

constexpr const char* kNetworkManager = "/usr/sbin/NetworkManager";
constexpr const char* kNmcli = "/usr/bin/nmcli";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

// A child process in a process group of its own that ends with this process (SIGTERM on the
// parent's death) and is stopped by the destructor.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool start(const std::vector<std::string>& args, const std::filesystem::path& log) {
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return true;
  }

  bool running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  // SIGTERM, then SIGKILL when it has not ended within 5 s.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > giveUp) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits up to `patience` for `done`; false when it never came true.
template <typename F>
bool waitFor(F done, std::chrono::seconds patience = std::chrono::seconds(20)) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// NetworkManager with its bus in namespaces of the test's own, managing the veth "eth0".
class TestNetworkManager {
 public:
  TestNetworkManager() : folder_("rcu-nm-") {
    static std::atomic<int> counter{0};
    name_ = "rcu-nm-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    peer_ = name_ + "-peer";
    bus_ = "unix:path=" + (folder_.path() / "bus").string();
  }
  ~TestNetworkManager() {
    networkManager_.stop();
    dbus_.stop();
    if (created_) (void)runProcess({"ip", "netns", "del", name_});
    if (peerCreated_) (void)runProcess({"ip", "netns", "del", peer_});
  }

  // False (with the reason in `why`) when this machine cannot run one.
  bool start(std::string& why) {
    if (::geteuid() != 0) {
      why = "network and mount namespaces need root";
      return false;
    }
    for (const char* program : {kNetworkManager, kNmcli, kDbusDaemon}) {
      if (::access(program, X_OK) != 0) {
        why = std::string(program) + " is missing (packages network-manager, dbus-daemon)";
        return false;
      }
    }
    for (const char* folder : {"/etc/NetworkManager", "/var/lib/NetworkManager"}) {
      if (!std::filesystem::is_directory(folder)) {
        why = std::string(folder) + " is missing, over which the test's own is mounted";
        return false;
      }
    }
    auto added = runProcess({"ip", "netns", "add", name_});
    if (!added || added->exitCode != 0) {
      why = "ip netns add failed: " + (added ? added->err : added.error().message());
      return false;
    }
    created_ = true;
    auto peerAdded = runProcess({"ip", "netns", "add", peer_});
    peerCreated_ = peerAdded && peerAdded->exitCode == 0;
    if (!peerCreated_ || !ip({"link", "add", "eth0", "type", "veth", "peer", "name", "peer0", "netns", peer_}) ||
        !carrier(true) || !writeConfiguration()) {
      return false;
    }
    const std::filesystem::path& t = folder_.path();
    if (!dbus_.start({"/usr/bin/ip", "netns", "exec", name_, kDbusDaemon, "--nofork", "--config-file=" + (t / "bus.conf").string()},
                     t / "dbus.log") ||
        !waitFor([&] { return std::filesystem::exists(t / "bus"); })) {
      ADD_FAILURE() << "dbus-daemon did not start: " << readFile(t / "dbus.log").value_or("");
      return false;
    }
    // udev is not used where /sys is read-only: NetworkManager then takes the veth as it is.
    const std::string mounts = "mount -o remount,bind,ro /sys && mount --bind " + (t / "etc").string() +
                               " /etc/NetworkManager && mount --bind " + (t / "lib").string() +
                               " /var/lib/NetworkManager && mount --bind " + (t / "run").string() +
                               " /run && exec /usr/bin/env DBUS_SYSTEM_BUS_ADDRESS=" + bus_ + " " + kNetworkManager +
                               " --debug --log-level=INFO";
    if (!networkManager_.start({"/usr/bin/ip", "netns", "exec", name_, "/usr/bin/unshare", "-m", "/bin/sh", "-c", mounts},
                               t / "nm.log") ||
        !waitFor([&] { return state() >= 20; })) {
      ADD_FAILURE() << "NetworkManager did not take eth0: " << readFile(t / "nm.log").value_or("");
      return false;
    }
    return true;
  }

  // nmcli against this NetworkManager; a failure fails the test.
  std::string nmcli(std::vector<std::string> args) {
    auto ran = nmcliRun(std::move(args));
    EXPECT_TRUE(ran && ran->exitCode == 0) << (ran ? ran->err : ran.error().message());
    return ran ? ran->out : std::string();
  }
  Result<ProcessOutput> nmcliRun(std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", name_, "/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + bus_, kNmcli});
    return runProcess(args);
  }

  // eth0's device state (100 connected), 0 when nmcli cannot tell.
  int state() { return number("GENERAL.STATE"); }
  // True once the connectivity check has failed for eth0 (none, portal or limited).
  bool connectivityFailed() {
    const int connectivity = number("GENERAL.IP4-CONNECTIVITY");
    return connectivity >= 1 && connectivity <= 3;
  }

  // Adds an Ethernet profile for eth0 with these ipv4 settings (IPv6 off) and activates it,
  // without waiting for DHCP; answers its UUID.
  std::string addProfile(const std::vector<std::string>& ipv4) {
    std::vector<std::string> args = {"-t", "-g", "connection.uuid", "connection", "add", "type", "ethernet",
                                     "ifname", "eth0", "con-name", "direct test", "ipv6.method", "disabled"};
    args.insert(args.end(), ipv4.begin(), ipv4.end());
    (void)nmcli(args);
    std::string uuid = profileUuid();
    (void)nmcli({"--wait", "0", "connection", "up", "uuid", uuid, "ifname", "eth0"});
    return uuid;
  }
  std::string profileUuid() {
    std::string out = nmcli({"-g", "connection.uuid", "connection", "show", "direct test"});
    return std::string(out.substr(0, out.find('\n')));
  }

  // The profile's IPv4 settings, its routes in a stable order.
  NmProfile profile(const std::string& uuid) {
    auto parsed = parseNmProfile(nmcliFields(nmcli({"-t", "-e", "no", "-f", kNmProfileFields, "connection", "show", "uuid", uuid})));
    EXPECT_TRUE(parsed) << parsed.error().message();
    if (!parsed) return {};
    std::ranges::sort(parsed->routes, {}, &NmRoute::text);
    return *parsed;
  }

  bool ip(std::vector<std::string> args) { return ipIn(name_, std::move(args)); }
  // Carrier on eth0: the peer up or down.
  bool carrier(bool on) { return ipIn(peer_, {"link", "set", "peer0", on ? "up" : "down"}); }

  std::vector<std::string> addresses() { return namespaceAddresses(name_); }
  std::vector<std::string> defaultRoutes() { return namespaceDefaultRoutes(name_); }

  // The helper inside this namespace, talking to this NetworkManager.
  DirectRun runner() const {
    return netAdmRunner({.helper = RCU_NETADM_BIN,
                         .prefix = {"ip", "netns", "exec", name_, "/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + bus_},
                         .testInterfaces = true,
                         .tempFolder = folder_.path()});
  }

 private:
  int number(const char* field) {
    auto ran = nmcliRun({"-g", field, "device", "show", "eth0"});
    return ran && ran->exitCode == 0 ? std::atoi(ran->out.c_str()) : 0;
  }

  bool ipIn(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "-n", ns});
    auto ran = runProcess(args);
    EXPECT_TRUE(ran && ran->exitCode == 0) << (ran ? ran->err : ran.error().message());
    return ran && ran->exitCode == 0;
  }

  bool writeConfiguration() {
    const std::filesystem::path& t = folder_.path();
    std::error_code error;
    for (const char* dir : {"etc/conf.d", "etc/system-connections", "lib", "run"}) {
      std::filesystem::create_directories(t / dir, error);
    }
    const bool written =
        writeFile(t / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n  <type>system</type>\n  <listen>" + bus_ + "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n    <allow user=\"root\"/>\n    <allow own=\"*\"/>\n"
                  "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n  </policy>\n"
                  "</busconfig>\n")
            .has_value() &&
        // Only eth0, no profile of its own making, no resolv.conf, no host name, no polkit (the
        // callers are root).
        writeFile(t / "etc" / "NetworkManager.conf",
                  "[main]\nplugins=keyfile\nno-auto-default=*\ndns=none\nrc-manager=unmanaged\n"
                  "hostname-mode=none\nauth-polkit=false\n"
                  "[keyfile]\nunmanaged-devices=except:interface-name:eth0\n"
                  "[device-test]\nmatch-device=interface-name:eth0\nmanaged=1\n"
                  // A connectivity check that fails (inside the namespace, where lo is down), as
                  // on a cable to an RCU host: NetworkManager raises its default routes' metric.
                  "[connectivity]\nuri=http://127.0.0.1/\ninterval=1\n")
            .has_value();
    EXPECT_TRUE(written && !error);
    return written && !error;
  }

  TempDir folder_;
  std::string name_;
  std::string peer_;
  std::string bus_;
  bool created_ = false;
  bool peerCreated_ = false;
  Child dbus_;
  Child networkManager_;
};

#define START_NETWORK_MANAGER(nm)                  \
  TestNetworkManager nm;                           \
  if (std::string why; !nm.start(why)) {           \
    if (!why.empty()) GTEST_SKIP() << why;         \
    FAIL() << "starting NetworkManager failed";    \
  }


bool sameProfile(const NmProfile& a, const NmProfile& b) {
  auto routes = [](const NmProfile& p) {
    std::vector<std::string> texts;
    for (const NmRoute& r : p.routes) texts.push_back(r.text);
    return texts;
  };
  return a.method == b.method && a.addresses == b.addresses && a.gateway == b.gateway &&
         a.routeMetric == b.routeMetric && routes(a) == routes(b) && a.dns == b.dns;
}

TEST(NetAdmNetworkManager, ApplyAndRestoreThroughTheProfile) {
  struct Case {
    const char* name;
    std::vector<std::string> profile;       // the original's ipv4 settings
    std::vector<std::string> addresses;     // the kernel's, once connected
    std::vector<std::string> routes;        // default routes, once connected (with the penalty)
    bool dhcp;
  };
  const Case cases[] = {
      {"static address, gateway and DNS",
       {"ipv4.method", "manual", "ipv4.addresses", "10.1.0.2/24", "ipv4.gateway", "10.1.0.1", "ipv4.dns",
        "192.0.2.53,192.0.2.54"},
       {"10.1.0.2/24"},
       {"10.1.0.1 20100"},
       false},
      {"two addresses, a default route with metric and another route",
       {"ipv4.method", "manual", "ipv4.addresses", "10.1.0.2/24,172.16.5.9/16", "ipv4.routes",
        "0.0.0.0/0 172.16.0.1 300, 10.9.0.0/16 10.1.0.7", "ipv4.route-metric", "50"},
       {"10.1.0.2/24", "172.16.5.9/16"},
       {"172.16.0.1 20300"},
       false},
      // No DHCP server on the cable: NetworkManager keeps asking while the device waits.
      {"DHCP without an answer", {"ipv4.method", "auto"}, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    START_NETWORK_MANAGER(nm);
    const std::string uuid = nm.addProfile(c.profile);
    if (!c.dhcp) {
      ASSERT_TRUE(waitFor([&] {
        return nm.state() == 100 && nm.addresses() == c.addresses && nm.defaultRoutes() == c.routes;
      })) << "state " << nm.state() << ", routes " << testing::PrintToString(nm.defaultRoutes());
    }
    const NmProfile original = nm.profile(uuid);

    TempDir folder;
    FakeLinks links;
    DirectManager manager(nm.runner(), folder.path());
    DirectNetwork direct(manager, links.hold());
    const std::string id = onlyAdapterID(nm.runner());
    auto before = direct.preview(id);
    ASSERT_TRUE(before) << before.error().message();
    EXPECT_FALSE(before->ActiveOnly) << "the profile is a persistent store";
    EXPECT_EQ(before->DHCP, c.dhcp);

    Status applied = direct.apply(directConfig(id));
    ASSERT_TRUE(applied) << applied.error().message();
    // The direct configuration is NetworkManager's own now: in the profile and on the device.
    const NmProfile during = nm.profile(uuid);
    EXPECT_EQ(during.method, "manual");
    ASSERT_EQ(during.addresses.size(), 1u);
    EXPECT_EQ(during.addresses[0].Address, "192.168.160.100");
    EXPECT_EQ(during.addresses[0].Prefix, 16);
    EXPECT_TRUE(during.gateway.empty());
    EXPECT_TRUE(during.dns.empty());
    EXPECT_TRUE(during.defaultRoutes().empty());
    ASSERT_TRUE(waitFor([&] { return nm.addresses() == std::vector<std::string>{"192.168.160.100/16"}; }))
        << testing::PrintToString(nm.addresses());
    EXPECT_TRUE(nm.defaultRoutes().empty());
    auto status = direct.status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->Active);
    EXPECT_FALSE(status->Changed) << status->Message;

    // When NetworkManager connects the device again, it keeps the direct configuration.
    (void)nm.nmcli({"device", "disconnect", "eth0"});
    (void)nm.nmcli({"--wait", "10", "connection", "up", "uuid", uuid, "ifname", "eth0"});
    EXPECT_EQ(nm.addresses(), std::vector<std::string>{"192.168.160.100/16"});

    Status restored = direct.restore(false);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_TRUE(sameProfile(nm.profile(uuid), original)) << "the profile differs from the original";
    if (!c.dhcp) {
      EXPECT_EQ(nm.addresses(), c.addresses);
      EXPECT_TRUE(waitFor([&] { return nm.defaultRoutes() == c.routes; })) << testing::PrintToString(nm.defaultRoutes());
    }
    EXPECT_FALSE(direct.session());
  }
}

TEST(NetAdmNetworkManager, HandMadeChangeShowsAndBlocksRestoreUntilForced) {
  START_NETWORK_MANAGER(nm);
  const std::string uuid = nm.addProfile({"ipv4.method", "manual", "ipv4.addresses", "10.1.0.2/24"});
  ASSERT_TRUE(waitFor([&] { return nm.state() == 100; }));
  TempDir folder;
  FakeLinks links;
  DirectManager manager(nm.runner(), folder.path());
  DirectNetwork direct(manager, links.hold());
  ASSERT_TRUE(direct.apply(directConfig(onlyAdapterID(nm.runner()))));

  // A DNS server given in NetworkManager by hand.
  (void)nm.nmcli({"connection", "modify", "uuid", uuid, "ipv4.dns", "8.8.8.8"});
  (void)nm.nmcli({"device", "reapply", "eth0"});
  auto status = direct.status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Changed);
  Status refused = direct.restore(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kDirectChangedSinceApply);

  Status forced = direct.restore(true);
  ASSERT_TRUE(forced) << forced.error().message();
  const NmProfile restored = nm.profile(uuid);
  EXPECT_EQ(restored.method, "manual");
  EXPECT_TRUE(restored.dns.empty());
  EXPECT_EQ(nm.addresses(), std::vector<std::string>{"10.1.0.2/24"});
}

// Entries that are not Persistent go to the device's applied configuration only: the profile
// never sees them, and they are gone when NetworkManager connects the device again.
TEST(NetAdmNetworkManager, ActiveOnlyEntriesStayOutOfTheProfile) {
  START_NETWORK_MANAGER(nm);
  const std::string uuid = nm.addProfile({"ipv4.method", "manual", "ipv4.addresses", "10.1.0.2/24"});
  ASSERT_TRUE(waitFor([&] { return nm.state() == 100 && nm.connectivityFailed(); }));
  const std::string id = onlyAdapterID(nm.runner());
  auto now = runDirect<DirectSnapshot>(nm.runner(), "snapshot", Json{{"ID", id}}, false);
  ASSERT_TRUE(now) << now.error().message();

  DirectSnapshot target = *now;
  target.Addresses = {{.Address = "10.1.0.2", .Prefix = 24, .SkipAsSource = false, .Persistent = true},
                      {.Address = "10.2.0.9", .Prefix = 16, .SkipAsSource = false, .Persistent = false}};
  target.Gateways = {{.Gateway = "10.2.0.1", .Metric = 40, .Persistent = false}};
  auto readBack = runDirect<DirectSnapshot>(nm.runner(), "set", Json{{"Snapshot", target}}, true);
  ASSERT_TRUE(readBack) << readBack.error().message();
  EXPECT_TRUE(directEquivalent(*readBack, target)) << Json(*readBack).dump();
  EXPECT_EQ(nm.addresses(), (std::vector<std::string>{"10.1.0.2/24", "10.2.0.9/16"}));
  // In the kernel with the penalty of the failed connectivity check, which the snapshot takes off.
  EXPECT_EQ(nm.defaultRoutes(), std::vector<std::string>{"10.2.0.1 20040"});
  const NmProfile profile = nm.profile(uuid);
  ASSERT_EQ(profile.addresses.size(), 1u);
  EXPECT_EQ(profile.addresses[0].Address, "10.1.0.2");
  EXPECT_TRUE(profile.defaultRoutes().empty());

  (void)nm.nmcli({"device", "disconnect", "eth0"});
  (void)nm.nmcli({"--wait", "10", "connection", "up", "uuid", uuid, "ifname", "eth0"});
  EXPECT_EQ(nm.addresses(), std::vector<std::string>{"10.1.0.2/24"});
  EXPECT_TRUE(nm.defaultRoutes().empty());
}

TEST(NetAdmNetworkManager, DevicesItCannotUse) {
  START_NETWORK_MANAGER(nm);
  const std::string id = onlyAdapterID(nm.runner());
  auto snapshot = [&] { return runDirect<DirectSnapshot>(nm.runner(), "snapshot", Json{{"ID", id}}, false); };
  const std::string noProfile = "网卡 eth0 由 NetworkManager 管理，但没有可用的连接配置；请接好网线后重试";
  // Managed, but without a profile to use.
  auto none = snapshot();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), noProfile);

  // Disconnected, the device's one available profile is what it has; an address for the
  // applied configuration only cannot be given then, and nothing changes.
  const std::string uuid = nm.addProfile({"ipv4.method", "manual", "ipv4.addresses", "10.1.0.2/24"});
  ASSERT_TRUE(waitFor([&] { return nm.state() == 100; }));
  (void)nm.nmcli({"device", "disconnect", "eth0"});
  auto disconnected = snapshot();
  ASSERT_TRUE(disconnected) << disconnected.error().message();
  ASSERT_EQ(disconnected->Addresses.size(), 1u);
  EXPECT_TRUE(disconnected->Addresses[0].Persistent);
  DirectSnapshot target = *disconnected;
  target.Addresses[0].Persistent = false;
  auto refused = runDirect<DirectSnapshot>(nm.runner(), "set", Json{{"Snapshot", target}}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "网卡 eth0 未连接，无法设置只在当前有效的地址或网关；请接好网线后重试");
  EXPECT_EQ(nm.profile(uuid).addresses, disconnected->Addresses);
  EXPECT_EQ(nm.state(), 30);

  // Without carrier no profile is available.
  ASSERT_TRUE(nm.carrier(false));
  ASSERT_TRUE(waitFor([&] { return nm.state() == 20; })) << "state " << nm.state();
  auto unplugged = snapshot();
  ASSERT_FALSE(unplugged);
  EXPECT_EQ(unplugged.error().message(), noProfile);

  // Left unmanaged, the device is the kernel's: nothing persistent.
  (void)nm.nmcli({"device", "set", "eth0", "managed", "no"});
  auto unmanaged = snapshot();
  ASSERT_TRUE(unmanaged) << unmanaged.error().message();
  EXPECT_TRUE(unmanaged->ActiveOnly);
}

}  // namespace
