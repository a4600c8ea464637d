/*
 * Lets the kernel's routing pick a source address by connecting a datagram socket, then reads that
 * address back and drops the port.
 */
#include "platform/route_source.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sockaddr.h"

namespace {

// Closes the socket on every return after it was opened, including the failures of connect and
// getsockname.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<Ipv4Address> routeSourceAddress(UdpAddress destination) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(systemError("socket", errno));
  const FdCloser closer{fd};
  const sockaddr_in to = toSockaddr(destination);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return fail(systemError("connect " + destination.text(), errno));
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return fail(systemError("getsockname", errno));
  }
  return fromSockaddr(local).ip;
}
