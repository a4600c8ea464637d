/*
 * Checks the reply parser, then whole transfers against a host scripted with loopback sockets and
 * against a real tftpd-hpa process. In the scripted tests sendRCUTFTP runs on a second thread
 * while the test thread reads each packet and answers it, so the steps must follow the sender's
 * order: data-port byte, write request, blocks. The sending thread fills the log and the progress
 * list, and the tests read them only after its future has finished. Attempt time-outs are short
 * where a resend is wanted and long where one would disturb the script.
 */
#include "rcuupgrade/tftp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <random>

#include "base/cancel.h"
#include "base/recording_log_testing.h"
#include "rcuupgrade/tftpd_testing.h"

using namespace std::chrono_literals;

namespace {


// Port 0 lets the system pick a free port. A failure throws because gtest's ASSERT macros work
// only in functions returning void, and the fixture's members are initialised from here.
std::unique_ptr<UdpSocket> loopbackSocket(Ipv4Address ip = Ipv4Address::loopback()) {
  auto s = UdpSocket::bind({ip, 0});
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

// The same seed gives the same bytes on each run, so a failure can be repeated.
Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

Bytes packet(std::initializer_list<uint8_t> head, ByteView tail = {}) {
  Bytes b(head);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

struct Datagram {
  Bytes data;
  UdpAddress sender;
};

// The next datagram at `socket`, waiting at most `wait`; nullopt on time-out.
std::optional<Datagram> next(UdpSocket& socket, std::chrono::milliseconds wait = 3s) {
  std::array<uint8_t, 2048> buffer;
  UdpReceived got = socket.receive(buffer, std::chrono::steady_clock::now() + wait);
  if (got.status != UdpReceiveStatus::Ok) return std::nullopt;
  return Datagram{Bytes(buffer.begin(), buffer.begin() + got.size), got.sender};
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void reply(UdpSocket& from, UdpAddress to, const Bytes& data) { ASSERT_TRUE(from.sendTo(to, data).has_value()); }

// Builds the expected packet independently of the sender's code. Block 258 would start 00 03 01
// 02.
Bytes dataBlock(uint16_t block, ByteView data) { return packet({0, 3, uint8_t(block >> 8), uint8_t(block)}, data); }

// The length is given because the text holds zero bytes, and a view made from the bare literal
// would stop at the first one: 11 + 1 + 5 + 1 = 18.
const Bytes kDefaultRequest = packet({0, 2}, asBytes(std::string_view("rcu-app.bin\0octet\0", 18)));

// A host played by the test: `command` stands for its TFTP port 69, `data` for its data port
// 65500. The tool sends from `client`, on a thread of its own.
class ScriptedHost : public ::testing::Test {
 protected:
  // The sending thread owns its copy of `file`.
  std::future<Status> send(Bytes file, std::chrono::milliseconds timeout, int retries, std::stop_token stop = {}) {
    // The lambda uses the fixture through `this`, so the thread must end before the fixture does.
    // The future from std::async sees to that: its destructor waits for the thread, even when a
    // failed ASSERT leaves the test early.
    return std::async(std::launch::async, [=, this, file = std::move(file)] {
      TFTPOptions options{.dataPort = data_->localAddress().port, .log = &log_};
      return sendRCUTFTP(
          stop, *client_, command_->localAddress(), file, timeout, retries,
          [this](int64_t n) { progress_.push_back(n); }, options);
    });
  }

  UdpAddress clientAddress() const { return client_->localAddress(); }

  // System-chosen ports stand in for the fixed ones, so these tests need no right to bind port 69.
  std::unique_ptr<UdpSocket> client_ = loopbackSocket();
  std::unique_ptr<UdpSocket> command_ = loopbackSocket();
  std::unique_ptr<UdpSocket> data_ = loopbackSocket();
  RecordingLog log_;
  std::vector<int64_t> progress_;
};

}  // namespace

TEST(ParseTFTPReply, Kinds) {
  struct Case {
    Bytes datagram;
    TFTPReply::Kind kind;
    uint16_t number;
  };
  // Rows of kind Other expect number 0, since the parser then returns a default reply and drops
  // whatever number the datagram held.
  const Case cases[] = {
      {{0, 4, 0x01, 0x02}, TFTPReply::Kind::Ack, 0x0102},
      {{0, 4, 0, 1, 0}, TFTPReply::Kind::Other, 0},  // an ACK is exactly 4 bytes
      {{0, 4, 0}, TFTPReply::Kind::Other, 0},
      {{0, 5, 0, 2}, TFTPReply::Kind::Error, 2},
      {{0, 5, 0, 1, 'n', 'o', 0}, TFTPReply::Kind::Error, 1},
      {{0, 3, 0, 1, 9}, TFTPReply::Kind::Other, 0},
      {{}, TFTPReply::Kind::Other, 0},
  };
  for (const Case& c : cases) {
    TFTPReply r = parseTFTPReply(c.datagram);
    EXPECT_EQ(r.kind, c.kind) << hexBytes(c.datagram);
    EXPECT_EQ(r.number, c.number) << hexBytes(c.datagram);
  }
}

// The data port answers the write request; strays from elsewhere are ignored, which the
// resends prove; a file of two full blocks ends without an empty third.
TEST_F(ScriptedHost, DataGoesToTheAck0SenderOnly) {
  const Bytes file = randomBytes(1024, 7);
  // Differs from the host in its IP, which must be refused even while the write request accepts
  // any port.
  auto other = loopbackSocket(*Ipv4Address::parse("127.0.0.2"));
  // Three retries make four attempts, hence the "/4" in the log lines below. Each packet starts
  // its own count at 1.
  auto result = send(file, 300ms, 3);
  const UdpAddress client = clientAddress();

  auto opener = next(*data_);
  ASSERT_TRUE(opener);
  EXPECT_EQ(opener->data, Bytes{0});
  EXPECT_EQ(opener->sender, client);
  auto request = next(*command_);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->data, kDefaultRequest);

  reply(*other, client, {0, 4, 0, 0});                // another IP
  ASSERT_EQ(next(*command_)->data, kDefaultRequest);  // attempt 2: the stray was not taken
  // Answering from the data socket makes it the peer, so the blocks must arrive there and not at
  // the command socket.
  reply(*data_, client, {0, 4, 0, 0});

  auto block1 = next(*data_);
  ASSERT_TRUE(block1);
  EXPECT_EQ(block1->data, dataBlock(1, ByteView(file).first(512)));
  // Each of these three replies breaks exactly one condition: port, length or block number. Had
  // one been accepted as the ACK, the next packet would be block 2 and not block 1 again.
  reply(*command_, client, {0, 4, 0, 1});       // right block, wrong port
  reply(*data_, client, {0, 4, 0, 1, 0});       // five bytes
  reply(*data_, client, {0, 4, 0, 0});          // wrong block
  ASSERT_EQ(next(*data_)->data, block1->data);  // resent after the time-out
  reply(*data_, client, {0, 4, 0, 1});

  auto block2 = next(*data_);
  ASSERT_TRUE(block2);
  EXPECT_EQ(block2->data, dataBlock(2, ByteView(file).subspan(512)));
  reply(*data_, client, {0, 4, 0, 2});

  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  Status s = result.get();
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // The values are running totals, one per acknowledged block; the resent block 1 is counted once.
  EXPECT_EQ(progress_, (std::vector<int64_t>{512, 1024}));
  // Everything the tool sent is already queued here: nothing more came.
  EXPECT_FALSE(next(*data_, 50ms));
  EXPECT_FALSE(next(*command_, 50ms));

  const std::string c = client.text();
  const std::string d = data_->localAddress().text();
  EXPECT_TRUE(log_.has("tx", "TFTP 数据端口短包 " + c + " -> " + d + "：00"));
  EXPECT_TRUE(log_.has("tx", "TFTP " + c + " -> " + command_->localAddress().text() + " block=0 attempt=2/4 " +
                                 hexBytes(kDefaultRequest)));
  // Datagrams are logged before they are filtered, so ignored ones still leave an "rx" line.
  EXPECT_TRUE(log_.has("rx", "TFTP " + other->localAddress().text() + " -> " + c + " 00 04 00 00"));
  EXPECT_TRUE(log_.has("info", "TFTP 等待 ACK0 超时，尝试 1/4"));
  EXPECT_TRUE(log_.has("info", "TFTP ACK0 已确认，后续数据发送到 " + d));
  EXPECT_TRUE(log_.has("rx", "TFTP " + command_->localAddress().text() + " -> " + c + " 00 04 00 01"));
  EXPECT_TRUE(log_.has("info", "TFTP 等待 ACK1 超时，尝试 1/4"));
  EXPECT_TRUE(log_.has("tx", "TFTP " + c + " -> " + d + " block=2 attempt=1/4 " + hexBytes(block2->data)));
}

TEST_F(ScriptedHost, ErrorPacketFromTheHostEndsTheTransfer) {
  // 700 bytes make blocks of 512 and 188. The 2 s attempts leave time for the replies below before
  // a resend could get in between.
  auto result = send(randomBytes(700, 3), 2s, 3);
  const UdpAddress client = clientAddress();
  ASSERT_TRUE(next(*data_));
  ASSERT_TRUE(next(*command_));
  reply(*command_, client, {0, 4, 0, 0});  // the request acknowledged from the same port
  auto block1 = next(*command_);
  ASSERT_TRUE(block1);
  // Four bytes of header and a full block of 512.
  EXPECT_EQ(block1->data.size(), 516u);
  // The two errors carry different codes, so the message checked below shows which one ended the
  // transfer: 2 from the peer, not 3 from here.
  reply(*data_, client, packet({0, 5, 0, 3}, asBytes("other port")));  // not the data destination
  reply(*command_, client, packet({0, 5, 0, 2}, asBytes(std::string_view("Disk full\0", 10))));
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  Status s = result.get();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "TFTP 第 1 块失败：主机 TFTP 错误码 2");
  // Block 1 was sent but never acknowledged, so no progress was reported.
  EXPECT_TRUE(progress_.empty());
}

TEST_F(ScriptedHost, UnansweredRequestIsSentRetriesPlusOneTimes) {
  auto result = send(randomBytes(10, 1), 100ms, 3);
  ASSERT_TRUE(next(*data_));
  // The first send and three resends, about 100 ms apart, with nothing answered.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(next(*command_)->data, kDefaultRequest) << "attempt " << i + 1;
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  Status s = result.get();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "TFTP 写请求失败（本地 " + clientAddress().text() + "，主机 " +
                                     command_->localAddress().text() + "，ACK0 数据端口 " +
                                     std::to_string(data_->localAddress().port) + "）：等待块 0 应答超时");
  // No fifth attempt follows.
  EXPECT_FALSE(next(*command_, 50ms));
  std::vector<std::string> attempts;
  for (const auto& line : log_.lines()) {
    // The data-port byte is logged as "tx" too, but its line has no block number.
    if (line.kind == "tx" && line.text.find("block=0") != std::string::npos) {
      // Keeps the 11 characters of "attempt=1/4" and drops the packet bytes that follow them.
      attempts.push_back(line.text.substr(line.text.find("attempt=")).substr(0, 11));
    }
  }
  EXPECT_EQ(attempts, (std::vector<std::string>{"attempt=1/4", "attempt=2/4", "attempt=3/4", "attempt=4/4"}));
  for (int a = 1; a <= 4; ++a) EXPECT_TRUE(log_.has("info", "TFTP 等待 ACK0 超时，尝试 " + std::to_string(a) + "/4"));
}

TEST_F(ScriptedHost, StopEndsAWaitWithinASlice) {
  std::stop_source stop;
  // With 10 s per attempt, a finish within 3 s can only come from the stop request, not from a
  // time-out.
  auto result = send(randomBytes(2000, 5), 10s, 3, stop.get_token());
  const UdpAddress client = clientAddress();
  ASSERT_TRUE(next(*data_));
  ASSERT_TRUE(next(*command_));
  reply(*data_, client, {0, 4, 0, 0});
  // Reading block 1 first ensures that the stop falls into that block's exchange, which the
  // message checked below depends on.
  ASSERT_TRUE(next(*data_));  // block 1, left unanswered
  const auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  // Far less than the 10 s attempt: the wait is cut into 100 ms slices.
  ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
  Status s = result.get();
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(isCancelled(s.error()));
  EXPECT_EQ(s.error().message(), "TFTP 第 1 块失败：操作已取消");

  // Stopped before it begins: nothing is sent.
  std::stop_source early;
  early.request_stop();
  // The stop is seen before the data-port byte goes out, so the error comes back without the text
  // of a later step. get() waits for the thread to end.
  Status none = send(randomBytes(10, 5), 1s, 0, early.get_token()).get();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(isCancelled(none.error()));
  // Both sockets were emptied by the reads above, so any datagram found now would come from the
  // second call.
  EXPECT_FALSE(next(*data_, 50ms));
  EXPECT_FALSE(next(*command_, 50ms));
}

TEST(SendRCUTFTP, DataPortSendFailure) {
  // The loopback-only rule refuses the send before anything leaves the machine.
  setUdpLoopbackOnly(true);
  auto client = loopbackSocket();
  Status s = sendRCUTFTP({}, *client, {*Ipv4Address::parse("192.0.2.1"), 69}, asBytes("x"), 100ms, 0, {},
                         TFTPOptions{.dataPort = kRCUTFTPDataPort});
  // Reset before the assertions, because a failed ASSERT returns at once and would leave the rule
  // on for later tests.
  setUdpLoopbackOnly(false);
  ASSERT_FALSE(s.has_value());
  // The message names port 65500 and not 69, which shows that the data-port byte is tried before
  // the write request.
  EXPECT_TRUE(s.error().message().starts_with("建立 TFTP 数据端口通信失败：send to 192.0.2.1:65500"))
      << s.error().message();
}

// Files sent to tftpd-hpa arrive whole. Sizes that are not a multiple of 512: the server waits
// for a short last block, which this sender leaves out after a full one.
TEST(SendRCUTFTP, RealServerStoresTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "in.tftpd needs root: it drops its privileges for every transfer";
  auto server = TestTftpd::start();
  ASSERT_TRUE(server.has_value()) << server.error().message();
  auto client = loopbackSocket();
  auto dataPort = loopbackSocket();  // plays the host's data port
  // The sizes are a single byte, one less and one more than a block, two blocks and a byte, and
  // 800 blocks and a byte. The last needs 801 block numbers, so it also uses the high byte of the
  // number, which stays 0 up to block 255.
  for (size_t size : {size_t(1), size_t(511), size_t(513), size_t(1025), size_t(400 * 1024 + 1)}) {
    const Bytes file = randomBytes(size, uint32_t(size));
    const std::string name = "rcu-app-" + std::to_string(size) + ".bin";
    RecordingLog log;
    std::vector<int64_t> progress;
    TFTPOptions options{.dataPort = dataPort->localAddress().port, .log = &log, .fileName = name};
    Status s = sendRCUTFTP(
        {}, *client, (*server)->address(), file, 1s, 3, [&](int64_t n) { progress.push_back(n); }, options);
    ASSERT_TRUE(s.has_value()) << size << ": " << s.error().message();

    std::ifstream in((*server)->root() / name, std::ios::binary);
    const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == file) << size << ": server has " << stored.size() << " bytes";
    // Division rounded up: 513 bytes give (513 + 511) / 512 = 2 blocks, and 511 bytes give 1.
    ASSERT_EQ(progress.size(), (size + 511) / 512) << size;
    EXPECT_EQ(progress.back(), int64_t(size));
    if (size == 1025) {
      EXPECT_EQ(progress, (std::vector<int64_t>{512, 1024, 1025}));
    }

    // The byte has been queued here since the transfer began. Taking it in each round leaves the
    // queue empty for the next size.
    auto opener = next(*dataPort, 1s);
    ASSERT_TRUE(opener) << size;
    EXPECT_EQ(opener->data, Bytes{0});

    // tftpd answers from a port of the transfer's own; the blocks went there.
    const std::string ackPrefix = "TFTP ACK0 已确认，后续数据发送到 ";
    // sendRCUTFTP does not return the address it sent the blocks to, so the test takes it from the
    // log line.
    std::string transfer;
    for (const auto& line : log.lines()) {
      if (line.kind == "info" && line.text.starts_with(ackPrefix)) transfer = line.text.substr(ackPrefix.size());
    }
    ASSERT_FALSE(transfer.empty()) << size;
    EXPECT_NE(transfer, (*server)->address().text());
    EXPECT_TRUE(
        log.has("tx", formatMessage("TFTP %s -> %s block=1 attempt=1/4 %s", client->localAddress().text(), transfer,
                                    hexBytes(dataBlock(1, ByteView(file).first(std::min<size_t>(size, 512)))))));
  }
}
