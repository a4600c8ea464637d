// An RCU host on UDP whose answers a test writes, for tests of what the product sends and how
// it takes replies: each decoded request goes to the script, and the datagrams the script
// returns are sent back to the request's sender. Not part of the product.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "link/rcu_commands.h"
#include "link/rcu_packet.h"
#include "platform/udp_socket.h"

// Thread rules: the script runs on the host's own thread; the counters may be read from any.
class ScriptedHost {
 public:
  using Script = std::function<std::vector<Bytes>(const RCUPacket& request)>;

  // Binds `address` (port 0: any free port). Search requests are not handed to the script: a
  // scripted host is not found by a search.
  ScriptedHost(UdpAddress address, Script script) : script_(std::move(script)) {
    auto bound = UdpSocket::bind(address);
    EXPECT_TRUE(bound.has_value()) << bound.error().message();
    if (!bound) return;
    socket_ = std::move(*bound);
    thread_ = std::jthread([this] { serve(); });
  }
  ~ScriptedHost() {
    if (socket_) socket_->close();
  }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  uint16_t port() const { return socket_ ? socket_->localAddress().port : 0; }
  // Every datagram received, whatever it held.
  int datagrams() const { return datagrams_; }
  // The requests handed to the script.
  int requests() const { return requests_; }

 private:
  void serve() {
    Bytes buffer(65536);
    for (;;) {
      UdpReceived got = socket_->receive(buffer);
      if (got.status == UdpReceiveStatus::Closed || got.status == UdpReceiveStatus::Failed) return;
      if (got.status != UdpReceiveStatus::Ok) continue;
      ++datagrams_;
      auto request = decodeRCU(ByteView(buffer.data(), got.size));
      if (!request || request->cmd == rcucmd::kSearch) continue;
      ++requests_;
      for (const Bytes& reply : script_(*request)) (void)socket_->sendTo(got.sender, reply);
    }
  }

  Script script_;
  std::unique_ptr<UdpSocket> socket_;
  std::atomic<int> datagrams_{0};
  std::atomic<int> requests_{0};
  std::jthread thread_;  // last: joined before the fields it uses go
};
