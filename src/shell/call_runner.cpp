#include "shell/call_runner.h"

#include <system_error>
#include <thread>

#include "base/cancel.h"

CallRunner::~CallRunner() {
  std::unique_lock lock(mu_);
  stopped_ = true;
  idle_.wait(lock, [&] { return inFlight_ == 0; });
}

CallRunner::Start CallRunner::start(std::function<void()> call) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return Start::Stopped;
    if (inFlight_ >= maxInFlight_) return Start::TooMany;
    ++inFlight_;
  }
  try {
    std::thread([this, call = std::move(call)]() mutable {
      {
        // Whatever the call holds is released before it counts as ended.
        auto run = std::move(call);
        run();
      }
      // Notify under the lock: the destructor may free this object as soon as it sees zero.
      std::lock_guard lock(mu_);
      --inFlight_;
      idle_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(mu_);
    --inFlight_;
    idle_.notify_all();
    return Start::TooMany;
  }
  return Start::Started;
}

void CallRunner::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
}

bool CallRunner::drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [&] { return inFlight_ == 0; });
}

size_t CallRunner::inFlight() const {
  std::lock_guard lock(mu_);
  return inFlight_;
}

Error CallRunner::refusal(Start why) {
  return Error(why == Start::TooMany ? "同时进行的调用过多，请稍后再试" : kShuttingDown);
}
