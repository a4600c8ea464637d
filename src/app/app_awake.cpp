// Keeping the computer awake while the long work of the tool runs: a burning task, an RCU host
// upgrade or a log read. An interrupted burn can leave a device without firmware, and a host
// upgrade or a read cut off by sleep has to start over.
#include <functional>
#include <iostream>
#include <memory>
#include <string_view>
#include <utility>

#include "app/app.h"

void App::TestUseSleepInhibitor(std::unique_ptr<SleepInhibitor> inhibitor) { inhibitor_ = std::move(inhibitor); }

std::unique_ptr<SleepLock> App::keepAwake(std::string_view why) {
  auto lock = inhibitor_->keepAwake(why);
  if (lock) return std::move(*lock);
  std::call_once(inhibitorErrorOnce_, [&] { std::cerr << "rcu-assistant: " << lock.error().message() << std::endl; });
  return nullptr;
}

// The service runs one task at a time, so one lock serves: it is taken before the start (the
// task may end before start returns) and dropped again when the start is refused. While a lock
// is held a task runs, and a second start is refused anyway.
Status App::startRcuTaskAwake(std::string_view why, const std::function<Status()>& start) {
  bool mine = false;
  {
    std::lock_guard guard(awakeMu_);
    mine = rcuAwake_ == nullptr;
  }
  if (mine) {
    std::unique_ptr<SleepLock> lock = keepAwake(why);
    std::lock_guard guard(awakeMu_);
    rcuAwake_ = std::move(lock);
  }
  Status started = start();
  if (!started && mine) releaseRcuTaskAwake();
  return started;
}

void App::releaseRcuTaskAwake() {
  std::unique_ptr<SleepLock> released;  // closed outside the lock
  std::lock_guard guard(awakeMu_);
  released = std::move(rcuAwake_);
}
