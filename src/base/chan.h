// Chan<T>: a bounded queue between tasks, the system's signals and hand-offs.
//
// Senders either wait for room (send) or give up at once (trySend). Receivers wait with a
// deadline and a stop token. close() wakes every waiter; after it, sends fail and receives
// drain what is left and then report Closed. All members are thread-safe.
//
// A Chan<std::monostate> of capacity 1 is a wake-up signal with room for one pending wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

enum class RecvStatus { Ok, Timeout, Stopped, Closed };

template <typename T>
class Chan {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Chan(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Queues `v` when there is room; false when full or closed.
  bool trySend(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }

  // Waits for room and queues `v`; false when the channel was closed or `stop` was requested.
  bool send(T v, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    std::stop_callback wake(stop, [this] { cv_.notify_all(); });
    cv_.wait(lock, [&] { return closed_ || stop.stop_requested() || items_.size() < capacity_; });
    if (closed_ || stop.stop_requested()) return false;
    items_.push_back(std::move(v));
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  // Takes the next item, waiting until `deadline`. An item already queued is returned even when
  // `stop` is requested or the channel is closed.
  RecvStatus receiveUntil(T& out, Clock::time_point deadline, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    std::stop_callback wake(stop, [this] { cv_.notify_all(); });
    while (items_.empty()) {
      if (closed_) return RecvStatus::Closed;
      if (stop.stop_requested()) return RecvStatus::Stopped;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && items_.empty()) {
        if (closed_) return RecvStatus::Closed;
        if (stop.stop_requested()) return RecvStatus::Stopped;
        return RecvStatus::Timeout;
      }
    }
    out = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return RecvStatus::Ok;
  }

  RecvStatus receiveFor(T& out, Clock::duration timeout, std::stop_token stop = {}) {
    return receiveUntil(out, Clock::now() + timeout, stop);
  }

  // Waits without a deadline.
  RecvStatus receive(T& out, std::stop_token stop = {}) {
    return receiveUntil(out, Clock::time_point::max(), stop);
  }

  // Takes the next item without waiting.
  std::optional<T> tryReceive() {
    std::unique_lock lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    cv_.notify_all();
    return v;
  }

  // Ends the channel; idempotent.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;  // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

// A one-shot event: raised once, waited for by anyone (the "finished"/"done" signals).
class Signal {
 public:
  void raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool raised() const {
    std::lock_guard lock(mu_);
    return raised_;
  }
  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
  }
  // True when raised before the timeout ran out.
  template <typename Rep, typename Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return raised_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;  // guarded by mu_
};

// Sleeps for `d` unless `stop` is requested first; returns false when stopped.
template <typename Rep, typename Period>
bool sleepFor(std::chrono::duration<Rep, Period> d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}
