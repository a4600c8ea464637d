// Search targets on a real network: the service in a network namespace of its own, simulated
// hosts in a second one, joined by a veth pair. Both namespaces are made and removed by the
// test; nothing is sent on the machine's own network.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kChildLimit = 60s;

int run(const std::string& command) { return std::system(command.c_str()); }

// Starts `hosts` inside the named namespace `ns` (the server's sockets and thread live there).
Result<std::unique_ptr<SimHostServer>> startHostsIn(const std::string& ns, std::vector<SimHostSpec> hosts) {
  Result<std::unique_ptr<SimHostServer>> server = fail("setns failed");
  std::thread([&] {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) server = SimHostServer::start(std::move(hosts), true);
  }).join();
  return server;
}

// The checks, in the child: this process's namespace holds the service's side (vA), `ns` the
// hosts' side (vB).
void searchTargetsInNamespaces(const std::string& ns) {
  setUdpLoopbackOnly(false);  // this namespace is the test's own
  const std::string setup =
      "set -e; ip link set lo up; ip netns add " + ns + "; ip link add vA type veth peer name vB netns " + ns +
      "; ip addr add 10.77.0.1/24 dev vA; ip addr add 10.78.0.1/32 dev vA; ip link set vA up;"
      " ip route add default dev vA; ip -n " + ns + " link set lo up; ip -n " + ns + " link set vB up;" +
      " for i in 2 3 4 5 6; do ip -n " + ns + " addr add 10.77.0.$i/24 dev vB; done;"
      // The veth carries packets only once the kernel has seen both ends up, a moment later (longer
      // on a busy machine): a search sent before would be lost, and there is no second round.
      " for i in $(seq 200); do ip link show vA | grep -q LOWER_UP && break; sleep 0.05; done;"
      " ip link show vA | grep -q LOWER_UP";
  ASSERT_EQ(run(setup), 0) << setup;

  std::vector<SimHostSpec> specs;
  for (uint8_t i = 0; i < 5; ++i) {
    SimHostSpec spec;
    spec.address = UdpAddress{Ipv4Address{{10, 77, 0, uint8_t(2 + i)}}, uint16_t(3341 + i)};
    spec.mac = MacAddress{0x02, 0, 0, 0, 0, uint8_t(i + 1)};
    specs.push_back(spec);
  }
  auto server = startHostsIn(ns, specs);
  ASSERT_TRUE(server.has_value()) << server.error().message();

  TempDir dir;
  RecordingSink sink;
  {
    RCUService service(sink, SessionLog::openerIn(dir.path()), fastTiming());
    RCUConfig c = loopbackConfig();
    c.LocalIP = "0.0.0.0";
    c.TargetIP = "";
    ASSERT_TRUE(service.open(c).has_value());
    ASSERT_FALSE(sink.waitForHosts([](const Json& l) { return l.size() == 5; }).is_null()) << "hosts not found";
    ASSERT_TRUE(service.close().has_value());
  }
  // One round: the limited broadcast and the directed broadcast of 10.77.0.0/24 (the /32
  // address adds none, loopback none), ten packets each, two per port.
  std::map<std::string, int> expected;
  for (int port = 3341; port <= 3345; ++port) {
    expected["255.255.255.255:" + std::to_string(port)] = 2;
    expected["10.77.0.255:" + std::to_string(port)] = 2;
  }
  EXPECT_EQ((*server)->arrivals(), expected);

  // A directed search reaches its one address only, at every port.
  {
    RCUService service(sink, SessionLog::openerIn(dir.path()), fastTiming());
    RCUConfig c = loopbackConfig();
    c.LocalIP = "10.77.0.1";
    c.TargetIP = "10.77.0.4";
    ASSERT_TRUE(service.open(c).has_value());
    ASSERT_FALSE(sink.waitFor("rcu-hosts", [](const Json& a) {
                   return a.at(0).size() == 1 && a.at(0)[0].at("IP") == "10.77.0.4";
                 }).is_null());
    ASSERT_TRUE(service.close().has_value());
  }
  for (int port = 3341; port <= 3345; ++port) expected["10.77.0.4:" + std::to_string(port)] = 2;
  EXPECT_EQ((*server)->arrivals(), expected);
}

TEST(ServiceNetnsTest, BroadcastAndDirectedBroadcastTargets) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces (ip netns, veth); skipped";
  const std::string ns = "rcunet-test-" + std::to_string(::getpid());

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    searchTargetsInNamespaces(ns);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }

  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + kChildLimit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the checks in the namespaces did not end within a minute";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  (void)run("ip netns del " + ns + " 2>/dev/null");
  ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to create a network namespace";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the checks inside the namespaces failed (see above)";
}

}  // namespace
