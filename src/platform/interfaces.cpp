/*
 * Turns the flat list from getifaddrs into one record per device. Each entry is matched to its
 * device by name; a link entry then fills in the flags and hardware address, and an IPv4 entry
 * appends an address, whichever comes first. The system's list is released once the loop has
 * copied what it needs, and the records are sorted by index.
 */
#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

Ipv4Address fromSockaddr(const sockaddr* sa) {
  Ipv4Address a;
  std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  return a;
}

// An address label ("eth0:1") belongs to its device ("eth0").
std::string_view deviceName(std::string_view label) { return label.substr(0, label.find(':')); }

}  // namespace

int InterfaceAddress::prefixLength() const { return std::countl_one(mask.value()); }

Result<std::vector<NetInterface>> listInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(systemError("getifaddrs", errno));

  std::vector<NetInterface> out;
  // The returned reference holds only until the next call, since adding a record may move the
  // others.
  auto find = [&](std::string_view name) -> NetInterface& {
    name = deviceName(name);
    for (NetInterface& i : out) {
      if (i.name == name) return i;
    }
    NetInterface& i = out.emplace_back();
    i.name = std::string(name);
    // An index of 0 means the system did not find the name; such a record sorts first.
    i.index = int(::if_nametoindex(i.name.c_str()));
    return i;
  };

  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    NetInterface& i = find(a->ifa_name);
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      // The link entry carries the device's flags and hardware address.
      unsigned flags = a->ifa_flags;
      i.up = flags & IFF_UP;
      i.broadcast = flags & IFF_BROADCAST;
      i.loopback = flags & IFF_LOOPBACK;
      i.running = flags & IFF_RUNNING;
      i.pointToPoint = flags & IFF_POINTOPOINT;
      i.multicast = flags & IFF_MULTICAST;
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      i.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
      if (std::all_of(i.hardwareAddress.begin(), i.hardwareAddress.end(), [](uint8_t b) { return b == 0; })) {
        i.hardwareAddress.clear();  // loopback and tunnels report zeros
      }
    } else if (a->ifa_addr->sa_family == AF_INET) {
      InterfaceAddress addr;
      addr.ip = fromSockaddr(a->ifa_addr);
      if (a->ifa_netmask != nullptr) addr.mask = fromSockaddr(a->ifa_netmask);
      // On Linux this field shares its storage with the peer address of a point-to-point link, so
      // the flag decides whether it is a broadcast address.
      if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr != nullptr) {
        addr.broadcast = fromSockaddr(a->ifa_broadaddr);
      }
      i.addresses.push_back(addr);
    }
  }
  ::freeifaddrs(list);
  std::stable_sort(out.begin(), out.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
  return out;
}
