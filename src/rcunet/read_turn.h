// Who reads the RCU service's socket. The receive task's reader does by default and hands each
// reply to the request that waits for it; every such hand-off wakes two threads (the reader, then
// the request). A request that waits alone (the block loop of a log read, one request after
// another) may read the socket on its own thread instead: the reader gives the turn up after it
// handed a reply to the only waiter, and a request takes the turn while nobody holds it. Whoever
// holds the turn handles every datagram it reads as the reader would (logged, offered to the
// watcher and the host table, put into the queue of whoever waits for it).
//
// The reader takes the turn back once it has been free for `linger` (a series of requests has
// ended: nothing read waits longer than that in the socket), or at once when a request asks it
// back because others still wait. Giving the turn up and taking it while the reader lingers costs
// no system call.
//
// Thread rules: thread-safe. One reader (the receive task) and any number of requests; at most one
// of them holds the turn at a time, and only the holder may use buffer().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <stop_token>

#include "base/bytes.h"

class ReadTurn {
 public:
  using Clock = std::chrono::steady_clock;

  ReadTurn(size_t bufferBytes, std::chrono::milliseconds linger);
  ReadTurn(const ReadTurn&) = delete;
  ReadTurn& operator=(const ReadTurn&) = delete;

  // The reader: waits until it may read (the turn is free and either was never given up by the
  // reader, has lingered long enough, or was asked back) and takes it. False once `stop` fires or
  // end() was called.
  bool readerTake(std::stop_token stop);
  // The reader gives the turn up after it handed a reply to the only waiting request. It must have
  // handled everything it read before (nothing it read is left for another thread to handle).
  void readerYield();

  // A request: takes the turn when nobody holds it; false otherwise.
  bool tryTake();
  // A request gives the turn back. `othersWaiting` asks the reader back at once: nobody would
  // read their replies meanwhile.
  void release(bool othersWaiting);

  // The reader has stopped for good: no request takes the turn from now on.
  void end();

  // The receive buffer of whoever holds the turn.
  std::span<uint8_t> buffer() { return buffer_; }

 private:
  enum class Holder { Nobody, Reader, Request };

  const std::chrono::milliseconds linger_;
  Bytes buffer_;  // used by the holder only

  std::mutex mu_;
  std::condition_variable_any wake_;
  Holder holder_ = Holder::Nobody;  // guarded by mu_
  bool yielded_ = false;            // guarded by mu_: the reader gave the turn up and lingers
  bool askedBack_ = false;          // guarded by mu_
  bool ended_ = false;              // guarded by mu_
  Clock::time_point freedAt_;       // guarded by mu_: when the turn was last given back
};
