// Where the host search goes, which local addresses the page may choose, and how the tool
// recognises its own broadcast coming back. Pure functions over an interface list (the caller
// lists the interfaces), safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "link/rcu_packet.h"
#include "platform/interfaces.h"
#include "platform/ipv4.h"
#include "rcunet/rcu_types.h"

// The host ports a search round addresses, in order.
inline constexpr uint16_t kHostPortFirst = 3341;
inline constexpr uint16_t kHostPortLast = 3345;

// A directed broadcast is added only for networks with a prefix of at most this length.
inline constexpr int kLongestBroadcastPrefix = 30;

// With TargetIP set, only that address. Otherwise 255.255.255.255, then the directed broadcast
// address of every IPv4 network of every up, non-loopback interface (only LocalIP's network when
// LocalIP is not 0.0.0.0; none for /31 and /32), without duplicates, in interface order.
// `config` must have passed validateRCUConfig.
std::vector<Ipv4Address> searchTargets(const RCUConfig& config, const std::vector<NetInterface>& interfaces);

// "所有网卡（自动路由）" 0.0.0.0 first, then every IPv4 address of every up interface, named by
// its interface.
std::vector<RCUAdapter> rcuAdapters(const std::vector<NetInterface>& interfaces);

// True when `packet` (Peer set) is the tool's own search request: sent from the socket's own
// port, five zero data bytes, from one of this machine's addresses. `interfaces` is asked only
// when the packet has the shape of a search request.
bool isOwnSearch(const RCUPacket& packet, uint16_t localPort,
                 const std::function<std::vector<NetInterface>()>& interfaces);
