/*
 * Checks the search functions against made-up interface lists, so the results don't depend on the
 * machine that runs the tests. The helpers addr and nic build those lists, and one table runs
 * searchTargets over a single machine with different LocalIP and TargetIP settings. The own-search
 * test also counts how often the interface list is requested.
 */
#include "rcunet/search_targets.h"

#include <gtest/gtest.h>

#include "link/rcu_commands.h"

namespace {

InterfaceAddress addr(const char* ip, const char* mask) {
  // Dereferences the parse results unchecked, so both arguments must be valid IPv4 literals.
  return InterfaceAddress{.ip = *Ipv4Address::parse(ip), .mask = *Ipv4Address::parse(mask)};
}

NetInterface nic(const char* name, std::vector<InterfaceAddress> addresses, bool up = true, bool loopback = false) {
  NetInterface n;
  n.name = name;
  n.up = up;
  n.loopback = loopback;
  n.addresses = std::move(addresses);
  return n;
}

std::vector<std::string> texts(const std::vector<Ipv4Address>& v) {
  std::vector<std::string> out;
  for (const Ipv4Address& a : v) out.push_back(a.text());
  return out;
}

TEST(SearchTargetsTest, Table) {
  // Each interface stands for one rule: loopback and down are skipped, eth1 repeats eth0's
  // network, p2p has prefixes too long for a directed broadcast, and slash30 sits exactly on the
  // limit.
  const std::vector<NetInterface> machine{
      nic("lo", {addr("127.0.0.1", "255.0.0.0")}, true, true),
      nic("eth0", {addr("192.168.1.20", "255.255.255.0"), addr("10.1.2.3", "255.255.0.0")}),
      nic("eth1", {addr("192.168.1.21", "255.255.255.0")}),  // same network: no duplicate
      nic("p2p", {addr("172.16.0.1", "255.255.255.254"), addr("172.16.9.9", "255.255.255.255")}),
      nic("slash30", {addr("172.17.0.1", "255.255.255.252")}),
      nic("down", {addr("192.168.7.1", "255.255.255.0")}, false),
  };
  const struct {
    const char* name;
    const char* localIP;
    const char* targetIP;
    std::vector<std::string> targets;
  } cases[] = {
      {"every adapter", "0.0.0.0", "",
       {"255.255.255.255", "192.168.1.255", "10.1.255.255", "172.17.0.3"}},
      {"one adapter", "10.1.2.3", "", {"255.255.255.255", "10.1.255.255"}},
      {"an adapter on a /31", "172.16.0.1", "", {"255.255.255.255"}},
      {"an address of no adapter", "192.168.9.9", "", {"255.255.255.255"}},
      {"directed search", "0.0.0.0", "192.168.1.50", {"192.168.1.50"}},
      {"directed search on loopback", "127.0.0.1", "127.0.0.1", {"127.0.0.1"}},
  };
  for (const auto& c : cases) {
    RCUConfig config;
    config.LocalIP = c.localIP;
    config.TargetIP = c.targetIP;
    EXPECT_EQ(texts(searchTargets(config, machine)), c.targets) << c.name;
  }
}

TEST(SearchTargetsTest, AdaptersListEveryUpAddress) {
  const std::vector<NetInterface> machine{
      nic("lo", {addr("127.0.0.1", "255.0.0.0")}, true, true),
      nic("eth0", {addr("192.168.1.20", "255.255.255.0"), addr("10.1.2.3", "255.255.0.0")}),
      nic("down", {addr("192.168.7.1", "255.255.255.0")}, false),
  };
  const std::vector<RCUAdapter> adapters = rcuAdapters(machine);
  // The all-adapters entry, lo and eth0's two addresses: loopback is offered here although the
  // search skips it, and the down interface is left out.
  ASSERT_EQ(adapters.size(), 4u);
  EXPECT_EQ(adapters[0].Name, "所有网卡（自动路由）");
  EXPECT_EQ(adapters[0].IP, "0.0.0.0");
  EXPECT_EQ(adapters[1].IP, "127.0.0.1");
  EXPECT_EQ(adapters[2].Name, "eth0");
  EXPECT_EQ(adapters[3].IP, "10.1.2.3");
  // With no interfaces at all the all-adapters entry remains.
  EXPECT_EQ(rcuAdapters({}).size(), 1u);
}

TEST(SearchTargetsTest, OwnSearchRequest) {
  const std::vector<NetInterface> machine{nic("eth0", {addr("192.168.1.20", "255.255.255.0")})};
  int listed = 0;
  auto interfaces = [&] {
    // Counts the calls, to show that the list is requested lazily.
    ++listed;
    return machine;
  };
  auto packet = [](const char* ip, uint16_t port, Bytes data) {
    RCUPacket p;
    p.cmd = rcucmd::kSearch;
    p.data = std::move(data);
    p.peer = UdpAddress{*Ipv4Address::parse(ip), port};
    return p;
  };
  EXPECT_TRUE(isOwnSearch(packet("192.168.1.20", 3341, Bytes(5, 0)), 3341, interfaces));
  EXPECT_FALSE(isOwnSearch(packet("192.168.1.50", 3341, Bytes(5, 0)), 3341, interfaces));  // another machine
  // Sharing a network with the sender is enough only on a loopback interface; elsewhere the
  // address must be equal.
  EXPECT_FALSE(isOwnSearch(packet("192.168.1.21", 3341, Bytes(5, 0)), 3341, interfaces));  // its network, not it
  // The calls above had the shape of a search and did list the interfaces, so the count starts
  // again for the packets that must be turned away earlier.
  listed = 0;
  EXPECT_FALSE(isOwnSearch(packet("192.168.1.20", 3342, Bytes(5, 0)), 3341, interfaces));  // another port
  EXPECT_FALSE(isOwnSearch(packet("192.168.1.20", 3341, Bytes(6, 0)), 3341, interfaces));  // a reply's data
  EXPECT_FALSE(isOwnSearch(packet("192.168.1.20", 3341, Bytes{0, 0, 1, 0, 0}), 3341, interfaces));
  EXPECT_EQ(listed, 0) << "interfaces are listed only for packets shaped like a search request";

  // Every address of the loopback network is the machine's own, though lo lists 127.0.0.1 only.
  auto withLoopback = [&] {
    return std::vector<NetInterface>{machine[0], nic("lo", {addr("127.0.0.1", "255.0.0.0")}, true, true)};
  };
  EXPECT_TRUE(isOwnSearch(packet("127.0.0.1", 3341, Bytes(5, 0)), 3341, withLoopback));
  EXPECT_TRUE(isOwnSearch(packet("127.83.16.41", 3341, Bytes(5, 0)), 3341, withLoopback));
  EXPECT_FALSE(isOwnSearch(packet("127.83.16.41", 3341, Bytes(5, 0)), 3341, interfaces)) << "no loopback listed";
}

}  // namespace
