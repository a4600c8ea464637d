// Delivery of the host list to the page ("rcu-hosts"). Every change asks for a publication, but
// a burst of replies must not flood the page: publications are coalesced so that at most one
// list leaves per interval and the newest list leaves at most one interval after the change.
//
// Thread rules: publish() never waits and may be called with the owner's lock held; flush() and
// the destructor take the snapshot, so they must not. Lists reach the sink in the order their
// snapshots were taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/sinks.h"

class HostPublisher {
 public:
  // Makes the list to emit (the owner copies its table under its own lock).
  using Snapshot = std::function<Json()>;

  HostPublisher(EventSink& events, Snapshot snapshot, std::chrono::milliseconds interval);
  // Stops; a pending publication is dropped (the owner flushes what must arrive).
  ~HostPublisher();
  HostPublisher(const HostPublisher&) = delete;
  HostPublisher& operator=(const HostPublisher&) = delete;

  // Asks for a publication: at once when none left during the last interval, else at its end.
  void publish();

  // Emits the current list now, replacing a pending publication.
  void flush();

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  void emitNow();

  // Constant after construction.
  EventSink& events_;
  const Snapshot snapshot_;
  const std::chrono::milliseconds interval_;

  // Held across taking a snapshot and emitting it, so that lists leave in snapshot order.
  std::mutex emitMu_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool pending_ = false;                  // guarded by mu_
  bool stopping_ = false;                 // guarded by mu_
  Clock::time_point lastEmit_{};          // guarded by mu_

  std::thread thread_;  // last: starts once every field above exists
};
