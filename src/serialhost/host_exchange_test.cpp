// The serial host exchange over a real pseudo-terminal: the test plays the host on the
// controlling side, chunk by chunk, while the exchange runs on a thread of its own.
#include "serialhost/host_exchange.h"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "base/cancel.h"
#include "base/recording_log_testing.h"
#include "link/pty_testing.h"
#include "link/rcu_commands.h"
#include "serialhost/host_frame.h"

namespace {

using namespace std::chrono_literals;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// `a` followed by `b`, built in place (g++ 12 at -O2 warns of an insert here).
Bytes joined(ByteView a, ByteView b) {
  Bytes out(a.size() + b.size());
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + std::ptrdiff_t(a.size()));
  return out;
}

// A reply frame as the host builds it.
Bytes hostReply(uint8_t sequence, uint8_t command, ByteView data) {
  // The reply reuses the request builder with the command raised by the offset, so command 0x06 is
  // answered as 0x16 with a matching check byte.
  return buildHostFrame(sequence, uint8_t(command + kHostReplyCommandOffset), data);
}

// One link on a fresh pseudo-terminal. Members are destroyed in reverse order, so this reference
// to the link goes before the log it was given and before the terminal.
struct HostLine {
  TestPty pty;
  RecordingLog log;
  std::shared_ptr<Link> link;

  HostLine() {
    auto port = openSerialPort(pty.path(), 115200);
    // Throws because a fatal gtest assertion cannot be used in a constructor.
    if (!port) throw std::runtime_error(port.error().message());
    link = Link::startSerial(log, nullptr, std::move(*port), 115200);
  }

  // Writes the host's chunks one by one, each after the link has shown the one before, so that
  // each arrives as a read of its own.
  void answer(const std::vector<Bytes>& chunks) {
    for (const Bytes& chunk : chunks) {
      // Counted before the write, so the wait below is for this chunk's own log entry; counting
      // afterwards could include it already and then wait for one that does not come.
      const size_t shown = log.texts("rx").size();
      pty.write(chunk);
      ASSERT_TRUE(log.waitFor("rx", shown + 1));
    }
  }
};

// Checks that the reply is found whatever surrounds it and however it is cut, and that the link is
// left without a waiter.
TEST(ExchangeSerialHost, FindsTheReplyBehindDebugTextAndAcrossChunks) {
  const Bytes models = [] {
    Bytes m(128, 0);
    m[0] = 'M';
    m[64] = 'B';
    return m;
  }();
  const Bytes reply = hostReply(16, rcucmd::kSerialReadModels, models);  // request 15, reply 16
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
  };
  // The reply is 136 bytes, 8 of header and 128 of data. The three-chunk case cuts it into 3, 67
  // and 66: the first piece is too short for a header check, the second completes the header but
  // not the frame. In the last case one frame fails on its sequence and the next only on its sum.
  const Case cases[] = {
      {"debug text in the same chunk", {joined(text("[SYS] tick 42\r\n"), reply)}},
      {"three chunks", {Bytes(reply.begin(), reply.begin() + 3), Bytes(reply.begin() + 3, reply.begin() + 70),
                        Bytes(reply.begin() + 70, reply.end())}},
      {"after the sequence as sent, and one with a wrong sum", {hostReply(15, rcucmd::kSerialReadModels, models),
                                                                [&] {
                                                                  Bytes bad = reply;
                                                                  // Byte 20 is data byte 12, which is zero, so the
                                                                  // flip adds one and the frame's sum goes from 0xFF
                                                                  // to 0x00 while the header still matches.
                                                                  bad[20] ^= 1;
                                                                  return bad;
                                                                }(),
                                                                reply}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostLine h;
    auto exchange = std::async(std::launch::async, [&] {
      return exchangeSerialHost({}, *h.link, 15, 16, rcucmd::kSerialReadModels, Bytes{0x00}, 128, 3s, false);
    });
    // Reading the request first proves that the link has already been drained and the frame sent,
    // so the answers written next cannot be thrown away. Its 9 bytes are the header and one data
    // byte.
    const Bytes request = h.pty.read(9);
    EXPECT_EQ(request, buildHostFrame(15, rcucmd::kSerialReadModels, Bytes{0x00}));
    h.answer(c.chunks);
    auto got = exchange.get();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, models);
    EXPECT_TRUE(h.log.has("tx", hexBytes(request)));
    EXPECT_EQ(h.link->waiting(), 0);
  }
}

// Near misses must not end the wait: it runs out its 300 ms and reports the request's command, not
// the reply's.
TEST(ExchangeSerialHost, NoValidReplyTimesOutWithTheCommand) {
  HostLine h;
  auto exchange = std::async(std::launch::async, [&] {
    return exchangeSerialHost({}, *h.link, 3, 3, rcucmd::kSerialWriteRegisters, Bytes{1, 0, 0, 0, 0, 1, 0, 0, 0}, 1,
                              300ms, false);
  });
  // 8 header bytes and 9 data bytes.
  h.pty.read(17);
  Bytes wrongSum = hostReply(3, rcucmd::kSerialWriteRegisters, Bytes{0x01});
  // Byte 8 is the only data byte. Raising it from 1 to 2 without a new check byte spoils the sum
  // but leaves the header valid.
  wrongSum[8] = 0x02;
  // Two data bytes make the length field 10 where 9 is awaited, so this frame already fails the
  // header check.
  Bytes wrongLength = hostReply(3, rcucmd::kSerialWriteRegisters, Bytes{0x01, 0x00});
  h.answer({wrongSum, wrongLength, text("garbage 00 F2 00\r\n")});
  auto got = exchange.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "未收到 RCU 命令 0x06 的有效回复");
  EXPECT_TRUE(got.error().is(ErrorCode::NoReply));
  // The line stays usable: the next exchange gets its reply.
  auto next = std::async(std::launch::async, [&] {
    return exchangeSerialHost({}, *h.link, 4, 4, rcucmd::kSerialWriteRegisters, Bytes{1, 0, 0, 0, 0, 1, 0, 0, 0}, 1,
                              3s, true);
  });
  h.pty.read(17);
  h.answer({hostReply(4, rcucmd::kSerialWriteRegisters, Bytes{0x01})});
  ASSERT_TRUE(next.get().has_value());
  // A protected write shows only that it went out.
  EXPECT_TRUE(h.log.has("info", "TX 已发送 RCU 受保护寄存器写入命令"));
  // The single entry is the first exchange's request; the protected one added none.
  EXPECT_EQ(h.log.texts("tx").size(), 1u);
}

// Ends an exchange in three ways: a stop before it starts, a stop during the wait, and a line that
// hangs up during the wait.
TEST(ExchangeSerialHost, CancelAndClosedLinkEndTheWait) {
  {
    HostLine h;
    std::stop_source stop;
    stop.request_stop();
    auto got = exchangeSerialHost(stop.get_token(), *h.link, 1, 1, rcucmd::kSerialReadRegisters, Bytes{0}, 1, 3s, false);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(isCancelled(got.error()));
    EXPECT_TRUE(h.log.texts("tx").empty()) << "nothing is sent once cancelled";
  }
  {
    HostLine h;
    std::stop_source stop;
    auto exchange = std::async(std::launch::async, [&] {
      return exchangeSerialHost(stop.get_token(), *h.link, 1, 1, rcucmd::kSerialReadRegisters, Bytes{0}, 1, 30s, false);
    });
    // Once the request has been read, the exchange is past its initial stop check, so the stop has
    // to be noticed by the wait itself.
    h.pty.read(9);
    stop.request_stop();
    auto got = exchange.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(isCancelled(got.error()));
  }
  {
    HostLine h;
    auto exchange = std::async(std::launch::async, [&] {
      return exchangeSerialHost({}, *h.link, 1, 1, rcucmd::kSerialReadRegisters, Bytes{0}, 1, 30s, false);
    });
    h.pty.read(9);
    h.pty.hangUp();
    // The link's error arrives unwrapped, since exchangeSerialHost passes request errors on as
    // they are.
    auto got = exchange.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "通信连接已中断");
  }
}

TEST(SetSerialHostDebug, EchoConfirmsTheMask) {
  struct Case {
    const char* name;
    uint8_t mask;
    std::vector<Bytes> chunks;
    std::string error;  // empty: confirmed
  };
  // The first case breaks the echo inside its name, so it matches only if the matcher joins the
  // chunks. The third awaits 00000005 and is shown 00000004, which must count as no confirmation.
  const Case cases[] = {
      {"echo split over reads", 0x7F, {text("log...Dbg_Swi"), text("tch:0000007F\r\n")}, ""},
      {"mask 0", 0x00, {text("Dbg_Switch:00000000\r\n")}, ""},
      {"echo of another mask", 0x05, {text("Dbg_Switch:00000004\r\n")},
       "已发送 0x05，未收到匹配的调试串口回显，设置结果未确认"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostLine h;
    // A confirmed echo ends the wait, which then only bounds a failure (a busy machine may take
    // long to pass the chunks along); an unconfirmed one waits it out.
    const auto timeout = c.error.empty() ? 10s : 400ms;
    auto set = std::async(std::launch::async, [&] { return setSerialHostDebug({}, *h.link, 9, c.mask, timeout); });
    EXPECT_EQ(h.pty.read(9), buildHostFrame(9, rcucmd::kSerialDebugSwitch, Bytes{c.mask}));
    h.answer(c.chunks);
    const Status got = set.get();
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  HostLine h;
  h.pty.hangUp();
  // Waits until the link has logged the hang-up, so the request below meets a closed link. Its
  // failure then carries the request error's prefix instead of the missing-echo message.
  ASSERT_TRUE(h.log.waitFor("error", 1));
  const Status closed = setSerialHostDebug({}, *h.link, 9, 1, 400ms);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().message().starts_with("调试输出设置结果未确认：")) << closed.error().message();
}

}  // namespace
