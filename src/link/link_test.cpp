#include "link/link.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "base/recording_log_testing.h"
#include "link/pty_testing.h"
#include "platform/serial_port.h"

using namespace std::chrono_literals;

namespace {


// Collects what the link hands to its receiver (the recorder).
class Recorder {
 public:
  Link::Receiver receiver() {
    return [this](ByteView b) {
      std::lock_guard lock(mu_);
      bytes_.insert(bytes_.end(), b.begin(), b.end());
    };
  }
  Bytes bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  mutable std::mutex mu_;
  Bytes bytes_;
};

Config serialConfig(const std::string& port, int baud = 115200) {
  Config c;
  c.mode = kModeSerial;
  c.port = port;
  c.appBaud = baud;
  return c;
}

// A serial link on a fresh pseudo-terminal.
struct PtyLink {
  TestPty pty;
  RecordingLog log;
  Recorder recorder;
  std::shared_ptr<Link> link;

  PtyLink() {
    auto opened = openLink(log, {recorder.receiver()}, serialConfig(pty.path()));
    if (!opened) throw std::runtime_error(opened.error().message());
    link = *opened;
  }

  // Waits (bounded) until `count` chunks are queued.
  bool waitQueued(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (link->queued() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Writes one chunk and waits until the link has logged it: chunks then stay apart.
  void deliver(ByteView chunk, size_t rxLinesBefore) {
    pty.write(chunk);
    ASSERT_TRUE(log.waitFor("rx", rxLinesBefore + 1));
  }

  // With an exchange listening on another thread (or about to): delivers one-byte chunks
  // (counted in `rx`), each once the exchange has taken the one before, until the receive task
  // has lent the line to the exchange.
  void lendLine(size_t& rx) {
    for (int i = 0; i < 20 && !link->lineLent(); ++i) {
      deliver(Bytes{0x5A}, rx++);
      ASSERT_TRUE(waitQueued(0));
    }
    ASSERT_TRUE(link->lineLent());
  }
};

}  // namespace

TEST(Config, DecodesThePagesRequest) {
  Json json = {{"Mode", "udp"},        {"port", "COM3"},      {"LocalIP", "0.0.0.0"}, {"REMOTEIP", "127.0.0.1"},
               {"LocalPort", 0},       {"RemotePort", 3341},  {"AppBaud", 9600}};
  Config c = json.get<Config>();
  EXPECT_EQ(c.mode, "udp");
  EXPECT_EQ(c.port, "COM3");
  EXPECT_EQ(c.localIP, "0.0.0.0");
  EXPECT_EQ(c.remoteIP, "127.0.0.1");
  EXPECT_EQ(c.remotePort, 3341);
  EXPECT_EQ(c.appBaud, 9600);
  EXPECT_THROW((Json{{"RemotePort", "3341"}}.get<Config>()), Json::exception);
}

TEST(OpenLink, RefusesBadRequests) {
  RecordingLog log;
  auto udp = [](std::string local, int localPort, std::string remote, int remotePort) {
    Config c;
    c.mode = kModeUdp;
    c.localIP = std::move(local);
    c.localPort = localPort;
    c.remoteIP = std::move(remote);
    c.remotePort = remotePort;
    return c;
  };
  const std::pair<Config, std::string> cases[] = {
      {udp("127.0.0.1", 0, "127.0.0.1", 0), kInvalidUdpAddress},
      {udp("127.0.0.1", 0, "127.0.0.1", 65536), kInvalidUdpAddress},
      {udp("127.0.0.1", -1, "127.0.0.1", 3341), kInvalidUdpAddress},
      {udp("127.0.0.1", 65536, "127.0.0.1", 3341), kInvalidUdpAddress},
      {udp("127.0.0.1", 0, "::1", 3341), kInvalidUdpAddress},
      {udp("", 0, "127.0.0.1", 3341), kInvalidUdpAddress},
      {udp("127.0.0.1", 0, "host", 3341), kInvalidUdpAddress},
      {serialConfig("/dev/ttyS0", 0), kMissingPortOrBaud},
      {serialConfig("", 9600), kMissingPortOrBaud},
      {serialConfig("/dev/rcu-no-such-port", 9600),
       explainPortOpenError(ENOENT) + "：open /dev/rcu-no-such-port: No such file or directory"},
  };
  for (const auto& [config, message] : cases) {
    SCOPED_TRACE(message);
    auto link = openLink(log, {}, config);
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().message(), message);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(SerialLink, ShowsRecordsAndSends) {
  PtyLink p;
  EXPECT_FALSE(p.link->isUdp());
  EXPECT_EQ(p.link->appBaud(), 115200);
  EXPECT_EQ(p.link->baud(), 115200);

  const Bytes in = {0x01, 0x0A, 0xFF};
  p.deliver(in, 0);
  EXPECT_EQ(p.log.texts("rx"), std::vector<std::string>{"01 0A FF"});
  EXPECT_EQ(p.recorder.bytes(), in);

  const Bytes out = {0xFE, 0x03, 0x1A};
  ASSERT_TRUE(p.link->send(out).has_value());
  EXPECT_EQ(p.pty.read(3), out);
  ASSERT_TRUE(p.link->sendPacket(out, true).has_value());
  EXPECT_EQ(p.pty.read(3), out);
  EXPECT_EQ(p.log.texts("tx"), std::vector<std::string>{"FE 03 1A"});
  EXPECT_EQ(p.log.texts("info"), std::vector<std::string>{"TX 已发送 RCU 受保护寄存器写入命令"});

  ASSERT_TRUE(p.link->setBaud(9600).has_value());
  EXPECT_EQ(p.link->baud(), 9600);
  EXPECT_EQ(p.link->appBaud(), 115200);
}

TEST(SerialLink, ExchangeGetsOnlyChunksThatArriveWhileWaiting) {
  PtyLink p;
  p.deliver(Bytes{0x11}, 0);  // stale: nobody waits
  auto waiting = p.link->waitForReplies();
  EXPECT_EQ(p.link->waiting(), 1);
  p.deliver(Bytes{0x22}, 1);  // left over from an earlier attempt
  ASSERT_TRUE(p.waitQueued(1));
  p.link->drain();
  EXPECT_EQ(p.link->queued(), 0u);
  p.deliver(Bytes{0x33, 0x34}, 2);
  p.deliver(Bytes{0x44}, 3);

  std::vector<std::string> seen;
  auto collect = [&](ByteView chunk) {
    seen.push_back(hexBytes(chunk));
    return chunk[0] == 0x44;
  };
  ASSERT_TRUE(p.link->receiveUntil({}, 2s, collect).has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"33 34", "44"}));

  // Nothing more comes: the time-out is no error.
  seen.clear();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.link->receiveUntil({}, 50ms, collect).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_TRUE(seen.empty());
}

TEST(SerialLink, WaitEndsOnCancellationAndOnClose) {
  PtyLink p;
  auto waiting = p.link->waitForReplies();
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  Status cancelled = p.link->receiveUntil(stop.get_token(), 10s, [](ByteView) { return false; });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(isCancelled(cancelled.error()));

  std::jthread closer([&] {
    std::this_thread::sleep_for(20ms);
    p.link->close();
  });
  Status interrupted = p.link->receiveUntil({}, 10s, [](ByteView) { return false; });
  ASSERT_FALSE(interrupted.has_value());
  EXPECT_EQ(interrupted.error().message(), kLinkInterrupted);
  closer.join();
  // Closing is no read error.
  EXPECT_TRUE(p.log.texts("error").empty());
}

TEST(SerialLink, FarEndGoingAwayEndsTheReceiveTask) {
  Signal hookRan;  // outlives the link, whose end waits for the hook
  PtyLink p;
  auto waiting = p.link->waitForReplies();
  Link* seen = nullptr;
  p.link->watch([&](Link& link) {
    seen = &link;
    hookRan.raise();
  });
  p.pty.hangUp();
  Status s = p.link->receiveUntil({}, 5s, [](ByteView) { return false; });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), kLinkInterrupted);
  ASSERT_TRUE(hookRan.waitFor(3s));
  EXPECT_EQ(seen, p.link.get());
  EXPECT_TRUE(p.link->stopped());
  const auto errors = p.log.texts("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("接收中断：read " + p.pty.path() + ": ")) << errors[0];
}

TEST(SerialLink, CloseActsOnceAndWaitsForTheReceiveTask) {
  PtyLink p;
  std::vector<std::jthread> closers;
  for (int i = 0; i < 3; ++i) closers.emplace_back([&] { p.link->close(); });
  closers.clear();
  EXPECT_TRUE(p.link->stopped());
  const auto start = std::chrono::steady_clock::now();
  p.link->close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

  Status late = p.link->send(Bytes{1, 2, 3});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(p.log.texts("error"),
            std::vector<std::string>{std::string("TX 写入失败：已写 0/3 字节：") + kSerialPortClosed});
}

TEST(SerialLink, WatchHookMayDropTheLastReference) {
  auto p = std::make_unique<PtyLink>();
  auto released = std::make_shared<Signal>();  // the hook's thread outlives the test's wait
  std::shared_ptr<Link> owner = std::move(p->link);
  owner->watch([&owner, released](Link& link) {
    link.close();
    owner.reset();  // the link ends on its own watcher thread
    released->raise();
  });
  p->pty.hangUp();
  ASSERT_TRUE(released->waitFor(3s));
  EXPECT_EQ(owner, nullptr);
}

TEST(SerialLink, ListeningExchangeReadsAReplyInManyPiecesItself) {
  PtyLink p;
  auto waiting = p.link->waitForReplies();
  const Bytes reply = {0xFE, 0x01, 0xC3, 0x1A, 0x0C, 0x00, 0x77, 0x03, 0x00, 0x00, 0x42, 0x99};
  Bytes got;
  Status result;
  std::jthread exchange([&] {
    result = p.link->receiveUntil({}, 10s, [&](ByteView chunk) {
      got.insert(got.end(), chunk.begin(), chunk.end());
      return got.size() >= reply.size() && std::equal(reply.begin(), reply.end(), got.end() - std::ptrdiff_t(reply.size()));
    });
  });
  size_t rx = 0;
  p.lendLine(rx);
  const size_t primes = rx;
  for (uint8_t b : reply) p.deliver(Bytes{b}, rx++);
  exchange.join();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  Bytes expected(primes, 0x5A);
  expected.insert(expected.end(), reply.begin(), reply.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(p.link->queued(), 0u);
  // Every piece is shown and recorded as it came, the exchange's pieces like the task's.
  const auto lines = p.log.texts("rx");
  ASSERT_EQ(lines.size(), primes + reply.size());
  for (size_t i = 0; i < reply.size(); ++i) EXPECT_EQ(lines[primes + i], hexBytes(Bytes{reply[i]}));
  Bytes recorded = p.recorder.bytes();
  EXPECT_EQ(Bytes(recorded.begin() + std::ptrdiff_t(primes), recorded.end()), reply);

  // Once no exchange listens, the receive task takes the line back and shows what comes.
  p.deliver(Bytes{0x66}, rx++);
  EXPECT_FALSE(p.link->lineLent());
  EXPECT_EQ(p.log.texts("rx").back(), "66");
}

TEST(SerialLink, WaitOnALentLineEndsOnTimeoutCancellationCloseAndFailure) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    std::function<void(PtyLink&, std::stop_source&)> act;
    std::optional<std::string> error;  // nullopt: the wait ends without error
  };
  const Case cases[] = {
      {"time-out", 3s, [](PtyLink&, std::stop_source&) {}, std::nullopt},
      {"cancelled", 10s, [](PtyLink&, std::stop_source& stop) { stop.request_stop(); }, std::string(kCancelledText)},
      {"closed", 10s, [](PtyLink& p, std::stop_source&) { p.link->close(); }, kLinkInterrupted},
      {"far end gone", 10s, [](PtyLink& p, std::stop_source&) { p.pty.hangUp(); }, kLinkInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyLink p;
    auto waiting = p.link->waitForReplies();
    std::stop_source stop;
    Status result;
    std::jthread exchange([&] { result = p.link->receiveUntil(stop.get_token(), c.timeout, [](ByteView) { return false; }); });
    size_t rx = 0;
    p.lendLine(rx);
    c.act(p, stop);
    exchange.join();
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    const auto errors = p.log.texts("error");
    if (std::string_view(c.name) == "far end gone") {
      // The link ends as when its receive task meets the failure, and says so once.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].starts_with("接收中断：read " + p.pty.path() + ": ")) << errors[0];
      for (int i = 0; i < 3000 && !p.link->stopped(); ++i) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(p.link->stopped());
    } else {
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
  }
}

TEST(SerialLink, HeldBytesAreDecidedWhileTheLineIsLent) {
  // The exchange reading the line decides them, or, once it has what it wanted, the line's
  // next reader does.
  for (const bool exchangeEnds : {false, true}) {
    SCOPED_TRACE(exchangeEnds ? "exchange ends on them" : "exchange keeps reading");
    PtyLink p;
    auto waiting = p.link->waitForReplies();
    std::stop_source stop;
    std::jthread exchange([&] {
      (void)p.link->receiveUntil(stop.get_token(), 10s,
                                 [&](ByteView chunk) { return exchangeEnds && chunk.back() == 0xF2; });
    });
    size_t rx = 0;
    p.lendLine(rx);
    p.deliver(Bytes{0x41, 0x00, 0x01, 0xF2}, rx++);
    EXPECT_EQ(p.log.texts("rx").back(), "41");
    ASSERT_TRUE(p.log.waitFor("rx", rx + 1));
    EXPECT_EQ(p.log.texts("rx").back(), "00 01 F2");
    stop.request_stop();
  }
}

// A full queue drops chunks instead of blocking the reads; the log keeps every chunk.
TEST(SerialLink, QueueOverflowDropsWithRareNotices) {
  struct Case {
    const char* name;
    bool waiting;
    int chunks;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"nobody waits", false, 1000, {}},
      {"an exchange waits but never reads", true, 258,
       {"协议接收队列已满，累计丢弃 1 个接收分片；原始 RX 日志仍保留。请检查通信负载或任务响应速度"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyLink p;
    std::optional<Link::WaitingScope> waiting;
    if (c.waiting) waiting.emplace(*p.link);
    for (int i = 0; i < c.chunks; ++i) {
      p.deliver(Bytes{uint8_t(i)}, size_t(i));
      // The notice of the first drop comes with the chunk after the 256 queued ones.
      if (i == int(Link::kIncomingChunks) - 1) {
        EXPECT_TRUE(p.log.texts("error").empty());
      }
    }
    EXPECT_EQ(p.log.texts("rx").size(), size_t(c.chunks));
    EXPECT_EQ(p.log.texts("error"), c.notices);
    EXPECT_EQ(p.link->queued(), c.waiting ? Link::kIncomingChunks : 0u);
  }
}

TEST(SerialLink, DropNoticeRepeatsAfterASecondWithTheTotal) {
  PtyLink p;
  auto waiting = p.link->waitForReplies();
  size_t rx = 0;
  for (size_t i = 0; i < Link::kIncomingChunks + 2; ++i) p.deliver(Bytes{1}, rx++);
  ASSERT_EQ(p.log.texts("error").size(), 1u);
  std::this_thread::sleep_for(Link::kDropNoticeInterval + 50ms);
  p.deliver(Bytes{2}, rx++);
  ASSERT_TRUE(p.log.waitFor("error", 2));  // the notice follows the chunk's "rx" line
  const auto notices = p.log.texts("error");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[1].find("累计丢弃 3 个接收分片"), std::string::npos) << notices[1];

  // The queued chunks are still there for the exchange, oldest first.
  int queued = 0;
  ASSERT_TRUE(p.link->receiveUntil({}, 10ms, [&](ByteView) { return ++queued == int(Link::kIncomingChunks); }).has_value());
  EXPECT_EQ(queued, int(Link::kIncomingChunks));
}

namespace {

// A register read reply of the serial host: one record per offset, the check byte making every
// byte sum to 0xFF.
Bytes registerReply(std::vector<uint32_t> offsets) {
  const size_t length = 9 + 8 * offsets.size();
  Bytes b = {0x00, 0x03, 0xF2, 0x00, uint8_t(length), 0x00, 0x00, 0x15, uint8_t(offsets.size())};
  for (uint32_t offset : offsets) {
    uint8_t record[8] = {};
    putLe32(record, offset);
    putLe32(record + 4, 0x12345678);
    b.insert(b.end(), record, record + 8);
  }
  unsigned sum = 0;
  for (uint8_t v : b) sum += v;
  b[6] = uint8_t(0xFF - (sum & 0xFF));
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(SerialLink, WithholdsCredentialRepliesFromTheLogAndRecordsEveryByte) {
  // Nobody asked: a device talking on its own is filtered like a host operation's reply.
  PtyLink p;
  const Bytes secret = registerReply({0, 536});
  const Bytes before = {0xAB, 0xCD};

  // The reply comes in two reads; the bytes before it are shown at once.
  p.deliver(join({before, Bytes(secret.begin(), secret.begin() + 6)}), 0);
  EXPECT_EQ(p.log.texts("rx"), std::vector<std::string>{"AB CD"});
  p.pty.write(Bytes(secret.begin() + 6, secret.end()));
  ASSERT_TRUE(p.log.waitFor("info", 1));
  EXPECT_EQ(p.log.texts("info"), std::vector<std::string>{"RX 已收到 RCU 凭据寄存器应答，省略原始报文"});

  // A reply outside the range is shown in one line with its neighbours.
  const Bytes plain = registerReply({0});
  const Bytes chunk = join({Bytes{0x11}, plain, Bytes{0x22}});
  p.deliver(chunk, 1);
  EXPECT_EQ(p.log.texts("rx"), (std::vector<std::string>{"AB CD", hexBytes(chunk)}));
  EXPECT_EQ(p.log.texts("info").size(), 1u);
  // The receive-to-file recording is the raw record the user asked for.
  EXPECT_EQ(p.recorder.bytes(), join({before, secret, chunk}));
}

TEST(SerialLink, HeldBytesAreDecidedOnceTheLineIsQuiet) {
  PtyLink p;
  // Ends like the start of a register reply: held, then shown after the quiet time.
  p.deliver(Bytes{0x41, 0x00, 0x01, 0xF2}, 0);
  EXPECT_EQ(p.log.texts("rx"), std::vector<std::string>{"41"});
  ASSERT_TRUE(p.log.waitFor("rx", 2));
  EXPECT_EQ(p.log.texts("rx"), (std::vector<std::string>{"41", "00 01 F2"}));

  // A credential reply cut off after its first record's offset: nothing of it is shown.
  const Bytes secret = registerReply({0x21C, 0x220});
  p.pty.write(Bytes(secret.begin(), secret.begin() + 15));
  ASSERT_TRUE(p.log.waitFor("info", 1));
  EXPECT_EQ(p.log.texts("info"), std::vector<std::string>{"RX 已收到 RCU 凭据寄存器应答，省略原始报文"});
  EXPECT_EQ(p.log.texts("rx").size(), 2u);
}

TEST(SerialLink, QueuesWholeChunksEvenWhenPartIsWithheld) {
  PtyLink p;
  auto waiting = p.link->waitForReplies();
  const Bytes chunk = join({Bytes{0x7E}, registerReply({0x218})});
  p.pty.write(chunk);
  Bytes got;
  ASSERT_TRUE(p.link
                  ->receiveUntil({}, 3s,
                                 [&](ByteView b) {
                                   got.insert(got.end(), b.begin(), b.end());
                                   return got.size() >= chunk.size();
                                 })
                  .has_value());
  EXPECT_EQ(got, chunk);
}

TEST(UdpLink, ExchangesDatagramsWithItsPeerOnly) {
  auto peer = UdpSocket::bind({Ipv4Address::loopback(), 0});
  auto stranger = UdpSocket::bind({Ipv4Address::loopback(), 0});
  ASSERT_TRUE(peer && stranger);
  RecordingLog log;
  Recorder recorder;
  Config c;
  c.mode = kModeUdp;
  c.localIP = "::ffff:127.0.0.1";
  c.remoteIP = "127.0.0.1";
  c.remotePort = (*peer)->localAddress().port;
  auto opened = openLink(log, {recorder.receiver()}, c);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto link = *opened;
  EXPECT_TRUE(link->isUdp());
  EXPECT_EQ(link->baud(), 0);

  const Bytes request = {0xAA, 0x55, 0x01};
  ASSERT_TRUE(link->send(request).has_value());
  uint8_t buf[64];
  UdpReceived got = (*peer)->receive(buf, std::chrono::steady_clock::now() + 2s);
  ASSERT_EQ(got.status, UdpReceiveStatus::Ok);
  ASSERT_EQ(Bytes(buf, buf + got.size), request);
  const UdpAddress linkAddress = got.sender;

  auto waiting = link->waitForReplies();
  ASSERT_TRUE((*stranger)->sendTo(linkAddress, Bytes{0xEE}).has_value());
  const Bytes reply = {0x01, 0x02};
  ASSERT_TRUE((*peer)->sendTo(linkAddress, reply).has_value());
  ASSERT_TRUE((*peer)->sendTo(linkAddress, reply).has_value());
  ASSERT_TRUE(log.waitFor("rx", 2));
  int replies = 0;
  ASSERT_TRUE(link->receiveUntil({}, 2s, [&](ByteView b) {
                    EXPECT_EQ(Bytes(b.begin(), b.end()), reply);
                    return ++replies == 2;
                  }).has_value());
  EXPECT_EQ(log.texts("rx"), (std::vector<std::string>{"01 02", "01 02"}));
  EXPECT_EQ(log.texts("tx"), std::vector<std::string>{"AA 55 01"});
  EXPECT_TRUE(recorder.bytes().empty());  // a UDP link records nothing

  link->close();
  EXPECT_TRUE(log.texts("error").empty());
}

TEST(UdpLink, SurvivesAPeerThatIsNotListening) {
  // Sending to a closed port brings an ICMP notice back; the link keeps receiving.
  auto peer = UdpSocket::bind({Ipv4Address::loopback(), 0});
  ASSERT_TRUE(peer);
  const uint16_t port = (*peer)->localAddress().port;
  (*peer)->close();
  RecordingLog log;
  Config c;
  c.mode = kModeUdp;
  c.localIP = "127.0.0.1";
  c.remoteIP = "127.0.0.1";
  c.remotePort = port;
  auto link = openLink(log, {}, c);
  ASSERT_TRUE(link.has_value());
  ASSERT_TRUE((*link)->send(Bytes{1}).has_value());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE((*link)->send(Bytes{2}).has_value());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE((*link)->stopped());
  EXPECT_TRUE(log.texts("error").empty());
}
