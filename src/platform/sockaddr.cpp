/*
 * Converts both ways between UdpAddress and sockaddr_in, converting the port's byte order but
 * copying the four IP bytes unchanged.
 */
#include "platform/sockaddr.h"

#include <cstring>

sockaddr_in toSockaddr(UdpAddress address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(address.port);
  std::memcpy(&sa.sin_addr, address.ip.bytes.data(), 4);
  return sa;
}

UdpAddress fromSockaddr(const sockaddr_in& address) {
  UdpAddress a;
  std::memcpy(a.ip.bytes.data(), &address.sin_addr, 4);
  a.port = ntohs(address.sin_port);
  return a;
}
