// Files for the journal tests: one that keeps what it is given and can be held up on a latch
// or made to fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"

// A WritableFile that appends to a shared string. While stalled, write() blocks until release();
// while failing, write() returns the failure. Thread-safe.
class LatchedFile : public WritableFile {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::string content;
    bool stalled = false;
    int blockedWrites = 0;  // writes waiting on the latch now
    std::optional<Error> writeError;
    std::optional<Error> closeError;
    int closes = 0;
  };

  explicit LatchedFile(std::shared_ptr<State> state) : state_(std::move(state)) {}

  Status write(ByteView data) override {
    std::unique_lock lock(state_->mu);
    ++state_->blockedWrites;
    state_->cv.notify_all();
    state_->cv.wait(lock, [&] { return !state_->stalled; });
    --state_->blockedWrites;
    if (state_->writeError) return fail(*state_->writeError);
    state_->content.append(asText(data));
    return ok();
  }
  Status sync() override { return ok(); }
  Status close() override {
    std::lock_guard lock(state_->mu);
    ++state_->closes;
    if (state_->closeError) return fail(*state_->closeError);
    return ok();
  }

 private:
  std::shared_ptr<State> state_;
};

inline void stall(LatchedFile::State& s) {
  std::lock_guard lock(s.mu);
  s.stalled = true;
}

inline void release(LatchedFile::State& s) {
  std::lock_guard lock(s.mu);
  s.stalled = false;
  s.cv.notify_all();
}

// Waits (at most `bound`) until a write is held on the latch.
inline bool waitForBlockedWrite(LatchedFile::State& s, std::chrono::seconds bound = std::chrono::seconds(10)) {
  std::unique_lock lock(s.mu);
  return s.cv.wait_for(lock, bound, [&] { return s.blockedWrites > 0; });
}

inline std::string contentOf(LatchedFile::State& s) {
  std::lock_guard lock(s.mu);
  return s.content;
}
