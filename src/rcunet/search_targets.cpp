/*
 * Works out where a host search is sent, which adapters can be chosen and whether a received
 * packet is the tool's own search, each from a list of interfaces. The first two pass over
 * interfaces that are down; the last compares the sender with those as well.
 */
#include "rcunet/search_targets.h"

#include <algorithm>

namespace {

constexpr char kAllAdapters[] = "所有网卡（自动路由）";
constexpr size_t kSearchDataBytes = 5;

Ipv4Address directedBroadcast(const InterfaceAddress& a) {
  Ipv4Address out;
  for (size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = uint8_t(a.ip.bytes[i] | ~a.mask.bytes[i]);
  return out;
}

}  // namespace

std::vector<Ipv4Address> searchTargets(const RCUConfig& config, const std::vector<NetInterface>& interfaces) {
  if (auto target = Ipv4Address::parse(config.TargetIP)) return {*target};

  const Ipv4Address local = Ipv4Address::parse(config.LocalIP).value_or(Ipv4Address::any());
  std::vector<Ipv4Address> targets{Ipv4Address::broadcast()};
  for (const NetInterface& nic : interfaces) {
    if (!nic.up || nic.loopback) continue;
    for (const InterfaceAddress& a : nic.addresses) {
      if (!local.isAny() && a.ip != local) continue;
      // On a /32 the formula would give the interface's own address, and on a /31 one of its two
      // hosts.
      if (a.prefixLength() > kLongestBroadcastPrefix) continue;
      const Ipv4Address target = directedBroadcast(a);
      // Two adapters on one network give the same address; the linear search drops the second and
      // keeps the order.
      if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
    }
  }
  return targets;
}

std::vector<RCUAdapter> rcuAdapters(const std::vector<NetInterface>& interfaces) {
  std::vector<RCUAdapter> out{{kAllAdapters, Ipv4Address::any().text()}};
  for (const NetInterface& nic : interfaces) {
    if (!nic.up) continue;
    for (const InterfaceAddress& a : nic.addresses) out.push_back({nic.name, a.ip.text()});
  }
  return out;
}

bool isOwnSearch(const RCUPacket& packet, uint16_t localPort,
                 const std::function<std::vector<NetInterface>()>& interfaces) {
  if (packet.peer.port != localPort || packet.data.size() != kSearchDataBytes) return false;
  if (std::any_of(packet.data.begin(), packet.data.end(), [](uint8_t b) { return b != 0; })) return false;
  for (const NetInterface& nic : interfaces()) {
    for (const InterfaceAddress& a : nic.addresses) {
      // Every address of a loopback interface's network is this machine's (Linux answers all of
      // 127.0.0.0/8 on lo), not only the one the interface lists.
      const bool local = nic.loopback && (a.ip.value() & a.mask.value()) == (packet.peer.ip.value() & a.mask.value());
      if (a.ip == packet.peer.ip || local) return true;
    }
  }
  return false;
}
