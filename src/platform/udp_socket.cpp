/*
 * Implements the UDP socket as non-blocking system calls combined with a guard that waits for
 * readiness, a deadline or close. Each operation on the descriptor enters the guard first and
 * leaves it on every path after a successful enter; a failed enter means the socket is closed and
 * needs no leave. Sends and receives try the system call first and wait only when it reports
 * EAGAIN, then try again. The peer address has its own mutex, and the loopback rule is one
 * process-wide atomic flag read at each send.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fd_guard.h"
#include "platform/sockaddr.h"

namespace {

std::atomic<bool> loopbackOnly{false};

// Errors that an ICMP message about an earlier datagram leaves on the socket.
bool isTransient(int errnum) {
  return errnum == ECONNREFUSED || errnum == ECONNRESET || errnum == EHOSTUNREACH || errnum == ENETUNREACH;
}

Status checkDestination(UdpAddress to) {
  if (loopbackOnly.load() && !to.ip.isLoopback()) {
    return fail(
        fmt::format("send to {}: refused, this run may only send to 127.0.0.0/8 (--allow-lan lifts it)", to.text()));
  }
  return ok();
}

}  // namespace

void setUdpLoopbackOnly(bool on) { loopbackOnly.store(on); }
bool udpLoopbackOnly() { return loopbackOnly.load(); }

struct UdpSocket::Impl {
  std::unique_ptr<FdGuard> guard;
  UdpAddress local;  // constant after bind
  std::atomic<bool> connected{false};
  std::mutex peerMu;
  UdpAddress peer;  // guarded by peerMu

  // Sends with the call already entered. `to` is null for the connected peer.
  Status sendEntered(const UdpAddress& dest, const sockaddr_in* to, ByteView data, Deadline deadline) {
    // Allows one retry per call, so a second ICMP-type error is returned to the caller instead of
    // looping for as long as reports keep arriving.
    bool retried = false;
    for (;;) {
      // MSG_DONTWAIT leaves all waiting to the guard, which knows the deadline and close(). With a
      // null `to` the length is 0 and the kernel uses the connected peer.
      ssize_t n = ::sendto(guard->fd(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(to), to != nullptr ? sizeof *to : 0);
      if (n >= 0) {
        if (size_t(n) != data.size()) return fail(fmt::format("send to {}: short write", dest.text()));
        return ok();
      }
      int e = errno;
      if (e == EINTR) continue;
      // The error belongs to an earlier datagram and was consumed by this call: try once more.
      if (isTransient(e) && !retried) {
        retried = true;
        continue;
      }
      // EAGAIN means there is no buffer room. Only now does the deadline count, so a send that
      // fits at once succeeds even when its deadline has passed.
      if (e != EAGAIN) return fail(systemError(fmt::format("send to {}", dest.text()), e));
      short revents = 0;
      int errnum = 0;
      switch (guard->wait(POLLOUT, deadline, revents, errnum)) {
        case FdGuard::Wait::Closed:
          return fail(systemError(fmt::format("send to {}", dest.text()), EBADF));
        case FdGuard::Wait::Timeout:
          return fail(systemError(fmt::format("send to {}", dest.text()), ETIMEDOUT));
        case FdGuard::Wait::Error:
          return fail(systemError("poll", errnum));
        // Leaves only the switch; the loop then repeats sendto, which may report EAGAIN again if
        // another sender took the room.
        case FdGuard::Wait::Ready:
          break;
      }
    }
  }
};

UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// impl_ is freed right after this, so no other thread may still be using the socket.
UdpSocket::~UdpSocket() { close(); }

Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(UdpAddress local) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(systemError("socket", errno));
  sockaddr_in sa = toSockaddr(local);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // Saved first, because close() may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(systemError(fmt::format("bind {}", local.text()), e));
  }
  // Reads the address back, because with port 0 the kernel has only now chosen the port. The
  // result never changes, so localAddress() needs no lock.
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    int e = errno;
    ::close(fd);
    return fail(systemError("getsockname", e));
  }
  auto guard = FdGuard::create(fd);
  if (!guard) return fail(guard.error());
  auto impl = std::make_unique<Impl>();
  impl->guard = std::move(*guard);
  impl->local = fromSockaddr(sa);
  return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(impl)));
}

Status UdpSocket::connect(UdpAddress peer) {
  if (!impl_->guard->enter()) return fail(systemError(fmt::format("connect {}", peer.text()), EBADF));
  sockaddr_in sa = toSockaddr(peer);
  Status s;
  if (::connect(impl_->guard->fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    s = fail(systemError(fmt::format("connect {}", peer.text()), errno));
  } else {
    // Stored only after the system call succeeded, so a failed connect leaves the remembered peer
    // as it was. `peer` is written before `connected`, so a sender that sees the flag also finds
    // an address.
    std::lock_guard lock(impl_->peerMu);
    impl_->peer = peer;
    impl_->connected = true;
  }
  impl_->guard->leave();
  return s;
}

Status UdpSocket::setBroadcast(bool on) {
  if (!impl_->guard->enter()) return fail(systemError("setsockopt SO_BROADCAST", EBADF));
  int value = on ? 1 : 0;
  Status s;
  if (::setsockopt(impl_->guard->fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) {
    s = fail(systemError("setsockopt SO_BROADCAST", errno));
  }
  impl_->guard->leave();
  return s;
}

Result<int> UdpSocket::setReceiveBuffer(int bytes) {
  // Refused before the guard is entered, so nothing has to be undone.
  if (bytes < 1) return fail(fmt::format("setsockopt SO_RCVBUF: a buffer of {} bytes is not possible", bytes));
  if (!impl_->guard->enter()) return fail(systemError("setsockopt SO_RCVBUF", EBADF));
  const int fd = impl_->guard->fd();
  Result<int> granted;
  // SO_RCVBUFFORCE fails with EPERM without CAP_NET_ADMIN; SO_RCVBUF then takes what the cap allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    granted = fail(systemError("setsockopt SO_RCVBUF", errno));
  } else {
    int doubled = 0;
    socklen_t len = sizeof doubled;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &doubled, &len) != 0) {
      granted = fail(systemError("getsockopt SO_RCVBUF", errno));
    } else {
      // Linux stores twice the requested size. A request for 1048576 that is granted in full reads
      // back as 2097152 and is returned as 1048576; under a lower cap the result is smaller.
      granted = doubled / 2;
    }
  }
  impl_->guard->leave();
  return granted;
}

UdpAddress UdpSocket::localAddress() const { return impl_->local; }

UdpAddress UdpSocket::peerAddress() const {
  std::lock_guard lock(impl_->peerMu);
  return impl_->peer;
}

Status UdpSocket::sendTo(UdpAddress to, ByteView data, Deadline deadline) {
  // Runs before enter(), so a refusal can return directly without a matching leave().
  if (Status s = checkDestination(to); !s) return s;
  if (!impl_->guard->enter()) return fail(systemError(fmt::format("send to {}", to.text()), EBADF));
  sockaddr_in sa = toSockaddr(to);
  Status s = impl_->sendEntered(to, &sa, data, deadline);
  impl_->guard->leave();
  return s;
}

Status UdpSocket::send(ByteView data, Deadline deadline) {
  if (!impl_->connected) return fail(systemError("send", EDESTADDRREQ));
  UdpAddress peer;
  {
    // Copies the peer so that the mutex is not held while the send waits for buffer room. The copy
    // serves the rule check and the error texts; the kernel picks the destination itself.
    std::lock_guard lock(impl_->peerMu);
    peer = impl_->peer;
  }
  if (Status s = checkDestination(peer); !s) return s;
  if (!impl_->guard->enter()) return fail(systemError(fmt::format("send to {}", peer.text()), EBADF));
  Status s = impl_->sendEntered(peer, nullptr, data, deadline);
  impl_->guard->leave();
  return s;
}

bool UdpSocket::datagramWaiting() {
  if (!impl_->guard->enter()) return false;
  int bytes = 0;  // for UDP: the size of the next datagram, 0 when none waits
  // A failing ioctl counts as nothing waiting.
  const bool waiting = ::ioctl(impl_->guard->fd(), FIONREAD, &bytes) == 0 && bytes > 0;
  impl_->guard->leave();
  return waiting;
}

// Tries to read before waiting, so a queued datagram is returned even when the deadline has
// passed. A 10-byte datagram read into a 4-byte buffer gives size 4, and the rest is lost.
UdpReceived UdpSocket::receive(std::span<uint8_t> buffer, Deadline deadline) {
  UdpReceived r;
  if (!impl_->guard->enter()) {
    r.status = UdpReceiveStatus::Closed;
    return r;
  }
  for (;;) {
    sockaddr_in from = {};
    // Set again on each pass, since recvfrom treats it as input and output.
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(impl_->guard->fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &len);
    // Zero is a valid result: an empty datagram, not the end of a stream.
    if (n >= 0) {
      r.status = UdpReceiveStatus::Ok;
      r.size = size_t(n);
      r.sender = fromSockaddr(from);
      break;
    }
    int e = errno;
    if (e == EINTR) continue;
    // Unlike sendEntered, this does not retry after an ICMP error but reports Transient, leaving
    // the choice to the caller.
    if (e != EAGAIN) {
      r.status = isTransient(e) ? UdpReceiveStatus::Transient : UdpReceiveStatus::Failed;
      r.error = systemError("receive", e);
      break;
    }
    short revents = 0;
    int errnum = 0;
    FdGuard::Wait w = impl_->guard->wait(POLLIN, deadline, revents, errnum);
    // Readiness is only a hint: the datagram can be gone by the next recvfrom, which then leads
    // back to waiting with the same deadline.
    if (w == FdGuard::Wait::Ready) continue;
    if (w == FdGuard::Wait::Closed) r.status = UdpReceiveStatus::Closed;
    if (w == FdGuard::Wait::Timeout) r.status = UdpReceiveStatus::Timeout;
    if (w == FdGuard::Wait::Error) {
      r.status = UdpReceiveStatus::Failed;
      r.error = systemError("poll", errnum);
    }
    // Every outcome leaves through a break rather than a return, so that leave() below always
    // runs; a missed leave() would keep close() from finishing with the descriptor.
    break;
  }
  impl_->guard->leave();
  return r;
}

void UdpSocket::close() { impl_->guard->close(); }
