// Runs each of the page's calls on a thread of its own, so that calls that block for a long
// time (a dialog waiting for the user, a serial host operation) never hold up other calls and
// can never deadlock a pool.
//
// The number of calls in flight is capped; a call over the cap, or one that arrives after
// stop(), is refused so the transport can answer it with an error at once.
//
// Thread-safe. The destructor waits for every call still running, so the owner must make sure
// they can end (drain() first, with a bound).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "base/error.h"

class CallRunner {
 public:
  static constexpr size_t kDefaultMaxInFlight = 4096;

  explicit CallRunner(size_t maxInFlight = kDefaultMaxInFlight) : maxInFlight_(maxInFlight) {}
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  enum class Start { Started, TooMany, Stopped };

  // Starts `call` on a new thread. An exception escaping `call` ends the process (callers
  // catch their own).
  Start start(std::function<void()> call);

  // Refuses every later start(). Calls already running go on.
  void stop();

  // Waits until no call is running or `timeout` has passed; true when none is running.
  bool drain(std::chrono::milliseconds timeout);

  size_t inFlight() const;

  // The error a transport answers a refused call with: TooMany or Stopped (program exiting).
  static Error refusal(Start why);

 private:
  const size_t maxInFlight_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  size_t inFlight_ = 0;   // guarded by mu_
  bool stopped_ = false;  // guarded by mu_
};
