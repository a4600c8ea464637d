#include "rcunet/host_publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

// A burst of changes reaches the page as a few lists, the last of which is the newest state.
TEST(HostPublisherTest, BurstIsCoalescedAndTheNewestListArrives) {
  RecordingSink sink;
  std::atomic<int> state{0};
  HostPublisher publisher(sink, [&] { return Json(state.load()); }, 50ms);

  const auto begin = std::chrono::steady_clock::now();
  for (int i = 1; i <= 5000; ++i) {
    state = i;
    publisher.publish();
  }
  const auto burst = std::chrono::steady_clock::now() - begin;
  const Json last = sink.waitFor("rcu-hosts", [](const Json& a) { return a.at(0) == 5000; }, 2s);
  ASSERT_FALSE(last.is_null()) << "the newest list never arrived";

  const size_t lists = sink.args("rcu-hosts").size();
  // One list at the start of the burst, then at most one per interval, plus the trailing one.
  EXPECT_LE(lists, size_t(std::chrono::duration_cast<std::chrono::milliseconds>(burst) / 50ms) + 3);
  EXPECT_LT(lists, 100u);
}

TEST(HostPublisherTest, LeadingPublicationLeavesAtOnceAndTheTrailingOneAtTheIntervalsEnd) {
  RecordingSink sink;
  std::atomic<int> state{1};
  HostPublisher publisher(sink, [&] { return Json(state.load()); }, 1s);

  publisher.publish();
  // Well before the interval: the first list does not wait for it.
  ASSERT_FALSE(sink.waitFor("rcu-hosts", [](const Json& a) { return a.at(0) == 1; }, 500ms).is_null());

  state = 2;
  publisher.publish();
  state = 3;
  publisher.publish();
  ASSERT_FALSE(sink.waitFor("rcu-hosts", [](const Json& a) { return a.at(0) == 3; }, 3s).is_null());
  EXPECT_EQ(sink.args("rcu-hosts").size(), 2u) << "two publications within one interval make one list";
}

TEST(HostPublisherTest, FlushEmitsNowAndReplacesThePendingList) {
  RecordingSink sink;
  std::atomic<int> state{1};
  HostPublisher publisher(sink, [&] { return Json(state.load()); }, 300ms);
  publisher.publish();
  ASSERT_FALSE(sink.waitFor("rcu-hosts", [](const Json&) { return true; }, 1s).is_null());

  state = 2;
  publisher.publish();  // pending until the interval ends
  state = 3;
  publisher.flush();
  EXPECT_EQ(sink.args("rcu-hosts").back().at(0), 3);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(sink.args("rcu-hosts").size(), 2u) << "the flushed publication must not leave again";
}

}  // namespace
