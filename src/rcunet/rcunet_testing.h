// Helpers for tests of the RCU network service: a sink that keeps every event, a loopback
// configuration and short timings. Not part of the product.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/json.h"
#include "base/sinks.h"
#include "platform/udp_socket.h"
#include "rcunet/rcu_service.h"
#include "sim/rcu_host_server.h"

// Keeps every event in order. Thread-safe.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    Json args;
  };

  void event(std::string_view name, Json args) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back(Event{std::string(name), std::move(args)});
    }
    cv_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The arguments of every event named `name`, in order.
  std::vector<Json> args(std::string_view name) const {
    std::vector<Json> out;
    std::lock_guard lock(mu_);
    for (const Event& e : events_) {
      if (e.name == name) out.push_back(e.args);
    }
    return out;
  }

  // The Text of every "rcu-log" line of `kind`, in order.
  std::vector<std::string> logTexts(std::string_view kind) const {
    std::vector<std::string> out;
    for (const Json& a : args("rcu-log")) {
      if (a.at(0).at("Kind") == kind) out.push_back(a.at(0).at("Text").get<std::string>());
    }
    return out;
  }

  // Waits until an event named `name` whose arguments satisfy `match` has arrived (counting
  // from event number `from`); returns its arguments, or null after `timeout`.
  Json waitFor(std::string_view name, const std::function<bool(const Json&)>& match,
               std::chrono::milliseconds timeout = std::chrono::seconds(5), size_t from = 0) const {
    std::unique_lock lock(mu_);
    Json found;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (events_[i].name == name && match(events_[i].args)) {
          found = events_[i].args;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits for a host list in which `match` holds.
  Json waitForHosts(const std::function<bool(const Json& list)>& match,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    Json args = waitFor("rcu-hosts", [&](const Json& a) { return match(a.at(0)); }, timeout);
    return args.is_null() ? args : args.at(0);
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;  // guarded by mu_
};

// The host with ID `id` in an "rcu-hosts" list, or null.
inline Json hostIn(const Json& list, const std::string& id) {
  for (const Json& h : list) {
    if (h.at("ID") == id) return h;
  }
  return Json();
}

// A fresh folder, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rcunet-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

  // The record of the host at `port` as the table holds it.
  RCUHost tableHost(uint16_t port) const {
    for (const RCUHost& h : service_.hosts()) {
      if (h.Port == port) return h;
    }
    return RCUHost{};
  }

  const Ipv4Address ip_ = uniqueLoopback();
  TempDir dir_;
  RecordingSink sink_;
  std::unique_ptr<SimHostServer> server_;
  RCUService service_{sink_, SessionLog::openerIn(dir_.path() / "logs" / "network"), fastTiming()};
};
