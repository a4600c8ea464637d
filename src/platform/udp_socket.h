// IPv4 UDP sockets with deadlines and a close that ends a blocked receive, and the process-wide
// rule that keeps test runs on the loopback network.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/ipv4.h"

using Deadline = std::chrono::steady_clock::time_point;
// A deadline that never passes.
inline constexpr Deadline kNoDeadline = Deadline::max();

// When on, every UDP send to an address outside 127.0.0.0/8 fails with an error that names the
// address (serve mode with --test-hooks turns it on unless --allow-lan is given). Off at start.
// Thread-safe; applies to sockets already open.
void setUdpLoopbackOnly(bool on);
bool udpLoopbackOnly();

// The outcome of UdpSocket::receive.
enum class UdpReceiveStatus {
  Ok,         // a datagram arrived: size and sender are set
  Timeout,    // the deadline passed first
  Closed,     // close() was called before or during the wait
  Transient,  // an error reported for an earlier datagram (ICMP port or host unreachable:
              // ECONNREFUSED, ECONNRESET, EHOSTUNREACH, ENETUNREACH); the socket is still
              // usable and the caller may simply receive again
  Failed,     // any other error: the socket is broken
};

struct UdpReceived {
  UdpReceiveStatus status = UdpReceiveStatus::Failed;
  size_t size = 0;             // bytes stored (Ok); a longer datagram is cut to the buffer
  UdpAddress sender;           // Ok
  std::optional<Error> error;  // Transient and Failed: the system's error
};

// A bound IPv4 UDP socket.
//
// Thread rules: one thread receives while any number of threads send; close() may be called from
// any thread, any number of times, and ends a receive or send that is waiting.
class UdpSocket {
 public:
  // Opens a socket bound to `local` (ip 0.0.0.0 = every interface, port 0 = any free port).
  // Errors carry the system's text ("bind 127.0.0.1:3341: Address already in use").
  static Result<std::unique_ptr<UdpSocket>> bind(UdpAddress local);

  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Fixes the peer: send() goes there and only its datagrams are received.
  Status connect(UdpAddress peer);
  // Allows sending to broadcast addresses (SO_BROADCAST).
  Status setBroadcast(bool on);
  // Asks for a receive buffer of `bytes`, so that a burst of datagrams that arrives faster than
  // the reader takes them is queued rather than dropped. Uses SO_RCVBUFFORCE where the process
  // may exceed the system's cap (CAP_NET_ADMIN), else SO_RCVBUF, which the system caps at
  // net.core.rmem_max. Returns the size granted, in the units of the request (Linux reports
  // twice the size, counting its bookkeeping; that is halved here); less than asked is not an
  // error. Errors: `bytes` below 1 (nothing changes), a closed socket, the system's errors.
  Result<int> setReceiveBuffer(int bytes);

  // The address the socket is bound to, with the port the system chose for port 0.
  UdpAddress localAddress() const;
  // The peer fixed by connect(); empty (0.0.0.0:0) before.
  UdpAddress peerAddress() const;

  // Sends `data` as one datagram to `to`, waiting for buffer room until `deadline`. Errors:
  // the loopback-only rule, a deadline that passed ("send to …: Connection timed out"), close(),
  // and the system's errors. A pending ICMP error left over from an earlier datagram does not
  // fail this send.
  Status sendTo(UdpAddress to, ByteView data, Deadline deadline = kNoDeadline);
  // Sends to the connected peer (connect() first), like sendTo.
  Status send(ByteView data, Deadline deadline = kNoDeadline);

  // Waits for one datagram until `deadline` and stores it in `buffer`.
  UdpReceived receive(std::span<uint8_t> buffer, Deadline deadline = kNoDeadline);
  // True when a datagram is waiting to be received now (false once closed).
  bool datagramWaiting();

  // Ends waiting calls and closes the socket once they have left. Idempotent.
  void close();

 private:
  struct Impl;
  explicit UdpSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
