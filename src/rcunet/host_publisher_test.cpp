#include "rcunet/host_publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kForever = std::chrono::duration_cast<std::chrono::milliseconds>(24h);

size_t lists(const RecordingSink& sink) { return sink.args("rcu-hosts").size(); }

// A burst of changes reaches the page as a few lists, the last of which is the newest state.
TEST(HostPublisherTest, BurstIsCoalescedAndTheNewestListArrives) {
  RecordingSink sink;
  std::atomic<int> state{0};
  HostPublisher publisher(sink, [&] { return std::to_string(state.load()); }, {.busyInterval = 50ms});

  const auto begin = Clock::now();
  for (int i = 1; i <= 5000; ++i) {
    state = i;
    publisher.publish();
  }
  const Json last = sink.waitFor("rcu-hosts", [](const Json& a) { return a.at(0) == 5000; }, 2s);
  ASSERT_FALSE(last.is_null()) << "the newest list never arrived";
  // At most one list per minimum spacing.
  const auto elapsed = Clock::now() - begin;
  EXPECT_LE(lists(sink), size_t(elapsed / HostPublisher::Pacing{}.minSpacing) + 1);
}

TEST(HostPublisherTest, ChangesCloseTogetherLeaveAsOneListOnceTheySettle) {
  RecordingSink sink;
  std::atomic<int> state{1};
  HostPublisher publisher(sink, [&] { return std::to_string(state.load()); }, {.settle = 300ms, .busyInterval = kForever});

  publisher.publish();
  ASSERT_FALSE(sink.waitFor("rcu-hosts", [](const Json& a) { return a.at(0) == 1; }, 5s).is_null());
  state = 2;
  publisher.publish();
  state = 3;
  publisher.publish();
  ASSERT_FALSE(sink.waitFor("rcu-hosts", [](const Json& a) { return a.at(0) == 3; }, 5s).is_null());
  EXPECT_EQ(lists(sink), 2u) << "two publications within the settling time make one list";
}

// A table that never settles still reaches the page.
TEST(HostPublisherTest, ListsKeepLeavingWhileChangesGoOn) {
  RecordingSink sink;
  std::atomic<int> state{0};
  HostPublisher publisher(sink, [&] { return std::to_string(state.load()); }, {.settle = kForever, .busyInterval = 20ms});
  std::atomic<bool> stop{false};
  std::thread changes([&] {
    while (!stop) {
      ++state;
      publisher.publish();
      std::this_thread::yield();
    }
  });
  // Only lists are recorded here: the second event is the second list.
  const Json first = sink.waitFor("rcu-hosts", [](const Json&) { return true; }, 5s);
  const Json second = sink.waitFor("rcu-hosts", [](const Json&) { return true; }, 5s, 1);
  stop = true;
  changes.join();
  EXPECT_FALSE(first.is_null());
  EXPECT_FALSE(second.is_null()) << "a second list must follow while changes go on";
}

// While changes go on, lists that take long to make leave further apart, so that publishing
// cannot take the service over.
TEST(HostPublisherTest, CostlyListsLeaveFurtherApartWhileChangesGoOn) {
  RecordingSink sink;
  std::atomic<int> state{0};
  constexpr auto kCost = 10ms;
  HostPublisher publisher(
      sink,
      [&] {
        std::this_thread::sleep_for(kCost);  // stands for copying a table of many hosts
        return std::to_string(state.load());
      },
      {.settle = kForever, .minSpacing = 1ms, .busyInterval = 1ms});
  std::atomic<bool> stop{false};
  std::thread changes([&] {
    while (!stop) {
      ++state;
      publisher.publish();
      std::this_thread::yield();
    }
  });
  const auto begin = Clock::now();
  std::this_thread::sleep_for(1s);
  stop = true;
  changes.join();
  const auto elapsed = Clock::now() - begin;
  // One list at once, then one per kBusyCostFactor times its cost at most.
  EXPECT_LE(lists(sink), size_t(elapsed / (HostPublisher::kBusyCostFactor * kCost)) + 2);
  EXPECT_GE(lists(sink), 1u);
}

TEST(HostPublisherTest, FlushEmitsNowAndReplacesThePendingList) {
  RecordingSink sink;
  std::atomic<int> state{1};
  HostPublisher publisher(sink, [&] { return std::to_string(state.load()); }, {.settle = 200ms, .busyInterval = kForever});
  publisher.publish();
  ASSERT_FALSE(sink.waitFor("rcu-hosts", [](const Json&) { return true; }, 5s).is_null());

  state = 2;
  publisher.publish();  // pending until the table settles
  state = 3;
  publisher.flush();
  EXPECT_EQ(sink.args("rcu-hosts").back().at(0), 3);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(lists(sink), 2u) << "the flushed publication must not leave again";
}

}  // namespace
