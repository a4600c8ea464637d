/*
 * Checks that CallRunner runs blocking calls at the same time, enforces its cap and stop(), and
 * releases a call's captures before counting it as ended. The tests hold calls in flight with
 * condition variables instead of sleeps, and use drain() to learn when they have ended.
 */
#include "shell/call_runner.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace {

// A gate that calls wait at until the test opens it (bounded).
class Gate {
 public:
  // A call that arrives after open() passes at once, since the predicate is tested before waiting.
  // The 30 second bound keeps a failed test from blocking the runner's destructor for good.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(CallRunner, RunsCallsThatBlockSideBySide) {
  CallRunner runner;
  constexpr int kCalls = 200;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  std::atomic<int> together{0};
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(runner.start([&] {
      std::unique_lock lock(mu);
      ++inside;
      cv.notify_all();
      // The wait gives up the mutex, so other calls can enter and raise the count. A call adds to
      // `together` when it has seen all 200 inside; with fewer threads than calls, none would.
      if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside == kCalls; })) ++together;
    }), CallRunner::Start::Started);
  }
  EXPECT_TRUE(runner.drain(std::chrono::seconds(60)));
  EXPECT_EQ(together.load(), kCalls) << "every call was running while the others were";
  EXPECT_EQ(runner.inFlight(), 0u);
}

TEST(CallRunner, RefusesOverTheCapAndAfterStop) {
  CallRunner runner(2);
  Gate gate;
  EXPECT_EQ(runner.start([&] { gate.wait(); }), CallRunner::Start::Started);
  EXPECT_EQ(runner.start([&] { gate.wait(); }), CallRunner::Start::Started);
  EXPECT_EQ(runner.start([] {}), CallRunner::Start::TooMany);
  // A drain that times out leaves the calls running, so both still fill the cap of 2.
  EXPECT_FALSE(runner.drain(std::chrono::milliseconds(50))) << "two calls still wait";

  gate.open();
  EXPECT_TRUE(runner.drain(std::chrono::seconds(30)));
  EXPECT_EQ(runner.start([] {}), CallRunner::Start::Started) << "room again once they ended";

  runner.stop();
  EXPECT_EQ(runner.start([] {}), CallRunner::Start::Stopped);
  EXPECT_TRUE(runner.drain(std::chrono::seconds(30)));
}

TEST(CallRunner, ReleasesWhatACallHoldsBeforeItCountsAsEnded) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  {
    CallRunner runner;
    // Moving `held` leaves the call as the owner of the value, so the weak pointer expires when
    // the call's captures are destroyed.
    runner.start([held = std::move(held)] {});
    ASSERT_TRUE(runner.drain(std::chrono::seconds(30)));
    EXPECT_TRUE(watch.expired()) << "objects a call holds may depend on what its runner's owner destroys next";
  }
}

}  // namespace
