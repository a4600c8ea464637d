/*
 * Checks EventBatch by taking its scripts apart again, without running any JavaScript: the
 * expected head and tail are cut off and the rest is parsed as JSON. The tests cover the gathering
 * of events and the flush signal, adding from several threads during delivery, and a streamed
 * event split over several scripts. The script heads are repeated here as literals, so a change to
 * them in the implementation must be made here as well.
 */
#include "shell/event_batch.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Stops before the "[" that the implementation's head includes, so that what follows is a complete
// JSON array.
constexpr std::string_view kHead =
    "(window.__rcuEvents||function(b){(window.__rcuPending=window.__rcuPending||[]).push.apply("
    "window.__rcuPending,b)})(";

// The frames a delivery script carries.
Json framesOf(const std::string& script) {
  EXPECT_TRUE(script.starts_with(kHead)) << script;
  EXPECT_TRUE(script.ends_with(")")) << script;
  // The final 1 drops the closing parenthesis.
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
  // ASSERT_EQ leaves just this lambda when it fails, so the emitters are still joined afterwards.
  auto drain = [&] {
    std::string script = batch.take();
    if (script.empty()) return;
    ++batches;
    for (const Json& frame : framesOf(script)) {
      int t = frame["args"][0];
      int i = frame["args"][1];
      // Numbers must rise without gaps within a thread; how threads interleave is left open.
      ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
      ++next[t];
    }
  };
  while (running > 0) drain();
  for (auto& e : emitters) e.join();
  // Events may have been added between the last take and the counter reaching zero. One more take
  // is enough, because plain events without a stream between them form a single run.
  drain();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "thread " << t;
  EXPECT_LT(batches, kThreads * kEach);
}

// A source of `pieces` texts of `bytes` letters each, as a JSON list.
class Letters : public EventTextSource {
 public:
  Letters(size_t pieces, size_t bytes) : pieces_(pieces), bytes_(bytes) {}
  std::unique_ptr<Reader> read() const override {
    // Holds the position of one reading, so each read() starts afresh. Two pieces of three letters
    // come out as ["xxx" and then ,"xxx"], which join to a valid list.
    struct R : Reader {
      size_t total = 0, written = 0, bytes = 0;
      bool next(std::string& out) override {
        out += written == 0 ? "[\"" : ",\"";
        out += std::string(bytes, 'x') + '"';
        if (++written < total) return true;
        out += ']';
        return false;
      }
    };
    auto r = std::make_unique<R>();
    r->total = pieces_;
    r->bytes = bytes_;
    return r;
  }

 private:
  size_t pieces_, bytes_;
};

constexpr std::string_view kPieceHead =
    "(window.__rcuEventPiece||function(p,l){var w=window;w.__rcuPartial=(w.__rcuPartial||\"\")+p;"
    "if(l){(w.__rcuPending=w.__rcuPending||[]).push(JSON.parse(w.__rcuPartial));delete w.__rcuPartial}})(";

// A streamed event goes out in scripts of pieces between the batches before and after it; the
// pieces' texts join to its frame.
TEST(EventBatch, DeliversAStreamedEventInPiecesInItsPlace) {
  EventBatch batch;
  EXPECT_TRUE(batch.add("log", Json::array({1})));
  // A third of the limit is 1,398,101 letters, and each piece adds 3 characters of punctuation.
  // Three pieces just pass the limit, so the 7 pieces go out as 3, 3 and 1: three scripts, within
  // the bounds checked below.
  const size_t pieceBytes = EventBatch::kPieceScriptBytes / 3;
  // False, because the first log event is still queued and its flush covers this one too.
  EXPECT_FALSE(batch.addStream("rcu-session", std::make_shared<Letters>(7, pieceBytes)));
  EXPECT_FALSE(batch.add("log", Json::array({2})));

  EXPECT_EQ(framesOf(batch.take()), Json::parse(R"([{"event":"log","args":[1]}])"));
  std::string joined;
  int scripts = 0;
  for (bool last = false; !last; ++scripts) {
    ASSERT_TRUE(batch.pending());
    const std::string script = batch.take();
    ASSERT_TRUE(script.starts_with(kPieceHead)) << script.substr(0, 200);
    last = script.ends_with(",true)");
    ASSERT_TRUE(last || script.ends_with(",false)"));
    // The pieces contain commas themselves, but the last comma in the script is the one before the
    // flag.
    const size_t end = script.rfind(',');
    // Parsing the string literal undoes its escaping and gives back the raw piece of the frame,
    // which need not be valid JSON by itself.
    joined += Json::parse(script.substr(kPieceHead.size(), end - kPieceHead.size())).get<std::string>();
  }
  EXPECT_GE(scripts, 2) << "several megabytes per script, not all at once";
  EXPECT_LE(scripts, 4);
  const Json frame = Json::parse(joined);
  EXPECT_EQ(frame.at("event"), "rcu-session");
  ASSERT_EQ(frame.at("args").size(), 7u);
  EXPECT_EQ(frame.at("args").at(6), std::string(pieceBytes, 'x'));

  // The second log event was added before the stream was delivered, yet it comes after it in a run
  // of its own.
  EXPECT_EQ(framesOf(batch.take()), Json::parse(R"([{"event":"log","args":[2]}])"));
  EXPECT_FALSE(batch.pending());
  EXPECT_EQ(batch.take(), "");
}

}  // namespace
