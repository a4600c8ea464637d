/*
 * Tests a BridgeServer through actual loopback sockets: what it serves, whom it refuses, how calls
 * are answered, how events arrive and what happens at each limit. A test starts the fixture's
 * server on a free port, with any limits it checks shrunk through the options. Requests travel
 * from the bridge_test helpers to the server, which runs them on runner_ against methods_, and the
 * replies come back over the same socket. Gate and Rendezvous hold calls inside a method, so a
 * test can tell how many run at once. Before emitting events or counting connections, tests make a
 * small call on each client, because its reply proves that the bridge is open.
 */
#include "shell/bridge_server.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/method_table.h"
#include "shell/bridge_client_testing.h"

namespace {

using bridge_test::Headers;
using bridge_test::IdleConnection;
using bridge_test::WsClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// start() puts this token into every server of the fixture, so the tests can write out targets by
// hand.
constexpr char kToken[] = "0123456789abcdef";
// Listed as single characters, so the array has no terminating zero byte that would otherwise
// count as part of the file.
const uint8_t kIndexBytes[] = {'<', 'h', '1', '>', 'R', 'C', 'U', '<', '/', 'h', '1', '>'};
const uint8_t kScriptBytes[] = {'l', 'e', 't', ' ', 'x', ';'};
// Static storage lets these entries outlive every server whose AssetTable is built from them.
const EmbeddedFile kFiles[] = {
    {"index.html", kIndexBytes},
    {"app.js", kScriptBytes},
};

// Calls that stay inside until released; counts how many are inside at once.
class Gate {
 public:
  // Counts the call in before it waits, so awaitInside() sees calls that are being held. The wait
  // gives up after 30 seconds, so a test that fails before open() does not hold the thread
  // forever.
  void enter() {
    std::unique_lock lock(mu_);
    ++inside_;
    // Held calls and the waiting test share one condition variable with different predicates.
    // Waking a single waiter could pick another held call and leave the test asleep.
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    --inside_;
  }
  // True when at least `count` calls are inside by `timeout`.
  bool awaitInside(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Returns the predicate's value when the time is up, so false means that fewer than `count`
    // calls were inside at that moment.
    return cv_.wait_for(lock, timeout, [&] { return inside_ >= count; });
  }
  // One way only: nothing sets open_ back to false, so calls that enter later pass straight
  // through.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  bool open_ = false;
};

// Waits until `count` calls are inside at the same time: only a server that runs calls
// concurrently gets them all through.
class Rendezvous {
 public:
  // Unlike Gate, this never lowers inside_ again. With a count of 1000, the first 999 callers wait
  // and the last one makes the predicate true for all. If callers counted themselves out on
  // leaving, a thread that woke late would see fewer than 1000 and wait on.
  bool arrive(int count, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    ++inside_;
    cv_.notify_all();
    return cv_.wait_for(lock, timeout, [&] { return inside_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
};

// The constructor only binds the methods. Each test calls start() itself, because the options
// differ from test to test.
class BridgeServerTest : public ::testing::Test {
 protected:
  BridgeServerTest() {
    // The int parameters matter: the test of bad frames passes a text here and expects an error
    // that names the parameter's position.
    methods_.bind("Add", [](int a, int b) { return a + b; });
    methods_.bind("Fail", []() -> Status { return fail("设备没有应答"); });
    // Lets an exception escape from a method, which must come back as an error reply and leave the
    // connection open.
    methods_.bind("Throw", []() -> int { throw std::runtime_error("boom"); });
    methods_.bind("Slow", [](int ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return std::string("done");
    });
    // Returns its index so that a reply can be checked against its own request. When too few calls
    // meet within 30 seconds, the caller gets an error reply instead of waiting without end.
    methods_.bind("Rendezvous", [this](int index, int count) -> Result<int> {
      if (!rendezvous_.arrive(count, std::chrono::seconds(30))) return fail("calls did not run concurrently");
      return index;
    });
    methods_.bind("Length", [](const std::string& text) { return text.size(); });
    // Keeps a call, and the bytes of its text, in flight until the test opens the gate.
    methods_.bind("Hold", [this](const std::string& text) {
      gate_.enter();
      return text.size();
    });
  }

  // Gives calls up to five seconds to finish while the gate, the rendezvous and the method table
  // they use still exist. server_ is null when a test never got a server started. A test that has
  // already stopped the server is fine too, since stop() may be repeated.
  ~BridgeServerTest() override {
    if (server_) server_->stop(std::chrono::seconds(5));
  }

  // Overwrites the token, assets, call function and runner whatever the caller passed; port and
  // limits stay as given. It returns void because the ASSERT_ macros can only be used in such
  // functions.
  void start(BridgeServer::Options options = {}) {
    options.token = kToken;
    options.assets = AssetTable(kFiles);
    options.call = [this](std::string_view method, const Json& args) { return methods_.call(method, args); };
    options.runner = &runner_;
    auto server = BridgeServer::start(std::move(options));
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
  }

  // Returns a value, so it can only use EXPECT_ here. It hands back null on failure, and callers
  // must check the pointer before they use it.
  std::unique_ptr<WsClient> connect(const Headers& headers = {}) {
    auto client = WsClient::connect(port(), std::string("/bridge?token=") + kToken, headers);
    EXPECT_TRUE(client.has_value()) << client.error().message();
    return client ? std::move(*client) : nullptr;
  }

  uint16_t port() const { return server_->port(); }

  CallRunner runner_;
  MethodTable methods_;
  Rendezvous rendezvous_;
  Gate gate_;
  // Declared last and therefore destroyed first, before the runner that must outlive it and the
  // method table its call function uses.
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(BridgeServerTest, ListensOnLoopbackWithTheTokenInItsAddress) {
  start();
  EXPECT_NE(port(), 0);
  EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + kToken);

  // Everything but the port is valid in these options, so the taken port is the one reason left
  // for the start to fail.
  auto other = BridgeServer::start({.port = port(), .call = [](std::string_view, const Json&) -> Result<Json> {
                                      return Json();
                                    }, .runner = &runner_});
  ASSERT_FALSE(other.has_value()) << "a second server on a taken port";
  EXPECT_THAT(other.error().message(), HasSubstr("127.0.0.1:" + std::to_string(port())));
}

TEST_F(BridgeServerTest, ServesThePageOnlyWithItsTokenAndOnlyToThisServer) {
  start();
  const std::string self = "127.0.0.1:" + std::to_string(port());
  const std::string local = "localhost:" + std::to_string(port());
  struct Case {
    std::string target;
    Headers headers;
    unsigned status;
    std::string body;  // expected body for 200
  } cases[] = {
      {std::string("/?token=") + kToken, {}, 200, "<h1>RCU</h1>"},
      {std::string("/index.html?token=") + kToken, {}, 200, "<h1>RCU</h1>"},
      {std::string("/?token=") + kToken, {.host = local, .origin = "http://" + local}, 200, "<h1>RCU</h1>"},
      {"/", {}, 403, ""},
      {"/?token=wrong", {}, 403, ""},
      {"/?token=", {}, 403, ""},
      {"/app.js", {}, 200, "let x;"},  // the page's other files hold nothing secret
      {"/missing.js", {}, 404, ""},
      {"/../index.html", {}, 404, ""},
      {"/%zz", {}, 400, ""},
      {std::string("/?token=") + kToken, {.host = "evil.example:" + std::to_string(port())}, 403, ""},
      {std::string("/?token=") + kToken, {.host = "127.0.0.1:1"}, 403, ""},
      {std::string("/?token=") + kToken, {.origin = "http://evil.example"}, 403, ""},
      {std::string("/?token=") + kToken, {.origin = "null"}, 403, ""},
      {"/bridge?token=" + std::string(kToken), {}, 400, ""},  // not an upgrade
  };
  for (const Case& c : cases) {
    auto response = bridge_test::get(port(), c.target, c.headers);
    ASSERT_TRUE(response.has_value()) << c.target << ": " << response.error().message();
    EXPECT_EQ(response->status, c.status) << c.target << " host=" << c.headers.host.value_or(self)
                                                << " origin=" << c.headers.origin.value_or("");
    if (c.status == 200) {
      EXPECT_EQ(response->body, c.body) << c.target;
      // The page's address carries the token. This header keeps browsers from passing that address
      // on as the referrer of further requests.
      EXPECT_EQ(response->field("Referrer-Policy"), "no-referrer");
    }
  }
  EXPECT_EQ(bridge_test::get(port(), std::string("/?token=") + kToken)->field("Content-Type"),
            "text/html; charset=utf-8");
  EXPECT_EQ(bridge_test::get(port(), "/app.js")->field("Content-Type"),
            "text/javascript; charset=utf-8");

  // Token and Host are both right here, so the 405 can only come from the method.
  auto post = bridge_test::rawRequest(port(), "POST /?token=" + std::string(kToken) + " HTTP/1.1\r\nHost: " + self +
                                                  "\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(post.has_value()) << post.error().message();
  EXPECT_EQ(*post, 405u);
  auto garbage = bridge_test::rawRequest(port(), "NOT HTTP AT ALL\r\n\r\n");
  EXPECT_FALSE(garbage.has_value()) << "a request that is not HTTP gets the connection closed";
}

TEST_F(BridgeServerTest, RefusesWebSocketsWithoutTokenOrFromAnotherSite) {
  start();
  const std::string good = std::string("/bridge?token=") + kToken;
  const std::string local = "localhost:" + std::to_string(port());
  // The refused cases differ from an accepted one in a single point, such as one extra character
  // after the token, or https in place of http in the Origin. The last case has a valid token but
  // an unknown path, hence 404 and not 403.
  struct Case {
    std::string target;
    Headers headers;
    std::string outcome;  // "" = accepted, else the start of the error
  } cases[] = {
      {good, {}, ""},  // a client that is no browser sends no Origin
      {good, {.origin = "http://127.0.0.1:" + std::to_string(port())}, ""},
      {good, {.host = local, .origin = "http://" + local}, ""},
      {"/bridge", {}, "declined 403"},
      {"/bridge?token=nope", {}, "declined 403"},
      {"/bridge?token=" + std::string(kToken) + "x", {}, "declined 403"},
      {good, {.origin = "http://evil.example"}, "declined 403"},
      {good, {.origin = "https://127.0.0.1:" + std::to_string(port())}, "declined 403"},
      {good, {.host = "rebound.example:" + std::to_string(port())}, "declined 403"},
      {std::string("/other?token=") + kToken, {}, "declined 404"},
  };
  for (const Case& c : cases) {
    auto client = WsClient::connect(port(), c.target, c.headers);
    if (c.outcome.empty()) {
      ASSERT_TRUE(client.has_value()) << c.target << ": " << client.error().message();
      // A finished handshake does not show that calls work, so each accepted connection also has
      // to answer one.
      EXPECT_EQ((*client)->call(1, "Add", {1, 2})->at("result"), 3);
    } else {
      ASSERT_FALSE(client.has_value()) << c.target << " origin=" << c.headers.origin.value_or("");
      EXPECT_THAT(client.error().message(), StartsWith(c.outcome));
    }
  }
}

TEST_F(BridgeServerTest, AnswersCallsAndRefusesBadFramesWithoutDroppingTheConnection) {
  start();
  auto client = connect();
  ASSERT_TRUE(client);

  // The reply repeats the id in its own type, 7 as a number and "a-1" as text. It is null when no
  // usable id can be read: missing, neither number nor text, or inside text that does not parse.
  // That is why the cut-off frame with id 16 is answered with null. A frame without args is run
  // like one with an empty list.
  struct Case {
    std::string frame;
    std::string reply;  // exact reply text, or its start when it ends with "…"
  } cases[] = {
      {R"({"id":7,"method":"Add","args":[2,3]})", R"({"id":7,"result":5})"},
      {R"({"id":"a-1","method":"Add","args":[2,3]})", R"({"id":"a-1","result":5})"},
      {R"({"id":8,"method":"Fail","args":[]})", R"({"id":8,"error":"设备没有应答"})"},
      {R"({"id":9,"method":"Fail"})", R"({"id":9,"error":"设备没有应答"})"},
      {R"({"id":10,"method":"Nope","args":[]})", R"({"id":10,"error":"未知方法：Nope"})"},
      {R"({"id":11,"method":"Add","args":["2",3]})", R"({"id":11,"error":"参数 1 格式错误…)"},
      {R"({"id":12,"method":"Add","args":{"a":1}})", R"({"id":12,"error":"参数必须是数组"})"},
      {R"({"id":13,"method":"Throw","args":[]})", R"({"id":13,"error":"调用 Throw 时出错：boom"})"},
      {R"({"id":14})", R"({"id":14,"error":"调用帧缺少方法名"})"},
      {R"({"id":15,"method":""})", R"({"id":15,"error":"调用帧缺少方法名"})"},
      {R"({"method":"Add","args":[1,1]})", R"({"id":null,"error":"调用帧缺少 id"})"},
      {R"({"id":{},"method":"Add"})", R"({"id":null,"error":"调用帧的 id 必须是数字或文本"})"},
      {R"([1,2,3])", R"({"id":null,"error":"调用帧必须是 JSON 对象"})"},
      {R"({"id":16,"method":"Add","args":[1,)", R"({"id":null,"error":"调用帧不是有效的 JSON：…)"},
      {"", R"({"id":null,"error":"调用帧不是有效的 JSON：…)"},
  };
  // Each reply is read before the next frame goes out, since replies to overlapping calls may
  // arrive in any order.
  for (const Case& c : cases) {
    ASSERT_TRUE(client->send(c.frame).has_value()) << c.frame;
    auto reply = client->read();
    ASSERT_TRUE(reply.has_value()) << c.frame << ": " << reply.error().message();
    if (c.reply.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is measured rather than taken as
      // one.
      EXPECT_THAT(*reply, StartsWith(c.reply.substr(0, c.reply.size() - std::string("…").size()))) << c.frame;
    } else {
      EXPECT_EQ(*reply, c.reply) << c.frame;
    }
  }

  // As a text frame this would be answered with 2. The binary form is refused without looking
  // inside, so the reply has no id.
  ASSERT_TRUE(client->send(R"({"id":1,"method":"Add","args":[1,1]})", /*binary=*/true).has_value());
  EXPECT_EQ(*client->read(), R"({"id":null,"error":"只接受文本帧"})");

  EXPECT_EQ(client->call(99, "Add", {40, 2})->at("result"), 42) << "the connection survives every bad frame";
}

TEST_F(BridgeServerTest, ClosesTheConnectionOnAFrameOverTheLimit) {
  start({.maxFrameBytes = 1024});
  auto client = connect();
  ASSERT_TRUE(client);
  // About four times the limit of 1024 bytes.
  std::string big = R"({"id":1,"method":"Add","args":[")" + std::string(4096, 'x') + R"("]})";
  // The server ends the connection as soon as it sees the frame's size, with the close code
  // 1009 (message too big); the unread rest of the frame may reset the connection before the
  // client gets to read that close frame, or even before it has sent the whole frame.
  if (client->send(big).has_value()) {
    auto reply = client->read();
    ASSERT_FALSE(reply.has_value()) << *reply;
    if (reply.error().message().starts_with("closed")) {
      EXPECT_THAT(reply.error().message(), StartsWith("closed 1009"));
    }
  }
  // The server drops the connection on its own threads, so the count may fall a little after the
  // client sees the end. Poll for it instead of checking once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->clientCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server_->clientCount(), 0u) << "the server let go of the connection";

  auto again = connect();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->call(2, "Add", {1, 2})->at("result"), 3) << "the server goes on";
}

TEST_F(BridgeServerTest, RunsAThousandCallsAtTheSameTime) {
  start();
  constexpr int kClients = 4;
  constexpr int kCallsPerClient = 250;
  constexpr int kCalls = kClients * kCallsPerClient;

  std::vector<std::thread> threads;
  std::vector<std::map<int, Json>> replies(kClients);
  std::vector<std::string> failures(kClients);
  for (int c = 0; c < kClients; ++c) {
    // Each thread writes only to its own slot of vectors that were sized beforehand, so no lock is
    // needed. `c` is captured by value because the loop goes on changing it.
    threads.emplace_back([&, c] {
      auto client = WsClient::connect(port(), std::string("/bridge?token=") + kToken);
      if (!client) {
        failures[c] = client.error().message();
        return;
      }
      // Every call is sent before any reply is read: they can only all be answered if they
      // all run at once.
      for (int i = 0; i < kCallsPerClient; ++i) {
        // Ids are unique across clients and reveal their owner: call 3 of client 2 gets 2 * 250 +
        // 3 = 503, and 503 / 250 gives 2 again.
        int id = c * kCallsPerClient + i;
        Json frame = {{"id", id}, {"method", "Rendezvous"}, {"args", {id, kCalls}}};
        if (auto sent = (*client)->send(frame.dump()); !sent) {
          failures[c] = sent.error().message();
          return;
        }
      }
      for (int i = 0; i < kCallsPerClient; ++i) {
        // Waits longer than the 30 seconds of the rendezvous, so calls that failed to meet show up
        // as error replies and not as a read timeout.
        auto text = (*client)->read(std::chrono::seconds(60));
        if (!text) {
          failures[c] = text.error().message();
          return;
        }
        Json reply = Json::parse(*text);
        // Keyed by id, so a reply delivered twice leaves the map short of 250 entries and fails
        // the size check below.
        replies[c][reply.at("id").get<int>()] = reply;
      }
    });
  }
  for (auto& t : threads) t.join();

  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(failures[c], "") << "client " << c;
    ASSERT_EQ(replies[c].size(), size_t(kCallsPerClient)) << "client " << c;
    for (const auto& [id, reply] : replies[c]) {
      EXPECT_EQ(id / kCallsPerClient, c) << "a reply reached another client";
      // An error reply has no "result". The null default turns that into a failed comparison that
      // prints the reply, where at() would throw.
      EXPECT_EQ(reply.value("result", Json()), id) << reply.dump();
    }
  }
}

TEST_F(BridgeServerTest, DeliversEventsToEveryClientInOrder) {
  start();
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first && second);
  // A call on each makes sure both are registered before the events go out.
  ASSERT_TRUE(first->call(1, "Add", {0, 0}).has_value());
  ASSERT_TRUE(second->call(1, "Add", {0, 0}).has_value());
  EXPECT_EQ(server_->clientCount(), 2u);

  constexpr int kEvents = 500;
  // Emits from a second thread so that the queues are filled while they are being written out.
  std::thread emitter([&] {
    for (int i = 0; i < kEvents; ++i) server_->emit("log", Json::array({{{"Kind", "info"}, {"Text", i}}}));
  });
  // The second client is read only after the first has all its events. Its 500 small events wait
  // meanwhile, far below the default queue bound.
  for (WsClient* client : {first.get(), second.get()}) {
    for (int i = 0; i < kEvents; ++i) {
      auto text = client->read();
      ASSERT_TRUE(text.has_value()) << text.error().message();
      Json event = Json::parse(*text);
      ASSERT_EQ(event.at("event"), "log");
      ASSERT_EQ(event.at("args").at(0).at("Text"), i) << "events keep their order";
    }
  }
  emitter.join();
  // Silence for 200 ms is the expected result here: the read must time out.
  auto extra = first->read(std::chrono::milliseconds(200));
  EXPECT_FALSE(extra.has_value()) << "an event beyond those emitted: " << *extra;
}

TEST_F(BridgeServerTest, DropsAClientThatStopsReadingWithoutBlockingTheEmitter) {
  start({.maxClientQueueBytes = 256 * 1024});
  auto stalled = connect();
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->call(1, "Add", {0, 0}).has_value());

  // Capturing has to begin before the first emit, because the server reports the drop while the
  // loop below is still running.
  testing::internal::CaptureStderr();
  // Far more than the socket buffers and the queue bound hold: the client, which reads
  // nothing, must be dropped while every emit returns.
  const Json payload = Json::array({std::string(16 * 1024, 'x')});
  constexpr int kEvents = 8000;  // 128 MiB
  // Runs on the test's own thread: if emit() waited for the stalled client, this loop would never
  // end.
  for (int i = 0; i < kEvents; ++i) server_->emit("log", payload);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->clientCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string said = testing::internal::GetCapturedStderr();

  EXPECT_EQ(server_->clientCount(), 0u) << "the stalled client was dropped";
  EXPECT_THAT(said, HasSubstr("已断开该连接"));
  auto fresh = connect();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->call(2, "Add", {2, 2})->at("result"), 4) << "the server goes on";
}

// Arguments ["xxx…", "xxx…", …] written a piece (one text) at a time.
class PiecesSource : public EventTextSource {
 public:
  // `pieces` should be at least 1, since a reader writes one text before it compares the count.
  PiecesSource(size_t pieces, size_t pieceBytes) : pieces_(pieces), pieceBytes_(pieceBytes) {}

  std::string whole() const { return readAll(*this); }

  // Every reader keeps its own position, so several connections can read the same source
  // independently. A reader refers back to the source, which must therefore outlive it.
  std::unique_ptr<Reader> read() const override {
    class Pieces : public Reader {
     public:
      explicit Pieces(const PiecesSource& s) : s_(s) {}
      // Appends one piece and returns whether more follow; the call that returns false still
      // delivers text. With 2 pieces of 3 bytes, the first call appends ["aaa" and returns true,
      // the second appends ,"bbb"] and returns false.
      bool next(std::string& out) override {
        out += written_ == 0 ? '[' : ',';
        // The letter changes from piece to piece and starts again at 'a' after 26, so swapped or
        // lost pieces change the text.
        out += '"' + std::string(s_.pieceBytes_, char('a' + written_ % 26)) + '"';
        if (++written_ < s_.pieces_) return true;
        out += ']';
        return false;
      }

     private:
      const PiecesSource& s_;
      size_t written_ = 0;
    };
    return std::make_unique<Pieces>(*this);
  }

 private:
  const size_t pieces_;
  const size_t pieceBytes_;
};

// A page that keeps up gets an event written piece by piece however large (its pieces made as
// the connection takes them), in order with the others. The same text given whole would pass the
// queue bound and drop the page.
TEST_F(BridgeServerTest, AnEventWrittenInPiecesPassesTheQueueBoundToAPageThatKeepsUp) {
  start({.maxClientQueueBytes = 256 * 1024});
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->call(1, "Add", {0, 0}).has_value());
  ASSERT_TRUE(second->call(1, "Add", {0, 0}).has_value());

  // The whole text is nearly 19 times the queue bound, yet a single piece of 100 KiB fits within
  // it.
  auto streamed = std::make_shared<PiecesSource>(48, 100 * 1024);  // 4.8 MB
  server_->emit("log", Json::array({"before"}));
  server_->emitStream("rcu-session", streamed);
  server_->emit("log", Json::array({"after"}));

  // While the first client is read, the second one takes nothing beyond what its socket buffers
  // hold. Its stream just pauses, because a new piece is made only once the one before has been
  // written.
  for (WsClient* client : {first.get(), second.get()}) {
    std::vector<Json> got;
    for (int i = 0; i < 3; ++i) {
      auto text = client->read();
      ASSERT_TRUE(text.has_value()) << text.error().message();
      got.push_back(Json::parse(*text));
    }
    EXPECT_EQ(got[0].at("args").at(0), "before");
    EXPECT_EQ(got[1].at("event"), "rcu-session");
    // However many WebSocket frames carried the event, read() has to return it as one message that
    // parses to the same arguments.
    EXPECT_EQ(got[1].at("args"), Json::parse(streamed->whole()));
    EXPECT_EQ(got[2].at("args").at(0), "after");
  }
  EXPECT_EQ(server_->clientCount(), 2u);
}

TEST_F(BridgeServerTest, StopLetsCallsInFlightReplyThenCloses) {
  start();
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(R"({"id":1,"method":"Slow","args":[300]})").has_value());
  // Let the call begin before the stop.
  while (runner_.inFlight() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // stop() blocks while the call is in flight, so it runs on a thread of its own and the test can
  // read the reply meanwhile.
  std::thread stopper([&] { server_->stop(std::chrono::seconds(10)); });
  auto reply = client->read();
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_EQ(*reply, R"({"id":1,"result":"done"})");
  auto closed = client->read();
  ASSERT_FALSE(closed.has_value());
  EXPECT_THAT(closed.error().message(), StartsWith("closed 1001")) << "1001: going away";
  stopper.join();

  // The server object still exists and reports its old port; only the listening has ended.
  EXPECT_FALSE(WsClient::connect(port(), std::string("/bridge?token=") + kToken).has_value())
      << "no connections after stop";
}

TEST_F(BridgeServerTest, TakesCallsAsLargeAsThePageSendsAndClosesOnLarger) {
  start();  // the default frame limit
  auto client = connect();
  ASSERT_TRUE(client);
  // A communication log export is the largest call the page makes (up to about 20 MiB). Sent
  // as a binary frame, it is read whole and answered without the cost of parsing it.
  const std::string exportCall = R"({"id":1,"method":"Length","args":[")" + std::string(21u << 20, 'x') + R"("]})";
  // 21 MiB, below the default limit of 32 MiB, so the size must not close the connection.
  ASSERT_TRUE(client->send(exportCall, /*binary=*/true).has_value());
  auto answered = client->read();
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_EQ(*answered, R"({"id":null,"error":"只接受文本帧"})");
  EXPECT_EQ(client->call(2, "Length", {"abc"})->at("result"), 3);

  // One MiB past the default limit. As in the test with the small limit, the send itself may fail,
  // and a close code is checked only if one arrives.
  std::string big = R"({"id":3,"method":"Length","args":[")" + std::string(33u << 20, 'x') + R"("]})";
  if (client->send(big).has_value()) {
    auto reply = client->read();
    ASSERT_FALSE(reply.has_value()) << "a frame over 32 MiB is not taken: " << reply->substr(0, 80);
    if (reply.error().message().starts_with("closed")) {
      EXPECT_THAT(reply.error().message(), StartsWith("closed 1009"));
    }
  }
}

TEST_F(BridgeServerTest, CallsPastTheBytesInFlightWaitForEarlierOnesToEnd) {
  // Room for two of the frames below at once, not three.
  start({.maxCallBytesInFlight = 12 * 1024});
  // Each frame is a little over 5000 bytes with its JSON around it. Two take about 10,100 of the
  // 12,288 bytes allowed and leave some 2,200 free; a third would need over 15,000.
  const std::string payload(5000, 'p');
  std::vector<std::unique_ptr<WsClient>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(connect());
    ASSERT_TRUE(holders.back());
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(holders[i]->send(Json{{"id", i}, {"method", "Hold"}, {"args", {payload}}}.dump()).has_value());
  }
  // Both large calls must be inside before the third is sent, otherwise the third could take the
  // room of one of them.
  ASSERT_TRUE(gate_.awaitInside(2, std::chrono::seconds(20)));
  ASSERT_TRUE(holders[2]->send(Json{{"id", 2}, {"method", "Hold"}, {"args", {payload}}}.dump()).has_value());
  // Follows the waiting frame on the same connection, so it shows later that the connection
  // resumes reading once there is room.
  ASSERT_TRUE(holders[2]->send(R"({"id":3,"method":"Add","args":[1,2]})").has_value());

  // Small calls on other connections still fit in.
  auto other = connect();
  ASSERT_TRUE(other);
  // This frame fits into the bytes left over, and it has a connection of its own: the bound holds
  // back only the connection whose frame does not fit.
  EXPECT_EQ(other->call(9, "Add", {1, 1})->at("result"), 2);
  EXPECT_FALSE(gate_.awaitInside(3, std::chrono::milliseconds(300))) << "a third large call ran past the bound";

  // The gate stays open, so the third large call passes through it as soon as one of the first two
  // has made room.
  gate_.open();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(*holders[i]->read(), R"({"id":)" + std::to_string(i) + R"(,"result":5000})");
  // The waiting frame ran in the end, and the connection read on (replies come in any order).
  std::set<std::string> replies;
  for (int i = 0; i < 2; ++i) {
    auto reply = holders[2]->read();
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    replies.insert(*reply);
  }
  // Compared as a set because the two calls may finish in either order.
  EXPECT_EQ(replies, (std::set<std::string>{R"({"id":2,"result":5000})", R"({"id":3,"result":3})"}));
}

TEST_F(BridgeServerTest, ConnectionsWithoutTheBridgeAreCappedOldestFirst) {
  // A long request deadline: every close below comes from the cap.
  start({.maxPendingConnections = 4, .requestTimeout = std::chrono::minutes(5)});
  std::vector<IdleConnection> idle;
  for (int i = 0; i < 12; ++i) {
    auto connection = IdleConnection::open(port());
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    idle.push_back(std::move(*connection));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Twelve connections against a cap of four: the first eight have to go, and numbers 8 to 11
  // stay.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(idle[i].closedBy(deadline)) << "the oldest idle connection " << i;

  // The page request and the bridge below each count as pending at first, so each may push out one
  // more idle connection. At most two of the remaining four go, which still leaves the newest.
  auto page = bridge_test::get(port(), std::string("/?token=") + kToken);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->status, 200u) << "the page still loads";
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->call(1, "Add", {1, 2})->at("result"), 3);
  // A deadline of now only looks at the present state and does not wait for a close.
  EXPECT_FALSE(idle[11].closedBy(std::chrono::steady_clock::now())) << "the newest idle one is still held";
}

TEST_F(BridgeServerTest, OpenBridgesKeepTheirPlaceUnderTheConnectionCap) {
  start({.maxConnections = 3, .requestTimeout = std::chrono::minutes(5)});
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first && second);
  // The replies prove that both bridges are open, so they no longer count among the pending
  // connections that can be closed to make room.
  ASSERT_TRUE(first->call(1, "Add", {0, 0}).has_value());
  ASSERT_TRUE(second->call(1, "Add", {0, 0}).has_value());

  // One place is left: each new idle connection takes it from the one before.
  auto older = IdleConnection::open(port());
  auto newer = IdleConnection::open(port());
  ASSERT_TRUE(older && newer);
  // Two bridges and the older idle connection fill the cap of three. The newer one is the fourth,
  // so the oldest pending connection gives way.
  EXPECT_TRUE(older->closedBy(std::chrono::steady_clock::now() + std::chrono::seconds(20)));

  // The new connection first pushes out the idle one and then keeps the last place as an open
  // bridge. From here on, nothing is left that may be closed for a newcomer.
  auto third = connect();
  ASSERT_TRUE(third) << "a page's bridge takes the last place from an idle connection";
  EXPECT_EQ(third->call(1, "Add", {2, 2})->at("result"), 4);
  EXPECT_TRUE(newer->closedBy(std::chrono::steady_clock::now() + std::chrono::seconds(20)));

  auto refused = IdleConnection::open(port());
  ASSERT_TRUE(refused.has_value()) << "the system accepts before the server sees it";
  EXPECT_TRUE(refused->closedBy(std::chrono::steady_clock::now() + std::chrono::seconds(20)))
      << "no room is made by closing an open bridge";
  for (WsClient* client : {first.get(), second.get(), third.get()}) {
    EXPECT_EQ(client->call(2, "Add", {1, 1})->at("result"), 2) << "the open bridges go on";
  }
}

}  // namespace
