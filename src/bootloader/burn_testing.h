// Helpers for tests and benchmarks of burning: sinks that keep what a task reported, a request
// with quick waits, firmware files, and the simulator's bus opened over a pseudo-terminal or an
// RCU host's pass-through, with a link to it. Not part of the product.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/recording_log_testing.h"
#include "base/temp_dir_testing.h"
#include "bootloader/burn.h"
#include "link/link.h"
#include "sim/bus_pty.h"
#include "sim/pass_through.h"
#include "sim/sim_bus.h"
#include "sim/udp_host.h"


// Keeps every device and progress report. Thread-safe.
class RecordingReporter : public BurnReporter {
 public:
  struct Progress {
    Device device;
    int percent;
    std::string phase;
  };
  void deviceFound(const Device& device) override {
    std::lock_guard lock(mu_);
    devices_.push_back(device);
  }
  void progress(const Device& device, int percent, std::string_view phase) override {
    std::lock_guard lock(mu_);
    progress_.push_back({device, percent, std::string(phase)});
  }
  void searchStep(const SearchStep& step) override {
    std::lock_guard lock(mu_);
    steps_.push_back(step);
  }
  std::vector<Device> devices() const {
    std::lock_guard lock(mu_);
    return devices_;
  }
  std::vector<SearchStep> searchSteps() const {
    std::lock_guard lock(mu_);
    return steps_;
  }
  std::vector<Progress> progress() const {
    std::lock_guard lock(mu_);
    return progress_;
  }
  // The last progress report of the device at `address`, if any.
  std::optional<Progress> last(int address) const {
    std::lock_guard lock(mu_);
    for (auto it = progress_.rbegin(); it != progress_.rend(); ++it) {
      if (it->device.Address == address) return *it;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Device> devices_;
  std::vector<Progress> progress_;
  std::vector<SearchStep> steps_;
};

// A request as the page sends it by default, with quick waits.
inline Task quickTask(std::string action) {
  return Task{.Action = std::move(action),
              .BinStart = "0",
              .From = "FE",
              .Start = "FF",
              .Range = "1",
              .Kind = "FF",
              .BootTimeout = "400",
              .Valid = "3E4",
              .AppBaud = 9600,
              .BootBaud = 2400,
              .UpgradeBaud = 115200,
              .Timeout = 150,
              .Repeat = 3,
              .Interval = 0,
              .Channel = 1,
              .Duration = 200,
              .ForwardTimeout = 1};
}

// Firmware bytes that differ from block to block.
inline Bytes firmwareBytes(size_t size, uint32_t seed = 1) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return out;
}

// Every profile has the same parameters.
inline ProfileLoader sameProfile(int dataLength, int blockLength) {
  return [=]() -> Result<ProfileLookup> {
    return ProfileLookup([=](int) -> Result<UpgradeProfile> { return UpgradeProfile{dataLength, blockLength}; });
  };
}

// The simulator's bus and a link to it: over a pseudo-terminal, or through an RCU host's
// pass-through on loopback (UDP).
class SimLine {
 public:
  SimBus bus;

  explicit SimLine(bool udp) : udp_(udp), passThrough_(&bus, nullptr) {}
  ~SimLine() { close(); }

  // Opens the way in and a link to it, opened at `appBaud` on a serial line.
  std::shared_ptr<Link> open(LogSink& log, int appBaud = 9600) {
    Config config;
    if (udp_) {
      auto host = UdpPassThroughHost::start(passThrough_, {Ipv4Address::loopback(), 0});
      if (!host) throw std::runtime_error(host.error().message());
      host_ = std::move(*host);
      config = Config{.mode = kModeUdp, .localIP = "127.0.0.1", .remoteIP = "127.0.0.1",
                      .remotePort = host_->address().port};
    } else {
      auto pty = BusPty::open(bus);
      if (!pty) throw std::runtime_error(pty.error().message());
      pty_ = std::move(*pty);
      config = Config{.mode = kModeSerial, .port = pty_->path(), .appBaud = appBaud};
    }
    auto link = openLink(log, {}, config);
    if (!link) throw std::runtime_error(link.error().message());
    link_ = *link;
    return link_;
  }

  void close() {
    if (link_) link_->close();
    link_.reset();
    host_.reset();
    pty_.reset();
  }

  PassThrough& passThrough() { return passThrough_; }
  BusPty* pty() { return pty_.get(); }

  // The flash of the device at `address`.
  Bytes flash(uint8_t address, uint32_t start, size_t length) {
    Bytes out;
    bus.withDevice(address, [&](SimDevice& d) { out = d.flash(start, length); });
    return out;
  }

 private:
  const bool udp_;
  PassThrough passThrough_;
  std::unique_ptr<UdpPassThroughHost> host_;
  std::unique_ptr<BusPty> pty_;
  std::shared_ptr<Link> link_;
};
