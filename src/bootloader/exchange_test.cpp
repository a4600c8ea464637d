// The frame exchange and the baud switching of a job, against scripted devices on a
// pseudo-terminal and scripted RCU hosts on loopback UDP.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/cancel.h"
#include "bootloader/burn_testing.h"
#include "bootloader/job.h"
#include "link/pty_testing.h"
#include "link/rcu_commands.h"
#include "link/rcu_packet.h"
#include "link/scripted_host_testing.h"

namespace {

using Answer = std::function<std::vector<Bytes>(const Bytes& request)>;

// Plays the devices of a line: every frame the link sends is kept and answered by `answer`.
class Responder {
 public:
  // Takes the pseudo-terminal by reference, so it must outlive the responder. The thread starts in
  // the initializer list and may call `answer` at once.
  Responder(TestPty& pty, Answer answer)
      : pty_(pty), answer_(std::move(answer)), thread_([this](std::stop_token stop) { run(stop); }) {}
  // The loop looks at the stop token between reads of about 10 ms, so the join is short. Once it
  // returns, nothing of this responder reads the terminal and another one can take over.
  ~Responder() {
    thread_.request_stop();
    thread_.join();
  }
  // Returns a copy under the lock, since the thread may still be adding frames while the test
  // looks at them.
  std::vector<Bytes> frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  // One stream lives across the reads, so a frame that arrives in pieces is still put together. A
  // frame is recorded before it is answered: once the job has its reply, frames() already holds
  // the request.
  void run(std::stop_token stop) {
    FrameStream stream;
    while (!stop.stop_requested()) {
      const Bytes got = pty_.read(1, std::chrono::milliseconds(10));
      stream.feed(got, [&](ByteView f) {
        const Bytes frame(f.begin(), f.end());
        {
          // The lock ends before `answer_` runs, so frames() never waits for an answer or a write.
          std::lock_guard lock(mu_);
          frames_.push_back(frame);
        }
        for (const Bytes& reply : answer_(frame)) pty_.write(reply);
      });
    }
  }

  TestPty& pty_;
  Answer answer_;
  std::mutex mu_;
  std::vector<Bytes> frames_;
  // Declared last so that the mutex and the frame list exist before run() uses them.
  std::jthread thread_;
};

// The reply of the device at `from` (type 0x1A) with `status`.
Bytes replyTo(const Bytes& request, uint8_t from, uint8_t status, Bytes data = {}) {
  // The status goes in front as the first data byte, which is byte 8 of the frame. The masked
  // sequence number drops the request's repeat and group bits, request[0] sends the reply back to
  // the sender, and request[7] echoes the command.
  data.insert(data.begin(), status);
  return buildFrame(from, request[1] & kSequenceMask, 0x1A, request[0], request[7], data);
}

class ExchangeTest : public ::testing::Test {
 protected:
  // Opens the link on the first call and shares it with later jobs of the same test. `sn` is the
  // job's counter before its first exchange: with 0, the first frame carries 1.
  std::unique_ptr<Job> job(Task task = quickTask(kActionUpgrade), uint8_t address = 0x05, uint8_t sn = 0) {
    if (!link_) {
      auto opened = openLink(log, {}, Config{.mode = kModeSerial, .port = pty.path(), .appBaud = 9600});
      EXPECT_TRUE(opened) << opened.error().message();
      link_ = *opened;
    }
    return std::make_unique<Job>(std::move(task), Addressing{.from = 0xFE, .address = address, .kind = 0x1A},
                                 link_, log, reporter, sn);
  }
  // Closes the link while the terminal and the log it was opened with still exist.
  void TearDown() override {
    if (link_) link_->close();
  }

  TestPty pty;
  RecordingLog log;
  RecordingReporter reporter;
  std::shared_ptr<Link> link_;
};

// A status other than 0 makes accepted() fail, so all three attempts run and the last rejected
// replies come back as a value, not an error. A caller must therefore read the status byte itself
// to know whether the device obeyed.
TEST_F(ExchangeTest, RejectedAttemptsAreRetriedAndTheLastRepliesReturned) {
  Responder devices(pty, [](const Bytes& r) { return std::vector<Bytes>{replyTo(r, 0x05, 0x05)}; });
  auto j = job();
  auto replies = j->exchange({}, kEraseFlash, Bytes{2, 0, 0, 0, 0, 0, 0}, {.attempts = 3, .wait = Milliseconds(300)});
  ASSERT_TRUE(replies) << replies.error().message();
  ASSERT_EQ(replies->size(), 1u);
  EXPECT_EQ((*replies)[0][8], 0x05);

  const auto sent = devices.frames();
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < sent.size(); ++i) {
    // A retry sets the repeat bit in the same frame and advances just the job's counter, so
    // replies are matched against number 1 on all three attempts.
    EXPECT_EQ(sent[i][1] & kSequenceMask, 1) << "the sequence number stays";
    EXPECT_EQ((sent[i][1] & kRepeatBit) != 0, i > 0);
    EXPECT_TRUE(sumsToFF(sent[i]));
  }
  EXPECT_EQ(log.count("error", "擦除 Flash 被设备 0x05 拒绝：状态=0x05"), 3);
  EXPECT_TRUE(log.has("info", "擦除 Flash 重试 2/3，目标=0x05"));
  EXPECT_TRUE(log.has("info", "擦除 Flash 重试 3/3，目标=0x05"));
  // The first frame took 1 and the two retries added one each: 1 + 2 = 3.
  EXPECT_EQ(j->sn(), 3) << "every retry advances the sequence number";
}

// With nothing kept and nothing rejected, the exchange ends in the NoReply error after two full
// waits.
TEST_F(ExchangeTest, NoReplyAfterEveryAttempt) {
  Responder devices(pty, [](const Bytes&) { return std::vector<Bytes>{}; });
  auto j = job();
  auto replies = j->exchange({}, kJump, Bytes{1}, {.attempts = 2, .wait = Milliseconds(60)});
  ASSERT_FALSE(replies);
  EXPECT_EQ(replies.error().message(), kNoReply);
  EXPECT_TRUE(replies.error().is(ErrorCode::NoReply));
  EXPECT_EQ(log.count("info", "跳转区域 等待结束：60ms内未收到匹配回复（目标=0x05，序号=1）"), 2);
  EXPECT_EQ(devices.frames().size(), 2u);
}

// The Interval replaces the given wait from the first attempt on, provided there is more than one
// attempt and the frame is not a serial handshake. The logged numbers follow the counter: the
// first exchange uses 1 and its two retries leave 3, the handshake takes 4 and leaves 6, and the
// last one takes 7. That one has a single attempt and so keeps its 150 ms.
TEST_F(ExchangeTest, RepeatedFramesWaitTheIntervalExceptASerialHandshake) {
  Responder devices(pty, [](const Bytes&) { return std::vector<Bytes>{}; });
  Task task = quickTask(kActionUpgrade);
  task.Interval = 40;
  auto j = job(task);
  (void)j->exchange({}, kJump, Bytes{1}, {.attempts = 3, .wait = Milliseconds(150)});
  (void)j->exchange({}, kHandshake, Bytes{0, 4, 0xE4, 3}, {.attempts = 3, .wait = Milliseconds(150)});
  (void)j->exchange({}, kJump, Bytes{1}, {.attempts = 1, .wait = Milliseconds(150)});
  EXPECT_EQ(log.count("info", "跳转区域 TX：目标=0x05 类型=0x1A 序号=1 等待=40ms"), 3);
  EXPECT_EQ(log.count("info", "搜索/握手 TX：目标=0x05 类型=0x1A 序号=4 等待=150ms"), 3);
  EXPECT_EQ(log.count("info", "跳转区域 TX：目标=0x05 类型=0x1A 序号=7 等待=150ms"), 1);
}

// The replies all carry status 0 and there is one attempt, so the exchange succeeds exactly when
// the reply is matched to the request; an unmatched one ends as NoReply.
TEST_F(ExchangeTest, ReplyTest) {
  struct Case {
    const char* name;
    uint8_t target;
    bool group;
    std::function<Bytes(const Bytes&)> reply;
    bool kept;
  };
  // Each refused row differs from the first in one field, so it tests one condition of
  // answersRequest(). The last two rows lift the check of the replying device, by address 0xFF and
  // by the group bit.
  const Case cases[] = {
      {"the target's reply", 0x05, false, [](const Bytes& r) { return replyTo(r, 0x05, 0); }, true},
      {"another sequence number", 0x05, false,
       [](const Bytes& r) { return buildFrame(0x05, (r[1] + 1) & kSequenceMask, 0x1A, r[0], r[7], Bytes{0}); }, false},
      {"not to the sender", 0x05, false,
       [](const Bytes& r) { return buildFrame(0x05, r[1] & kSequenceMask, 0x1A, 0x01, r[7], Bytes{0}); }, false},
      {"another device", 0x05, false, [](const Bytes& r) { return replyTo(r, 0x06, 0); }, false},
      {"another type", 0x05, false,
       [](const Bytes& r) { return buildFrame(0x05, r[1] & kSequenceMask, 0x1B, r[0], r[7], Bytes{0}); }, false},
      {"another command", 0x05, false,
       [](const Bytes& r) { return buildFrame(0x05, r[1] & kSequenceMask, 0x1A, r[0], kJump, Bytes{0}); }, false},
      {"any device for address FF", 0xFF, false, [](const Bytes& r) { return replyTo(r, 0x33, 0); }, true},
      {"any device for a group", 0x05, true, [](const Bytes& r) { return replyTo(r, 0x33, 0); }, true},
  };
  // The responder is destroyed at the end of each round, so two never read the terminal together.
  // The new job starts again from sequence number 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responder devices(pty, [&](const Bytes& r) { return std::vector<Bytes>{c.reply(r)}; });
    auto j = job(quickTask(kActionUpgrade), c.target);
    auto replies = j->exchange({}, kEraseFlash, Bytes{2, 0, 0, 0, 0, 0, 0},
                               {.group = c.group, .attempts = 1, .wait = Milliseconds(100)});
    EXPECT_EQ(bool(replies), c.kept) << (replies ? "" : replies.error().message());
  }
}

TEST_F(ExchangeTest, SuccessIsLoggedExceptForWrites) {
  Responder devices(pty, [](const Bytes& r) { return std::vector<Bytes>{replyTo(r, 0x05, 0)}; });
  auto j = job();
  ASSERT_TRUE(j->exchange({}, kJump, Bytes{1}, {.attempts = 1, .wait = Milliseconds(300)}));
  EXPECT_TRUE(log.has("info", "跳转区域 RX：设备=0x05 序号=1 返回值=0x00"));
  // Taken after the jump has logged its lines, so that any further info line must come from the
  // write.
  const size_t before = log.texts("info").size();
  ASSERT_TRUE(j->exchange({}, kWriteFlash, Bytes{0, 0, 0, 0, 4, 0, 1, 2, 3, 4}, {.attempts = 1, .wait = Milliseconds(300)}));
  EXPECT_EQ(log.texts("info").size(), before) << "a write's first attempt and its reply stay quiet";
}

TEST_F(ExchangeTest, CollectAllReportsEveryDeviceAndNoAckAwaitsNothing) {
  // For a handshake the status is the device's area, so 2 and 1 are no rejections: they become
  // "APP" and "Boot". Collecting all keeps the exchange listening for the whole 150 ms, which lets
  // the second reply in.
  Responder devices(pty, [](const Bytes& r) {
    return std::vector<Bytes>{replyTo(r, 0x07, 2, {1, 9, 2, 0xAB, 0xCD}), replyTo(r, 0x08, 1, {1, 0, 0})};
  });
  auto j = job(quickTask(kActionSearch), 0xFF);
  auto found = j->exchange({}, kHandshake, Bytes{0, 4, 0xE4, 3}, {.collectAll = true, .attempts = 1, .wait = Milliseconds(150)});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u) << "a handshake with replies succeeds with all of them";
  const auto devicesFound = reporter.devices();
  ASSERT_EQ(devicesFound.size(), 2u);
  EXPECT_EQ(devicesFound[0], (Device{.Address = 7, .Kind = 0x1A, .Boot = 1, .App = 9, .Area = "APP", .GUID = "ABCD"}));
  EXPECT_EQ(devicesFound[1].Area, "Boot");
  EXPECT_TRUE(log.has("info", "发现设备：地址=0x07 类型=0x1A 区域=APP Boot=1 APP=9 名称= GUID=ABCD"));
  // Eight bytes up to and including the command, plus the four data bytes, make 12.
  EXPECT_EQ(log.count("info", "搜索 TX [串口 9600 baud] 地址=0xFF 类型=0x1A 命令=0xC0 序号=1 长度=12 字节"), 1);
  EXPECT_EQ(log.count("info", "搜索 RX：设备="), 2);

  // Without acknowledgement both attempts are sent and waited out, and whatever the devices answer
  // is ignored. The result is an empty list that counts as success.
  auto sent = j->exchange({}, kJump, Bytes{1}, {.group = true, .noAck = true, .attempts = 2, .wait = Milliseconds(30)});
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->empty());
  EXPECT_TRUE(log.has("info", "跳转区域 已发送（无确认模式，不代表设备执行成功）"));
  EXPECT_EQ(devices.frames().back()[1] & kGroupBit, kGroupBit);
}

// One byte over the limit is refused before a sequence number is taken, so no responder is needed.
TEST_F(ExchangeTest, CommandDataBeyondTheFrameLimit) {
  auto j = job();
  auto r = j->exchange({}, kWriteFlash, Bytes(kMaxSerialCommandData + 1), {.attempts = 1, .wait = Milliseconds(10)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kFrameTooLong);
  EXPECT_EQ(j->sn(), 0) << "nothing was sent";
}

TEST_F(ExchangeTest, CancelledBetweenAttemptsAndInsideWaits) {
  Responder devices(pty, [](const Bytes&) { return std::vector<Bytes>{}; });
  auto j = job();
  std::stop_source stop;
  // The stop comes about 100 ms into the first attempt's wait of 5 s. Ending within 3 s shows that
  // the wait itself was interrupted, as it would otherwise run to its end before the next check.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto began = std::chrono::steady_clock::now();
  auto r = j->exchange(stop.get_token(), kJump, Bytes{1}, {.attempts = 3, .wait = Milliseconds(5000)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(isCancelled(r.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

TEST_F(ExchangeTest, SerialBaudSwitch) {
  auto j = job();
  ASSERT_TRUE(j->setBaudFor({}, 2400, 0));
  EXPECT_EQ(link_->baud(), 2400);
  EXPECT_TRUE(log.has("info", "串口波特率：9600 → 2400"));
  ASSERT_TRUE(j->setBaudFor({}, 2400, 0));
  EXPECT_EQ(log.count("info", "串口波特率"), 1) << "an unchanged rate is not switched";
}

// Gives null when the link can't be opened, so callers assert on it before use.
std::shared_ptr<Link> udpLink(LogSink& log, uint16_t port) {
  auto link = openLink(log, {}, Config{.mode = kModeUdp, .localIP = "127.0.0.1", .remoteIP = "127.0.0.1",
                                       .remotePort = port});
  return link ? *link : nullptr;
}

TEST(PassThroughBaud, UnsupportedRateSendsNothing) {
  ScriptedHost host({Ipv4Address::loopback(), 0}, [](const RCUPacket&) { return std::vector<Bytes>{}; });
  RecordingLog log;
  RecordingReporter reporter;
  auto link = udpLink(log, host.port());
  ASSERT_TRUE(link);
  Job job(quickTask(kActionSearch), {}, link, log, reporter, 0);
  auto s = job.setBaudFor({}, 4800, 200);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "UDP 透传不支持波特率 4800");
  // Gives a wrongly sent packet time to reach the host; without the pause the count could be read
  // too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(host.datagrams(), 0);
  link->close();
}

TEST(PassThroughBaud, ConfirmedOrRefused) {
  struct Case {
    const char* name;
    uint8_t mode;  // sub-command 1's answer
    bool confirmed;
  };
  for (Case c : {Case{"passing through", 2, true}, Case{"never passing", 1, false}}) {
    SCOPED_TRACE(c.name);
    // Filled from the host's callback and therefore guarded by `mu`. Both are declared before the
    // host so that they outlive it.
    std::vector<Bytes> requests;
    std::mutex mu;
    ScriptedHost host({Ipv4Address::loopback(), 0}, [&](const RCUPacket& request) {
      const Bytes& data = request.data;
      std::lock_guard lock(mu);
      requests.emplace_back(data.begin(), data.end());
      // Sub-command 1 gets the mode under test and anything else gets 0. Mode 2 confirms the
      // pass-through; mode 1 makes the job try again.
      const uint8_t answer = data[0] == 1 ? c.mode : 0;
      return std::vector<Bytes>{udpFrame(rcucmd::kPassThrough, Bytes{data[0], answer, 0xEE})};
    });
    RecordingLog log;
    RecordingReporter reporter;
    auto link = udpLink(log, host.port());
    ASSERT_TRUE(link);
    Task task = quickTask(kActionUpgrade);
    task.Channel = 2;
    task.Repeat = 2;
    Job job(task, {}, link, log, reporter, 0);
    Status s = job.setBaudFor({}, 115200, 200);
    EXPECT_EQ(bool(s), c.confirmed);
    EXPECT_TRUE(log.has("info", "配置 UDP 透传：CH2 波特率=115200 持续=200"));
    EXPECT_TRUE(log.has("info", "UDP 透传 RX：子命令=0x02 返回值=0x00"));
    std::lock_guard lock(mu);
    ASSERT_GE(requests.size(), 2u);
    // Sub-command 2 for channel 2 comes first, with 0xC8 being the duration of 200, and then
    // sub-command 1 asks about the same channel.
    EXPECT_EQ(hexBytes(requests[0]), "02 02 07 C8 02");
    EXPECT_EQ(hexBytes(requests[1]), "01 02");
    if (c.confirmed) {
      EXPECT_TRUE(log.has("info", "UDP 透传已确认：CH2 模式=2"));
      EXPECT_EQ(requests.size(), 2u);
    } else {
      EXPECT_EQ(s.error().message(), "主机进入 UDP 透传模式失败");
      EXPECT_TRUE(log.has("info", "UDP 透传配置重试 2/2"));
      // Two tries, as Repeat is 2, of two sub-commands each.
      EXPECT_EQ(requests.size(), 4u);
    }
    link->close();
  }
}

// A missing answer to sub-command 2 does not end the try: sub-command 1 is still sent and waits
// its own 50 ms before the switch fails.
TEST(PassThroughBaud, SilentHostTimesOut) {
  ScriptedHost host({Ipv4Address::loopback(), 0}, [](const RCUPacket&) { return std::vector<Bytes>{}; });
  RecordingLog log;
  RecordingReporter reporter;
  auto link = udpLink(log, host.port());
  ASSERT_TRUE(link);
  Task task = quickTask(kActionUpgrade);
  task.Repeat = 1;
  task.Timeout = 50;
  Job job(task, {}, link, log, reporter, 0);
  Status s = job.setBaudFor({}, 9600, 0);
  ASSERT_FALSE(s);
  EXPECT_TRUE(log.has("info", "UDP 透传子命令 0x02 超时（50ms 未收到匹配回复）"));
  EXPECT_TRUE(log.has("info", "UDP 透传子命令 0x01 超时（50ms 未收到匹配回复）"));
  link->close();
}

}  // namespace
