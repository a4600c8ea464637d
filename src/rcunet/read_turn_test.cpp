/*
 * Exercises ReadTurn with real threads and real waiting. The test thread plays the reader's first
 * turn and the requests, while Reader runs one blocking readerTake on a second thread so a test
 * can see whether it has returned. With the hour-long linger, a return within seconds can only
 * come from being asked back, stopped or ended; the last test uses a short linger and lets it run
 * out.
 */
#include "rcunet/read_turn.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kLongLinger = std::chrono::hours(1);

// The reader's readerTake() running on a thread of its own.
class Reader {
 public:
  explicit Reader(ReadTurn& turn) : thread_([this, &turn] { taken_.set_value(turn.readerTake(stop_.get_token())); }) {}
  // The stop request wakes a readerTake that is still lingering; without it join() could block for
  // the whole linger.
  ~Reader() {
    stop_.request_stop();
    thread_.join();
  }

  // Whether readerTake has returned within `wait`, and with what.
  std::optional<bool> result(std::chrono::milliseconds wait) {
    // A timeout leaves the future usable, so a test may ask again. Once a value has come back,
    // get() has emptied the future and result() must not be called again.
    if (future_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }
  // CPU time the reader's thread has used so far.
  std::chrono::nanoseconds cpu() {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) return {};
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }

 private:
  std::stop_source stop_;
  std::promise<bool> taken_;
  std::future<bool> future_ = taken_.get_future();
  // Declared last because the thread uses stop_ and taken_ as soon as it starts, so both must
  // already be constructed.
  std::thread thread_;
};

TEST(ReadTurnTest, TheReaderLeavesTheSocketToARequestUntilItLingeredOrIsAskedBack) {
  ReadTurn turn(16, kLongLinger);
  ASSERT_TRUE(turn.readerTake({})) << "the reader reads first";
  EXPECT_FALSE(turn.tryTake()) << "nobody else while it reads";
  turn.readerYield();
  ASSERT_TRUE(turn.tryTake());
  turn.release(false);

  // Given back without others waiting: the reader lingers.
  Reader lingering(turn);
  EXPECT_FALSE(lingering.result(100ms).has_value());
  ASSERT_TRUE(turn.tryTake()) << "a request takes it while the reader lingers";
  turn.release(true);
  EXPECT_EQ(lingering.result(5s), std::optional<bool>(true)) << "asked back, the reader reads at once";
  EXPECT_FALSE(turn.tryTake());
}

TEST(ReadTurnTest, TheReaderWaitsQuietlyWhileARequestHoldsTheTurnItWasAskedBackFor) {
  ReadTurn turn(16, kLongLinger);
  ASSERT_TRUE(turn.readerTake({}));
  turn.readerYield();
  ASSERT_TRUE(turn.tryTake());
  turn.release(true);           // asks the reader back…
  // tryTake leaves askedBack_ set. readerTake has to clear it on seeing a request as holder, or
  // its wait condition would be true at once and it would loop without sleeping.
  ASSERT_TRUE(turn.tryTake());  // …but another request reads first

  Reader waiting(turn);
  EXPECT_FALSE(waiting.result(200ms).has_value()) << "the turn is held";
  EXPECT_LT(waiting.cpu(), 50ms) << "the reader spun while it waited";
  turn.release(true);
  EXPECT_EQ(waiting.result(5s), std::optional<bool>(true));
}

TEST(ReadTurnTest, StopAndEndFinishTheReader) {
  ReadTurn turn(16, kLongLinger);
  ASSERT_TRUE(turn.readerTake({}));
  turn.readerYield();
  {
    Reader lingering(turn);
    EXPECT_FALSE(lingering.result(50ms).has_value());
  }  // stopped: the destructor joins it
  turn.end();
  // yielded_ is still set here, yet the call returns at once because ended_ is checked before the
  // linger.
  EXPECT_FALSE(turn.readerTake({}));
  EXPECT_FALSE(turn.tryTake()) << "no request reads once the reader has ended";
}

TEST(ReadTurnTest, TheReaderTakesTheTurnBackOnceItLingeredLongEnough) {
  ReadTurn turn(16, 30ms);
  ASSERT_TRUE(turn.readerTake({}));
  turn.readerYield();
  Reader lingering(turn);
  EXPECT_EQ(lingering.result(5s), std::optional<bool>(true));
}

}  // namespace
