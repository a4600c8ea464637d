// Shared machinery of the descriptors that close() must be able to interrupt (serial ports,
// UDP sockets): an eventfd that wakes every poll, and a count of the calls inside the
// descriptor so that it is closed only after the last one has left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/error.h"

class FdGuard {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Takes ownership of `fd`; makes the wake-up eventfd.
  static Result<std::unique_ptr<FdGuard>> create(int fd);
  ~FdGuard();
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;

  int fd() const { return fd_; }

  // Enters a call: false once close() has begun.
  bool enter();
  void leave();

  enum class Wait { Ready, Timeout, Closed, Error };
  // Polls fd() for `events` (POLLIN or POLLOUT) until `deadline`; `revents` gets what poll
  // reported for fd(). Must be called between enter() and leave().
  Wait wait(short events, Deadline deadline, short& revents, int& errnum);

  // Wakes every waiting call, waits until all calls have left and closes the descriptor.
  // Idempotent: later calls wait until the first one has finished.
  void close();

 private:
  FdGuard(int fd, int wake) : fd_(fd), wake_(wake) {}

  const int fd_;
  const int wake_;

  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;        // guarded by mu_
  bool closing_ = false;  // guarded by mu_
  bool closed_ = false;   // guarded by mu_
};
