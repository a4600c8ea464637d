#include "rcunet/host_publisher.h"

#include <utility>

HostPublisher::HostPublisher(EventSink& events, Snapshot snapshot, std::chrono::milliseconds interval)
    : events_(events), snapshot_(std::move(snapshot)), interval_(interval), thread_([this] { run(); }) {}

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
    if (pending_) return;
    pending_ = true;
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

void HostPublisher::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || stopping_; });
    if (stopping_) return;
    // Leading edge when the last list is older than the interval, else the interval's end.
    wake_.wait_until(lock, lastEmit_ + interval_, [&] { return stopping_ || !pending_; });
    if (stopping_) return;
    if (!pending_) continue;  // a flush took it
    pending_ = false;
    lock.unlock();
    emitNow();
    lock.lock();
  }
}

void HostPublisher::emitNow() {
  std::lock_guard emitting(emitMu_);
  Json list = snapshot_();
  events_.event("rcu-hosts", Json::array({std::move(list)}));
  std::lock_guard lock(mu_);
  lastEmit_ = Clock::now();
}
