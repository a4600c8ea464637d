// Ctrl-C for a command of the command line: the program's signal watcher raises it, and the
// command's waits see it and stop their task the way the page's Stop button does.
//
// Thread-safe: raise() may be called from any thread at any time.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

class Interrupt {
 public:
  // Counts one interrupt and calls the wake function, if one is set.
  void raise();
  // How many interrupts came so far.
  int count() const { return count_.load(); }
  // `wake` is called after every raise from now on (on the raiser's thread; it must not block).
  // Empty to stop.
  void onRaise(std::function<void()> wake);

 private:
  std::atomic<int> count_{0};
  std::mutex mu_;                // taken only to copy or replace wake_; never while calling it
  std::function<void()> wake_;  // guarded by mu_
};
