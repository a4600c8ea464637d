// UDP sockets on Winsock. A blocked receive waits on two events: the socket's network event
// (WSAEventSelect, which also makes the socket non-blocking) and the socket's own closing event,
// which close() sets; the socket is closed once the last call inside it has left.
#include "platform/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "base/wide.h"
#include "platform/sockaddr.h"

namespace {

std::atomic<bool> loopbackOnly{false};

// Errors that an ICMP message about an earlier datagram leaves on the socket (Windows reports
// port unreachable as a connection reset).
bool isTransient(int code) {
  return code == WSAECONNRESET || code == WSAECONNREFUSED || code == WSAENETRESET || code == WSAEHOSTUNREACH ||
         code == WSAENETUNREACH;
}

Status checkDestination(UdpAddress to) {
  if (loopbackOnly.load() && !to.ip.isLoopback()) {
    return fail(
        fmt::format("send to {}: refused, this run may only send to 127.0.0.0/8 (--allow-lan lifts it)", to.text()));
  }
  return ok();
}

// The error of a call on a socket that close() has ended (the same text as on POSIX).
Error closedError(std::string_view what) { return systemError(what, EBADF); }

bool startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Milliseconds from now until `deadline` for the wait functions, rounded up.
DWORD waitMillis(Deadline deadline) {
  if (deadline == kNoDeadline) return INFINITE;
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= INFINITE ? INFINITE - 1 : DWORD(ms);
}

}  // namespace

void setUdpLoopbackOnly(bool on) { loopbackOnly.store(on); }
bool udpLoopbackOnly() { return loopbackOnly.load(); }

struct UdpSocket::Impl {
  SOCKET sock = INVALID_SOCKET;
  WSAEVENT network = WSA_INVALID_EVENT;  // FD_READ and FD_WRITE of sock
  HANDLE closing = nullptr;              // set by close(); manual reset
  UdpAddress local;                      // constant after bind
  std::atomic<bool> connected{false};
  std::mutex peerMu;
  UdpAddress peer;  // guarded by peerMu

  std::mutex mu;
  std::condition_variable cv;
  int active = 0;             // calls inside the socket; guarded by mu
  bool closeBegun = false;    // guarded by mu
  bool closeFinished = false;  // guarded by mu

  ~Impl() {
    if (network != WSA_INVALID_EVENT) WSACloseEvent(network);
    if (closing != nullptr) CloseHandle(closing);
  }

  bool enter() {
    std::lock_guard lock(mu);
    if (closeBegun) return false;
    ++active;
    return true;
  }
  void leave() {
    std::lock_guard lock(mu);
    if (--active == 0) cv.notify_all();
  }

  enum class Wait { Ready, Timeout, Closed, Error };
  // Waits for a network event or close() until `deadline` (at most `slice` when given).
  Wait wait(Deadline deadline, DWORD slice = INFINITE) {
    HANDLE events[2] = {closing, network};
    DWORD r = WaitForMultipleObjects(2, events, FALSE, std::min(waitMillis(deadline), slice));
    if (r == WAIT_OBJECT_0) return Wait::Closed;
    if (r == WAIT_OBJECT_0 + 1) return Wait::Ready;
    if (r == WAIT_TIMEOUT) return std::chrono::steady_clock::now() >= deadline ? Wait::Timeout : Wait::Ready;
    return Wait::Error;
  }

  void close() {
    std::unique_lock lock(mu);
    if (!closeBegun) {
      closeBegun = true;
      SetEvent(closing);
      cv.wait(lock, [&] { return active == 0; });
      closesocket(sock);
      closeFinished = true;
      cv.notify_all();
    } else {
      cv.wait(lock, [&] { return closeFinished; });
    }
  }

  // Sends with the call already entered. `to` is null for the connected peer.
  Status sendEntered(const UdpAddress& dest, const sockaddr_in* to, ByteView data, Deadline deadline) {
    const std::string what = fmt::format("send to {}", dest.text());
    bool retried = false;
    for (;;) {
      int n = to != nullptr ? ::sendto(sock, reinterpret_cast<const char*>(data.data()), int(data.size()), 0,
                                       reinterpret_cast<const sockaddr*>(to), sizeof *to)
                            : ::send(sock, reinterpret_cast<const char*>(data.data()), int(data.size()), 0);
      if (n != SOCKET_ERROR) {
        if (size_t(n) != data.size()) return fail(fmt::format("{}: short write", what));
        return ok();
      }
      int e = WSAGetLastError();
      // The error belongs to an earlier datagram and was consumed by this call: try once more.
      if (isTransient(e) && !retried) {
        retried = true;
        continue;
      }
      if (e != WSAEWOULDBLOCK) return fail(windowsError(what, DWORD(e)));
      // A receiver may reset the shared network event first, so the wait is taken in short
      // slices; a full send buffer on UDP is rare and brief.
      switch (wait(deadline, 20)) {
        case Wait::Closed: return fail(closedError(what));
        case Wait::Timeout: return fail(windowsError(what, WSAETIMEDOUT));
        case Wait::Error: return fail(lastWindowsError("wait"));
        case Wait::Ready: break;
      }
    }
  }
};

UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::~UdpSocket() { close(); }

Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(UdpAddress local) {
  if (!startWinsock()) return fail(windowsError("WSAStartup", DWORD(WSAGetLastError())));
  auto impl = std::make_unique<Impl>();
  impl->sock = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (impl->sock == INVALID_SOCKET) return fail(windowsError("socket", DWORD(WSAGetLastError())));
  auto failClosing = [&](Error e) {
    closesocket(impl->sock);
    return fail(std::move(e));
  };
  // Without this, another program could bind the same port (SO_REUSEADDR is the default's
  // loophole on Windows); with it, a taken port fails as it does on POSIX.
  BOOL exclusive = TRUE;
  setsockopt(impl->sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in sa = toSockaddr(local);
  if (::bind(impl->sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return failClosing(windowsError(fmt::format("bind {}", local.text()), DWORD(WSAGetLastError())));
  }
  int len = sizeof sa;
  if (::getsockname(impl->sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return failClosing(windowsError("getsockname", DWORD(WSAGetLastError())));
  }
  impl->local = fromSockaddr(sa);
  impl->network = WSACreateEvent();
  impl->closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl->network == WSA_INVALID_EVENT || impl->closing == nullptr) return failClosing(lastWindowsError("CreateEvent"));
  if (WSAEventSelect(impl->sock, impl->network, FD_READ | FD_WRITE) != 0) {
    return failClosing(windowsError("WSAEventSelect", DWORD(WSAGetLastError())));
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(impl)));
}

Status UdpSocket::connect(UdpAddress peer) {
  const std::string what = fmt::format("connect {}", peer.text());
  if (!impl_->enter()) return fail(closedError(what));
  sockaddr_in sa = toSockaddr(peer);
  Status s;
  if (::connect(impl_->sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    s = fail(windowsError(what, DWORD(WSAGetLastError())));
  } else {
    std::lock_guard lock(impl_->peerMu);
    impl_->peer = peer;
    impl_->connected = true;
  }
  impl_->leave();
  return s;
}

Status UdpSocket::setBroadcast(bool on) {
  if (!impl_->enter()) return fail(closedError("setsockopt SO_BROADCAST"));
  BOOL value = on ? TRUE : FALSE;
  Status s;
  if (::setsockopt(impl_->sock, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
    s = fail(windowsError("setsockopt SO_BROADCAST", DWORD(WSAGetLastError())));
  }
  impl_->leave();
  return s;
}

Result<int> UdpSocket::setReceiveBuffer(int bytes) {
  if (bytes < 1) return fail(fmt::format("setsockopt SO_RCVBUF: a buffer of {} bytes is not possible", bytes));
  if (!impl_->enter()) return fail(closedError("setsockopt SO_RCVBUF"));
  Result<int> granted;
  // Windows grants the size asked for and reports it as it is.
  if (::setsockopt(impl_->sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) != 0) {
    granted = fail(windowsError("setsockopt SO_RCVBUF", DWORD(WSAGetLastError())));
  } else {
    int size = 0;
    int len = sizeof size;
    if (::getsockopt(impl_->sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &len) != 0) {
      granted = fail(windowsError("getsockopt SO_RCVBUF", DWORD(WSAGetLastError())));
    } else {
      granted = size;
    }
  }
  impl_->leave();
  return granted;
}

UdpAddress UdpSocket::localAddress() const { return impl_->local; }

UdpAddress UdpSocket::peerAddress() const {
  std::lock_guard lock(impl_->peerMu);
  return impl_->peer;
}

Status UdpSocket::sendTo(UdpAddress to, ByteView data, Deadline deadline) {
  if (Status s = checkDestination(to); !s) return s;
  if (!impl_->enter()) return fail(closedError(fmt::format("send to {}", to.text())));
  sockaddr_in sa = toSockaddr(to);
  Status s = impl_->sendEntered(to, &sa, data, deadline);
  impl_->leave();
  return s;
}

Status UdpSocket::send(ByteView data, Deadline deadline) {
  if (!impl_->connected) return fail(windowsError("send", WSAENOTCONN));
  UdpAddress peer;
  {
    std::lock_guard lock(impl_->peerMu);
    peer = impl_->peer;
  }
  if (Status s = checkDestination(peer); !s) return s;
  if (!impl_->enter()) return fail(closedError(fmt::format("send to {}", peer.text())));
  Status s = impl_->sendEntered(peer, nullptr, data, deadline);
  impl_->leave();
  return s;
}

bool UdpSocket::datagramWaiting() {
  if (!impl_->enter()) return false;
  u_long bytes = 0;  // the bytes of every datagram waiting
  const bool waiting = ::ioctlsocket(impl_->sock, FIONREAD, &bytes) == 0 && bytes > 0;
  impl_->leave();
  return waiting;
}

UdpReceived UdpSocket::receive(std::span<uint8_t> buffer, Deadline deadline) {
  UdpReceived r;
  if (!impl_->enter()) {
    r.status = UdpReceiveStatus::Closed;
    return r;
  }
  for (;;) {
    // Reset before the attempt: a datagram that arrives after it sets the event again.
    WSAResetEvent(impl_->network);
    sockaddr_in from = {};
    int len = sizeof from;
    int n = ::recvfrom(impl_->sock, reinterpret_cast<char*>(buffer.data()), int(buffer.size()), 0,
                       reinterpret_cast<sockaddr*>(&from), &len);
    int e = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    if (n != SOCKET_ERROR || e == WSAEMSGSIZE) {
      // WSAEMSGSIZE: the datagram was longer than the buffer, which holds its first part.
      r.status = UdpReceiveStatus::Ok;
      r.size = n == SOCKET_ERROR ? buffer.size() : size_t(n);
      r.sender = fromSockaddr(from);
      break;
    }
    if (e != WSAEWOULDBLOCK) {
      r.status = isTransient(e) ? UdpReceiveStatus::Transient : UdpReceiveStatus::Failed;
      r.error = windowsError("receive", DWORD(e));
      break;
    }
    Impl::Wait w = impl_->wait(deadline);
    if (w == Impl::Wait::Ready) continue;
    if (w == Impl::Wait::Closed) r.status = UdpReceiveStatus::Closed;
    if (w == Impl::Wait::Timeout) r.status = UdpReceiveStatus::Timeout;
    if (w == Impl::Wait::Error) {
      r.status = UdpReceiveStatus::Failed;
      r.error = lastWindowsError("wait");
    }
    break;
  }
  impl_->leave();
  return r;
}

void UdpSocket::close() { impl_->close(); }
