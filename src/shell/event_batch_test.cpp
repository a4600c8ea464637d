#include "shell/event_batch.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kHead =
    "(window.__rcuEvents||function(b){(window.__rcuPending=window.__rcuPending||[]).push.apply("
    "window.__rcuPending,b)})(";

// The frames a delivery script carries.
Json framesOf(const std::string& script) {
  EXPECT_TRUE(script.starts_with(kHead)) << script;
  EXPECT_TRUE(script.ends_with(")")) << script;
  return Json::parse(script.substr(kHead.size(), script.size() - kHead.size() - 1));
}

TEST(EventBatch, GathersEventsIntoOneDeliveryInOrder) {
  EventBatch batch;
  EXPECT_EQ(batch.take(), "") << "nothing to deliver";
  EXPECT_TRUE(batch.add("log", Json::array({{{"Kind", "info"}}}))) << "the first event asks for a flush";
  EXPECT_FALSE(batch.add("connection", Json::array({true}))) << "later ones ride along";
  EXPECT_FALSE(batch.add("rcu-hosts", Json::array({Json::array()})));

  EXPECT_EQ(framesOf(batch.take()), Json::parse(R"([
      {"event":"log","args":[{"Kind":"info"}]},
      {"event":"connection","args":[true]},
      {"event":"rcu-hosts","args":[[]]}])"));
  EXPECT_EQ(batch.take(), "");
  EXPECT_TRUE(batch.add("log", Json::array())) << "a new batch asks for a new flush";
}

TEST(EventBatch, LosesNothingWhenManyThreadsEmitWhileBatchesAreTaken) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  EventBatch batch;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) batch.add("log", Json::array({t, i}));
      --running;
    });
  }
  std::vector<int> next(kThreads, 0);
  int batches = 0;
  auto drain = [&] {
    std::string script = batch.take();
    if (script.empty()) return;
    ++batches;
    for (const Json& frame : framesOf(script)) {
      int t = frame["args"][0];
      int i = frame["args"][1];
      ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
      ++next[t];
    }
  };
  while (running > 0) drain();
  for (auto& e : emitters) e.join();
  drain();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "thread " << t;
  EXPECT_LT(batches, kThreads * kEach);
}

}  // namespace
