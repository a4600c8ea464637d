#include "shell/quit_waiter.h"

#include <pthread.h>

#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(QuitWaiter, WakesOnARequestOrOnSigintAndSigtermFromAnyThread) {
  auto waiter = QuitWaiter::create();
  ASSERT_TRUE(waiter.has_value()) << waiter.error().message();

  std::thread([&] { (*waiter)->request(); }).join();
  EXPECT_EQ((*waiter)->wait(), 0);

  for (int sig : {SIGINT, SIGTERM}) {
    // Sent to another thread than the waiting one: the handler catches it wherever it lands.
    std::thread([sig] { pthread_kill(pthread_self(), sig); }).join();
    auto woke = std::async(std::launch::async, [&] { return (*waiter)->wait(); });
    ASSERT_EQ(woke.wait_for(std::chrono::seconds(10)), std::future_status::ready) << sig;
    EXPECT_EQ(woke.get(), sig);
  }
}

}  // namespace
