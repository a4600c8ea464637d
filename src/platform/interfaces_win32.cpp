// Network interfaces on Windows, from GetAdaptersAddresses. Windows knows no separate
// administrative state: an adapter whose operational state is up counts as up and running.
// Adapters are named by their friendly names ("以太网"), as the system's tools show them.
// The IP helper's headers declare a type Ipv4Address of their own (naptypes.h): it is renamed
// while they are read, before ours is declared.
#define Ipv4Address WindowsNapIpv4Address
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#undef Ipv4Address

#include "platform/interfaces.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/wide.h"

int InterfaceAddress::prefixLength() const { return std::countl_one(mask.value()); }

Result<std::vector<NetInterface>> listInterfaces() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<uint8_t> buffer(16 * 1024);
  ULONG size = ULONG(buffer.size());
  ULONG r = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the call that sizes it and the call that fills it.
  for (int attempt = 0; attempt < 4 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    r = GetAdaptersAddresses(AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (r == ERROR_NO_DATA) return std::vector<NetInterface>{};
  if (r != ERROR_SUCCESS) return fail(windowsError("GetAdaptersAddresses", r));

  std::vector<NetInterface> out;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    NetInterface& i = out.emplace_back();
    i.index = int(a->IfIndex);
    i.name = narrow(a->FriendlyName != nullptr ? a->FriendlyName : L"");
    i.up = a->OperStatus == IfOperStatusUp;
    i.running = i.up;
    i.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    i.pointToPoint = a->IfType == IF_TYPE_PPP || a->IfType == IF_TYPE_TUNNEL;
    i.broadcast = !i.loopback && !i.pointToPoint;
    i.multicast = (a->Flags & IP_ADAPTER_NO_MULTICAST) == 0;
    i.hardwareAddress.assign(a->PhysicalAddress, a->PhysicalAddress + std::min<ULONG>(a->PhysicalAddressLength, 8));
    if (std::all_of(i.hardwareAddress.begin(), i.hardwareAddress.end(), [](uint8_t b) { return b == 0; })) {
      i.hardwareAddress.clear();
    }
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      InterfaceAddress addr;
      std::memcpy(addr.ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr, 4);
      const unsigned prefix = std::min<unsigned>(u->OnLinkPrefixLength, 32);
      addr.mask = Ipv4Address::fromValue(prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix));
      if (i.broadcast) addr.broadcast = Ipv4Address::fromValue(addr.ip.value() | ~addr.mask.value());
      i.addresses.push_back(addr);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
  return out;
}
