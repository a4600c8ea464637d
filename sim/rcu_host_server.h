// The UDP side of the simulated RCU hosts: one thread serves every host. On loopback each host
// listens on its own address and port (127.0.0.1:3341 … 3345: up to five hosts per address).
// On the LAN side (inside a test's network namespace only) one socket per port listens on
// every address, so that searches sent to broadcast addresses arrive; a datagram addressed to
// one host's IP reaches that host, any other (a broadcast) every host on the port, and each
// host answers from its own address (which must belong to the namespace).
//
// Thread rules: the accessors may be called from any thread while the server runs.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "sim/rcu_host.h"

class SimHostServer {
 public:
  // Starts serving `hosts`. Without `lan`, every host address must be in 127.0.0.0/8.
  // Errors: two hosts on one address and port, a non-loopback host without `lan`, the
  // system's errors.
  static Result<std::unique_ptr<SimHostServer>> start(std::vector<SimHostSpec> hosts, bool lan);

  ~SimHostServer();
  SimHostServer(const SimHostServer&) = delete;
  SimHostServer& operator=(const SimHostServer&) = delete;

  // Every host, in the order given.
  const std::vector<std::unique_ptr<SimRCUHost>>& hosts() const { return hosts_; }
  // The host at `address`, or nullptr.
  SimRCUHost* host(UdpAddress address) const;

  // Datagrams that arrived, by the address they were sent to ("255.255.255.255:3341" → 10).
  std::map<std::string, int> arrivals() const;
  // Replies sent in all.
  int repliesSent() const;

 private:
  struct Listener;
  // A reply held back by its host's delay.
  struct Pending {
    std::chrono::steady_clock::time_point due;
    int fd;
    Ipv4Address from;
    UdpAddress to;
    Bytes bytes;
    bool operator>(const Pending& o) const { return due > o.due; }
  };

  SimHostServer(std::vector<std::unique_ptr<SimRCUHost>> hosts, std::vector<std::unique_ptr<Listener>> listeners,
                int wakeFd);
  void serve();
  // Takes every datagram waiting on `listener` and answers it (or queues the answer).
  void receive(const Listener& listener, Bytes& buffer);
  void sendReply(int fd, Ipv4Address from, UdpAddress to, ByteView bytes);

  // Constant after construction.
  const std::vector<std::unique_ptr<SimRCUHost>> hosts_;
  const std::vector<std::unique_ptr<Listener>> listeners_;
  const int wakeFd_;  // eventfd that ends serve()

  // Used by the serving thread only.
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;

  mutable std::mutex mu_;
  std::map<std::string, int> arrivals_;  // guarded by mu_
  int repliesSent_ = 0;                  // guarded by mu_

  std::thread thread_;  // last
};
