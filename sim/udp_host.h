// The smallest simulated RCU host: a UDP socket (loopback) that answers the serial tool's
// pass-through packets (pass_through.h) and ignores every other command.
//
// Thread rules: one thread of its own serves the socket; address() may be called from any thread.
#pragma once

#include <memory>
#include <thread>

#include "base/error.h"
#include "platform/ipv4.h"
#include "platform/udp_socket.h"
#include "sim/pass_through.h"

class UdpPassThroughHost {
 public:
  // Binds `local` (port 0: any free port) and serves `passThrough`, which must outlive the host.
  static Result<std::unique_ptr<UdpPassThroughHost>> start(PassThrough& passThrough, UdpAddress local);

  ~UdpPassThroughHost();
  UdpPassThroughHost(const UdpPassThroughHost&) = delete;
  UdpPassThroughHost& operator=(const UdpPassThroughHost&) = delete;

  // The bound address, with the port the system chose.
  UdpAddress address() const { return socket_->localAddress(); }

 private:
  UdpPassThroughHost(PassThrough& passThrough, std::unique_ptr<UdpSocket> socket);
  void serve();

  PassThrough& passThrough_;
  const std::unique_ptr<UdpSocket> socket_;
  std::jthread server_;  // last
};
