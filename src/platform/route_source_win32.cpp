// The route lookup on Winsock: a UDP socket connected to the destination (nothing is sent)
// reports the local address the system chose.
#include "platform/route_source.h"

#include <winsock2.h>

#include "base/wide.h"
#include "platform/sockaddr.h"

Result<Ipv4Address> routeSourceAddress(UdpAddress destination) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return fail(windowsError("WSAStartup", DWORD(WSAGetLastError())));
  Result<Ipv4Address> out;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    out = fail(windowsError("socket", DWORD(WSAGetLastError())));
  } else {
    const sockaddr_in to = toSockaddr(destination);
    sockaddr_in local{};
    int length = sizeof local;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      out = fail(windowsError("connect " + destination.text(), DWORD(WSAGetLastError())));
    } else if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      out = fail(windowsError("getsockname", DWORD(WSAGetLastError())));
    } else {
      out = fromSockaddr(local).ip;
    }
    closesocket(s);
  }
  WSACleanup();
  return out;
}
