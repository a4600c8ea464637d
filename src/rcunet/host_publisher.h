// Delivery of the host list to the page ("rcu-hosts"). Every change asks for a publication, but
// a burst of replies must not flood the page with copies of a table of thousands of hosts, and
// the page should hold the newest table soon after the burst ends:
//   - a list leaves once the table has been quiet for `settle` (a search round's replies have
//     all come in), or for half of what the last list took to make and hand to the sink when
//     that is longer (a short pause in a large burst is no end of it);
//   - while changes go on, one leaves at the latest `busyInterval` after the first change it
//     carries, or after kBusyCostFactor times the last list's cost when that is longer;
//   - lists leave at least `minSpacing` apart.
//
// Thread rules: publish() never waits and may be called with the owner's lock held; flush() and
// the destructor take the snapshot, so they must not. Lists reach the sink in the order their
// snapshots were taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/sinks.h"

class HostPublisher {
 public:
  // Makes the list to emit as JSON text (the owner copies its table under its own lock). Calls
  // never overlap.
  using Snapshot = std::function<std::string()>;

  struct Pacing {
    std::chrono::milliseconds settle{4};
    std::chrono::milliseconds minSpacing{16};  // about one frame of the page
    std::chrono::milliseconds busyInterval{100};
  };
  static constexpr int kBusyCostFactor = 20;

  HostPublisher(EventSink& events, Snapshot snapshot, Pacing pacing);
  // Stops; a pending publication is dropped (the owner flushes what must arrive).
  ~HostPublisher();
  HostPublisher(const HostPublisher&) = delete;
  HostPublisher& operator=(const HostPublisher&) = delete;

  // Asks for a publication of the table as it will be when the list leaves.
  void publish();

  // Emits the current list now, replacing a pending publication.
  void flush();

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  // When the pending publication leaves. Needs mu_.
  Clock::time_point due() const;
  void emitNow();

  // Constant after construction.
  EventSink& events_;
  const Snapshot snapshot_;
  const Pacing pacing_;

  // Held across taking a snapshot and emitting it, so that lists leave in snapshot order.
  std::mutex emitMu_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool pending_ = false;            // guarded by mu_
  bool stopping_ = false;           // guarded by mu_
  Clock::time_point firstChange_;   // guarded by mu_: the oldest change not yet published
  Clock::time_point lastChange_;    // guarded by mu_
  Clock::time_point lastEmit_;      // guarded by mu_: when the last list had been handed over
  Clock::duration lastCost_{};      // guarded by mu_: how long making and handing it over took

  std::thread thread_;  // last: starts once every field above exists
};
