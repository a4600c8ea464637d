/*
 * Serves simulated hosts over UDP from one thread that waits in poll on an eventfd and the
 * listeners' sockets. start() checks the specs, opens the sockets and hands both to the
 * constructor, which starts the thread. For each datagram receive() works out the address it was
 * sent to, picks the hosts that should hear it, and sends their answers or queues them in
 * pending_, which serve() empties as they fall due. Hosts and listeners stay fixed while the
 * thread runs; the counters are shared with callers under mu_.
 */
#include "sim/rcu_host_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <set>

#include "platform/sockaddr.h"

namespace {

// Larger than the largest UDP payload over IPv4 (65507 bytes), so recvmsg cuts no datagram short.
constexpr size_t kDatagramBytes = 65536;

// A socket that reports the destination address of every datagram (IP_PKTINFO).
Result<int> openListener(UdpAddress local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(systemError("socket", errno));
  const int on = 1;
  const sockaddr_in sa = toSockaddr(local);
  if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // close may overwrite errno, so it is kept first.
    const int e = errno;
    ::close(fd);
    return fail(systemError("bind " + local.text(), e));
  }
  return fd;
}

// The header of one datagram sent or received with sendmsg/recvmsg: the peer's address, the
// bytes, and room for one IP_PKTINFO control message. Points into itself: neither copied nor
// moved.
struct PktInfoMessage {
  sockaddr_in peer{};
  iovec iov{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
  msghdr msg{};

  PktInfoMessage(void* data, size_t size) : iov{data, size} {
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  PktInfoMessage(const PktInfoMessage&) = delete;
  PktInfoMessage& operator=(const PktInfoMessage&) = delete;
};

// Sends `bytes` to `to` with `from` as the source address.
void sendFrom(int fd, Ipv4Address from, UdpAddress to, ByteView bytes) {
  PktInfoMessage m(const_cast<uint8_t*>(bytes.data()), bytes.size());
  m.peer = toSockaddr(to);
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  // ipi_spec_dst sets the source address, which a socket bound to every address does not fix by
  // itself. ipi_ifindex stays 0 and leaves the choice of interface to routing.
  in_pktinfo info{};
  std::memcpy(&info.ipi_spec_dst, from.bytes.data(), 4);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  (void)::sendmsg(fd, &m.msg, 0);  // a simulated host does not retry either
}

}  // namespace

struct SimHostServer::Listener {
  int fd = -1;
  UdpAddress bound;
  std::vector<SimRCUHost*> hosts;  // the hosts on this port (and, on loopback, this address)

  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::unique_ptr<SimHostServer>> SimHostServer::start(std::vector<SimHostSpec> specs, bool lan) {
  std::vector<std::unique_ptr<SimRCUHost>> hosts;
  std::set<UdpAddress> taken;
  for (SimHostSpec& spec : specs) {
    if (!lan && !spec.address.ip.isLoopback()) {
      return fail("host " + spec.address.text() + " is not on loopback (--allow-lan is for test namespaces)");
    }
    if (!taken.insert(spec.address).second) return fail("two hosts on " + spec.address.text());
    hosts.push_back(std::make_unique<SimRCUHost>(std::move(spec)));
  }

  // Loopback: a socket per host address; LAN: a socket per port on every address.
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const auto& host : hosts) {
    const UdpAddress bind = lan ? UdpAddress{Ipv4Address::any(), host->address().port} : host->address();
    auto same = std::find_if(listeners.begin(), listeners.end(), [&](const auto& l) { return l->bound == bind; });
    if (same == listeners.end()) {
      auto fd = openListener(bind);
      if (!fd) return fail(fd.error());
      auto listener = std::make_unique<Listener>();
      // From here the Listener closes the socket, also when a later step returns an error.
      listener->fd = *fd;
      listener->bound = bind;
      listeners.push_back(std::move(listener));
      same = listeners.end() - 1;
    }
    (*same)->hosts.push_back(host.get());
  }

  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(systemError("eventfd", errno));
  return std::unique_ptr<SimHostServer>(new SimHostServer(std::move(hosts), std::move(listeners), wake));
}

// thread_ is declared last, so pending_, mu_ and the counters exist before serve() runs.
SimHostServer::SimHostServer(std::vector<std::unique_ptr<SimRCUHost>> hosts,
                             std::vector<std::unique_ptr<Listener>> listeners, int wakeFd)
    : hosts_(std::move(hosts)), listeners_(std::move(listeners)), wakeFd_(wakeFd), thread_([this] { serve(); }) {}

// The write makes poll return and serve() end; replies still queued are dropped. The join comes
// before any close, so the thread cannot poll a descriptor that is already gone.
SimHostServer::~SimHostServer() {
  const uint64_t one = 1;
  (void)::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
}

SimRCUHost* SimHostServer::host(UdpAddress address) const {
  for (const auto& h : hosts_) {
    if (h->address() == address) return h.get();
  }
  return nullptr;
}

std::map<std::string, int> SimHostServer::arrivals() const {
  std::lock_guard lock(mu_);
  return arrivals_;
}

int SimHostServer::repliesSent() const {
  std::lock_guard lock(mu_);
  return repliesSent_;
}

void SimHostServer::serve() {
  // Slot 0 is the wake descriptor, so slot i belongs to listeners_[i - 1].
  std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
  for (const auto& l : listeners_) fds.push_back({l->fd, POLLIN, 0});
  Bytes buffer(kDatagramBytes);

  for (;;) {
    int timeoutMs = -1;
    if (!pending_.empty()) {
      // Rounded up: with 0.4 ms left, a timeout cut to 0 would make the loop spin until the reply
      // is due.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending_.top().due - std::chrono::steady_clock::now());
      timeoutMs = int(std::max<int64_t>(0, left.count()));
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;

    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0) receive(*listeners_[i - 1], buffer);
    }
    while (!pending_.empty() && pending_.top().due <= std::chrono::steady_clock::now()) {
      // p refers into the queue, so the reply is sent before the pop.
      const Pending& p = pending_.top();
      sendReply(p.fd, p.from, p.to, p.bytes);
      pending_.pop();
    }
  }
}

void SimHostServer::receive(const Listener& listener, Bytes& buffer) {
  // One poll wake-up may stand for a burst.
  for (;;) {
    // Built anew for each datagram, as recvmsg overwrites msg_namelen and msg_controllen with the
    // lengths it used.
    PktInfoMessage m(buffer.data(), buffer.size());
    const ssize_t n = ::recvmsg(listener.fd, &m.msg, MSG_DONTWAIT);
    // Normally EAGAIN: the socket is drained. An empty datagram gives 0 and is handled like any
    // other.
    if (n < 0) return;

    Ipv4Address destination = listener.bound.ip;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m.msg); c != nullptr; c = CMSG_NXTHDR(&m.msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        // ipi_addr is the destination in the IP header, so a broadcast keeps its broadcast address
        // here; ipi_spec_dst would be a local one.
        std::memcpy(destination.bytes.data(), &info.ipi_addr, 4);
      }
    }
    {
      std::lock_guard lock(mu_);
      ++arrivals_[UdpAddress{destination, listener.bound.port}.text()];
    }

    // Addressed to one host's address (answered by the host there on this port, if any), or
    // (a broadcast) to every host on the port.
    const UdpAddress to = fromSockaddr(m.peer);
    const ByteView datagram(buffer.data(), size_t(n));
    const bool unicast = std::any_of(hosts_.begin(), hosts_.end(),
                                     [&](const auto& h) { return h->address().ip == destination; });
    for (SimRCUHost* host : listener.hosts) {
      if (unicast && host->address().ip != destination) continue;
      const auto delay = host->faults().delay;
      for (Bytes& reply : host->answer(datagram)) {
        if (delay.count() > 0) {
          pending_.push(Pending{std::chrono::steady_clock::now() + delay, listener.fd, host->address().ip, to,
                                std::move(reply)});
        } else {
          sendReply(listener.fd, host->address().ip, to, reply);
        }
      }
      // Collected right after the answer, so these go to the peer whose datagram has just been
      // handled.
      for (SimLaterDatagram& later : host->takeLater()) {
        pending_.push(Pending{std::chrono::steady_clock::now() + later.delay, listener.fd,
                              later.from.value_or(host->address().ip), to, std::move(later.bytes)});
      }
    }
  }
}

void SimHostServer::sendReply(int fd, Ipv4Address from, UdpAddress to, ByteView bytes) {
  sendFrom(fd, from, to, bytes);
  // Taken after the send, so the accessors do not wait for the system call.
  std::lock_guard lock(mu_);
  ++repliesSent_;
}
