#include "sim/sim_bus.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// How long before a reply is due the line stops sleeping and watches the clock instead.
constexpr std::chrono::microseconds kSpinBeforeDue{200};

// Waits until `at` on the monotonic clock. A sleep alone wakes late by the timer slack and the
// scheduler's latency (a few hundred microseconds on a loaded machine), which would count as
// time on the line: the sleep ends short of `at` and the rest is spun.
void waitUntil(SimBus::Clock::time_point at) {
  // The default slack (50 us) lets the kernel wake a sleeper that much late.
  thread_local bool exactTimers = false;
  if (!exactTimers) {
    (void)::prctl(PR_SET_TIMERSLACK, 1UL);
    exactTimers = true;
  }
  const auto wakeAt = at - kSpinBeforeDue;
  if (SimBus::Clock::now() < wakeAt) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt.time_since_epoch()).count();
    const timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    // steady_clock is CLOCK_MONOTONIC: an absolute deadline does not drift over interruptions.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
  while (SimBus::Clock::now() < at) {
  }
}

}  // namespace

SimBus::Clock::duration SimBus::wireTime(size_t bytes, int baud) {
  if (baud <= 0) return Clock::duration(0);
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(int64_t(bytes) * kBitsPerByte * 1'000'000'000 / baud));
}

SimDevice& SimBus::add(DeviceConfig config) {
  std::lock_guard lock(mu_);
  devices_.push_back(std::make_unique<SimDevice>(std::move(config)));
  return *devices_.back();
}

void SimBus::transmit(ByteView frame, int baud, Clock::time_point sentAt, const Deliver& deliver) {
  const Clock::time_point arrived = Clock::now();
  std::lock_guard line(lineMu_);
  struct Reply {
    Bytes bytes;
    std::chrono::milliseconds delay;
  };
  std::vector<Reply> replies;
  bool wire = false;
  {
    std::lock_guard lock(mu_);
    wire = wireTime_;
    ++stats_.frames;
    if (lastDelivery_ && stats_.turnarounds.size() < kMaxTurnarounds) {
      stats_.turnarounds.push_back(arrived - *lastDelivery_);
    }
    stats_.wire += wireTime(frame.size(), baud);
    for (auto& device : devices_) {
      if (auto reply = device->hear(frame, baud)) {
        replies.push_back({std::move(*reply), device->faults().delay});
        ++stats_.replies;
        stats_.wire += wireTime(replies.back().bytes.size(), baud);
      }
    }
    if (serialHost_ != nullptr) {
      // The host's answer (debug text, then its reply) comes late as a whole.
      std::chrono::milliseconds delay = serialHost_->faults().delay;
      for (Bytes& piece : serialHost_->hear(frame, baud)) {
        replies.push_back({std::move(piece), std::exchange(delay, std::chrono::milliseconds(0))});
        ++stats_.replies;
        stats_.wire += wireTime(replies.back().bytes.size(), baud);
      }
    }
  }
  // Devices answer after the request has been on the line, one after the other; a frame sent
  // while the line is busy goes out once it is free.
  Clock::time_point at = wire ? std::max(sentAt, lineFreeAt_) + wireTime(frame.size(), baud) : Clock::now();
  for (const Reply& reply : replies) {
    at += reply.delay;
    if (wire) at += wireTime(reply.bytes.size(), baud);
    waitUntil(at);
    deliver(reply.bytes, baud);
    if (!wire) at = Clock::now();
  }
  lineFreeAt_ = at;
  lastDelivery_ = replies.empty() ? std::nullopt : std::optional(Clock::now());
}

void SimBus::attachSerialHost(SimSerialHost* host) {
  std::lock_guard lock(mu_);
  serialHost_ = host;
}

void SimBus::setWireTime(bool on) {
  std::lock_guard lock(mu_);
  wireTime_ = on;
}

bool SimBus::wireTimeOn() const {
  std::lock_guard lock(mu_);
  return wireTime_;
}

bool SimBus::withDevice(uint8_t address, const std::function<void(SimDevice&)>& fn) {
  std::lock_guard lock(mu_);
  for (auto& device : devices_) {
    if (device->config().address == address) {
      fn(*device);
      return true;
    }
  }
  return false;
}

void SimBus::forEachDevice(const std::function<void(SimDevice&)>& fn) {
  std::lock_guard lock(mu_);
  for (auto& device : devices_) fn(*device);
}

SimBus::Stats SimBus::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void SimBus::resetStats() {
  std::lock_guard lock(mu_);
  stats_ = Stats{};
}
