/*
 * Lets one thread close a descriptor while others are blocked polling it. Calls are counted in and
 * out, and close() stops new entries, wakes the pollers through the eventfd and waits for the
 * count to reach zero.
 */
#include "platform/fd_guard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

Result<std::unique_ptr<FdGuard>> FdGuard::create(int fd) {
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Saved first, because close() may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(systemError("eventfd", e));
  }
  return std::unique_ptr<FdGuard>(new FdGuard(fd, wake));
}

FdGuard::~FdGuard() { close(); }

bool FdGuard::enter() {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  ++active_;
  return true;
}

void FdGuard::leave() {
  std::lock_guard lock(mu_);
  if (--active_ == 0) cv_.notify_all();
}

FdGuard::Wait FdGuard::wait(short events, Deadline deadline, short& revents, int& errnum) {
  for (;;) {
    int timeoutMs = -1;
    if (deadline != Deadline::max()) {
      // Rounded up, so 0.3 ms left polls for 1 ms instead of spinning with a zero timeout.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Wait::Timeout;
      timeoutMs = left.count() > INT32_MAX ? INT32_MAX : int(left.count());
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(fds, 2, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      errnum = errno;
      return Wait::Error;
    }
    // Tested before fd_, so closing wins over data that is ready.
    if (fds[1].revents != 0) return Wait::Closed;
    if (fds[0].revents != 0) {
      revents = fds[0].revents;
      return Wait::Ready;
    }
  }
}

void FdGuard::close() {
  std::unique_lock lock(mu_);
  if (closing_) {
    cv_.wait(lock, [&] { return closed_; });
    return;
  }
  closing_ = true;
  uint64_t one = 1;
  // The counter only grows, so every poll from now on sees the wake-up.
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  // A thread that calls close() between its own enter() and leave() would wait here forever.
  cv_.wait(lock, [&] { return active_ == 0; });
  ::close(fd_);
  ::close(wake_);
  closed_ = true;
  cv_.notify_all();
}
