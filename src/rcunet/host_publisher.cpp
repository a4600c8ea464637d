#include "rcunet/host_publisher.h"

#include <algorithm>
#include <utility>

HostPublisher::HostPublisher(EventSink& events, Snapshot snapshot, Pacing pacing)
    : events_(events), snapshot_(std::move(snapshot)), pacing_(pacing), thread_([this] { run(); }) {}

HostPublisher::~HostPublisher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HostPublisher::publish() {
  {
    std::lock_guard lock(mu_);
    lastChange_ = Clock::now();
    // A change while one is pending only moves its settling; the thread sees that when it wakes.
    if (pending_) return;
    pending_ = true;
    firstChange_ = lastChange_;
  }
  wake_.notify_all();
}

void HostPublisher::flush() {
  {
    std::lock_guard lock(mu_);
    pending_ = false;
  }
  emitNow();
}

HostPublisher::Clock::time_point HostPublisher::due() const {
  const auto settle = std::max<Clock::duration>(pacing_.settle, lastCost_ / 2);
  const auto busy = std::max<Clock::duration>(pacing_.busyInterval, kBusyCostFactor * lastCost_);
  return std::max(lastEmit_ + pacing_.minSpacing, std::min(lastChange_ + settle, firstChange_ + busy));
}

void HostPublisher::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || stopping_; });
    if (stopping_) return;
    if (const auto at = due(); Clock::now() < at) {
      // Woken early by a stop or a flush; later changes may have moved the time: look again.
      wake_.wait_until(lock, at);
      continue;
    }
    pending_ = false;
    lock.unlock();
    emitNow();
    lock.lock();
  }
}

void HostPublisher::emitNow() {
  std::lock_guard emitting(emitMu_);
  const auto began = Clock::now();
  events_.eventText("rcu-hosts", "[" + snapshot_() + "]");
  const auto done = Clock::now();
  std::lock_guard lock(mu_);
  lastEmit_ = done;
  lastCost_ = done - began;
}
