// Helpers for tests of the RCU network service: a sink that keeps every event, a loopback
// configuration, short timings and a fixture with simulated hosts. Not part of the product.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/json.h"
#include "base/recording_events_testing.h"
#include "base/temp_dir_testing.h"
#include "platform/udp_socket.h"
#include "rcunet/rcu_service.h"
#include "sim/rcu_host_server.h"

// Keeps every event in order. Thread-safe.
class RecordingSink : public RecordingEvents {
 public:
  using Hook = std::function<void(std::string_view name, const Json& args)>;

  void event(std::string_view name, Json args) override {
    if (const std::shared_ptr<const Hook> hook = currentHook()) (*hook)(name, args);
    RecordingEvents::event(name, std::move(args));
  }

  // Calls `hook` on the emitting thread with every later event, before it is kept (a test
  // reacts at an exact point of a task). May be set while a service already emits (its search
  // rounds log from a thread of their own); the hook runs without the sink's lock held, so it
  // may stop the service that emits.
  void setHook(Hook hook) {
    std::lock_guard lock(hookMu_);
    hook_ = std::make_shared<const Hook>(std::move(hook));
  }

  // The Text of every "rcu-log" line of `kind`, in order.
  std::vector<std::string> logTexts(std::string_view kind) const { return lineTexts("rcu-log", kind); }

  // Waits for a host list in which `match` holds.
  Json waitForHosts(const std::function<bool(const Json& list)>& match,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    Json args = waitFor("rcu-hosts", [&](const Json& a) { return match(a.at(0)); }, timeout);
    return args.is_null() ? args : args.at(0);
  }

 private:
  std::shared_ptr<const Hook> currentHook() const {
    std::lock_guard lock(hookMu_);
    return hook_;
  }

  mutable std::mutex hookMu_;
  std::shared_ptr<const Hook> hook_;  // guarded by hookMu_
};

// The host with ID `id` in an "rcu-hosts" list, or null.
inline Json hostIn(const Json& list, const std::string& id) {
  for (const Json& h : list) {
    if (h.at("ID") == id) return h;
  }
  return Json();
}

// The datagram of a "tx"/"rx" line ("192.168.1.50:3341 AA 55 16 00 …").
inline Bytes datagramOfLine(std::string_view line) {
  Bytes out;
  const std::string_view hex = line.substr(line.find(' ') + 1);
  for (size_t at = 0; at + 1 < hex.size(); at += 3) {
    out.push_back(uint8_t(hexDigitValue(hex[at]) << 4 | hexDigitValue(hex[at + 1])));
  }
  return out;
}

// Searches 127.0.0.1 only; rounds only when asked (SearchSeconds 3600) unless the test sets
// a shorter interval; short reply waits.
inline RCUConfig loopbackConfig() {
  RCUConfig c;
  c.LocalIP = "127.0.0.1";
  c.TargetIP = "127.0.0.1";
  c.LocalPort = 0;
  c.Project = 1;
  c.Timeout = 200;
  c.Retry = 1;
  c.SearchSeconds = 3600;
  return c;
}

inline RCUService::Timing fastTiming() {
  return RCUService::Timing{.searchSecond = std::chrono::milliseconds(50), .hostsInterval = std::chrono::milliseconds(20)};
}

// A loopback address of its own for each test (127.x.y.z), so that tests running at the same
// time do not share the host ports 3341–3345.
inline Ipv4Address uniqueLoopback() {
  static std::atomic<uint32_t> next{0};
  const uint32_t mixed = uint32_t(::getpid()) * 2654435761u + next.fetch_add(1) * 40503u;
  return Ipv4Address{{127, uint8_t(16 + mixed % 224), uint8_t(mixed >> 8), uint8_t(1 + (mixed >> 16) % 254)}};
}

// A host task's work that runs until it is stopped.
inline Status untilStopped(std::stop_token ctx, const RCUHost&) {
  sleepFor(std::chrono::hours(1), ctx);
  return checkStop(ctx);
}

// A service and simulated hosts on a loopback address of the test's own, with the loopback-only
// rule on. The service closes before the hosts stop.
class LoopbackNetworkTest : public ::testing::Test {
 protected:
  LoopbackNetworkTest() { setUdpLoopbackOnly(true); }

  // A host on this test's address at `port`, with a MAC of its own.
  SimHostSpec hostSpec(uint16_t port, uint8_t head = kHeadAA55) const {
    SimHostSpec spec;
    spec.address = UdpAddress{ip_, port};
    spec.head = head;
    spec.mac = MacAddress{0x00, 0x1A, 0x2B, 0x3C, uint8_t(port >> 8), uint8_t(port)};
    spec.room = 1000u + port;
    return spec;
  }

  void startHosts(std::vector<SimHostSpec> specs) {
    auto started = SimHostServer::start(std::move(specs), false);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    server_ = std::move(*started);
  }

  SimRCUHost& host(uint16_t port) { return *server_->host(UdpAddress{ip_, port}); }

  // Searches this test's address only, from 127.0.0.1.
  RCUConfig config() const {
    RCUConfig c = loopbackConfig();
    c.TargetIP = ip_.text();
    return c;
  }

  // Opens and waits until `hosts` hosts are listed; returns that list.
  Json openAndDiscover(size_t hosts, RCUConfig c) {
    Status opened = service_.open(c);
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    return sink_.waitForHosts([&](const Json& list) { return list.size() == hosts; });
  }
  Json openAndDiscover(size_t hosts) { return openAndDiscover(hosts, config()); }

  // Waits until the "rx" lines of `count` datagrams from `peer` have been shown.
  bool waitForReceived(UdpAddress peer, size_t count) const {
    const std::string prefix = peer.text() + " ";
    return sink_.waitForCount("rcu-log", count, [&](const Json& a) {
      return a.at(0).at("Kind") == "rx" && a.at(0).at("Text").get<std::string>().starts_with(prefix);
    });
  }

  // Waits until the service has handled every datagram whose "rx" line has been shown: sends
  // one of the test's own to the service (the receive task takes them in order) and waits for
  // its line.
  void awaitHandled() {
    auto probe = UdpSocket::bind(UdpAddress{Ipv4Address::loopback(), 0});
    ASSERT_TRUE(probe.has_value()) << probe.error().message();
    const UdpAddress service{Ipv4Address::loopback(), service_.socket()->localAddress().port};
    ASSERT_TRUE((*probe)->sendTo(service, Bytes{0x00}).has_value());
    ASSERT_TRUE(waitForReceived((*probe)->localAddress(), 1));
  }

  // The record of the host at `port` as the table holds it.
  RCUHost tableHost(uint16_t port) const {
    for (const RCUHost& h : service_.hosts()) {
      if (h.Port == port) return h;
    }
    return RCUHost{};
  }

  const Ipv4Address ip_ = uniqueLoopback();
  TempDir dir_{"rcunet-test-"};
  RecordingSink sink_;
  std::unique_ptr<SimHostServer> server_;
  RCUService service_{sink_, SessionLog::openerIn(dir_.path() / "logs" / "network"), fastTiming()};
};
