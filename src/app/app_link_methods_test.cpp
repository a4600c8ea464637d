/*
 * Runs the link methods through the App's method table, with a pseudo-terminal as the serial
 * device and loopback addresses for UDP. Requests go in as the page's JSON, and results are read
 * back from the returned error, the bytes at the far end of the terminal, and the log lines and
 * "connection" events collected by the shell. Receiving and watching happen on other threads, so a
 * test waits for an event before it checks what arrived. A running task is imitated by occupying
 * the App's task slot, which has to be released before a new link can be opened.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_testing.h"
#include "link/link.h"
#include "link/pty_testing.h"
#include "platform/udp_socket.h"

using namespace std::chrono_literals;

namespace {

// A serial request still carries the UDP fields, empty or 0, as the UDP request carries an empty
// port name and rate 0. A rate of 0 here is how a test asks for a serial link without one.
Json serialRequest(const std::string& port, int baud = 115200) {
  return {{"Mode", "serial"}, {"Port", port}, {"AppBaud", baud}, {"LocalIP", ""}, {"RemoteIP", ""}, {"LocalPort", 0},
          {"RemotePort", 0}};
}

Json udpRequest(const std::string& local, int localPort, const std::string& remote, int remotePort) {
  return {{"Mode", "udp"},     {"Port", ""},           {"AppBaud", 0},           {"LocalIP", local},
          {"LocalPort", localPort}, {"RemoteIP", remote}, {"RemotePort", remotePort}};
}

// Success becomes a fixed text instead of an empty one, so a call that should have failed shows up
// clearly in the comparison.
std::string errorOf(const Result<Json>& r) { return r ? std::string("(no error)") : r.error().message(); }

// The open and closed states in the order they were sent; {true, false} is one link opened and
// ended.
std::vector<bool> connectionEvents(const TestShell& shell) {
  std::vector<bool> out;
  for (const Json& args : shell.args("connection")) out.push_back(args.at(0).get<bool>());
  return out;
}

// Waits (bounded) for the first event `name` whose first argument is `first`.
bool waitForEvent(const TestShell& shell, std::string_view name, const std::function<bool(const Json&)>& first) {
  // A null result from waitFor means that no matching event came within 3 seconds.
  return !shell.waitFor(name, [&](const Json& args) { return first(args.at(0)); }, 3000ms).is_null();
}

}  // namespace

// Each request could also fail a later check, or would succeed without the prepared state, so the
// message tells which check spoke first. With a task registered, for example, the empty mode must
// not be the reason given.
TEST(LinkMethods, ConnectRefusesInTheOrderOfItsChecks) {
  TestPty pty;
  // prepare brings the App into the state that causes the refusal and is null where the request
  // alone does.
  struct Case {
    const char* name;
    std::function<void(TestApp&)> prepare;
    Json request;
    std::string message;
  };
  const Case cases[] = {
      {"shutting down", [](TestApp& t) { t.app.shutdown(); }, serialRequest(pty.path()), "程序正在退出"},
      {"task registered",
       [](TestApp& t) { AppTestPeer::occupyTaskSlot(t.app, [] {}, std::make_shared<Signal>()); },
       Json{{"Mode", ""}}, "请等待上一个任务完全结束后重连"},
      {"link open", [&](TestApp& t) { ASSERT_TRUE(t.call("Connect", Json::array({serialRequest(pty.path())}))); },
       Json{{"Mode", ""}}, "请先关闭当前连接"},
      {"empty mode", nullptr, Json{{"Mode", ""}}, "请选择串口或 UDP"},
      {"unknown mode", nullptr, Json{{"Mode", "tcp"}}, "请选择串口或 UDP"},
      {"serial without a rate", nullptr, serialRequest(pty.path(), 0), "请选择串口和波特率"},
      {"remote port 0", nullptr, udpRequest("0.0.0.0", 0, "127.0.0.1", 0), "请输入有效的 IPv4 地址和端口"},
      {"IPv6 remote", nullptr, udpRequest("0.0.0.0", 0, "::1", 3341), "请输入有效的 IPv4 地址和端口"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    t.start();
    if (c.prepare) c.prepare(t);
    // Counted after prepare, because the "link open" case has already sent one event; a refused
    // Connect must add none.
    const size_t connections = connectionEvents(t.shell).size();
    EXPECT_EQ(errorOf(t.call("Connect", Json::array({c.request}))), c.message);
    EXPECT_EQ(connectionEvents(t.shell).size(), connections);
    // Runs after every case, whether or not the slot was taken.
    AppTestPeer::releaseTaskSlot(t.app);
  }
}

TEST(LinkMethods, SerialSessionConnectsSendsRecordsAndDisconnects) {
  TestPty pty;
  TestApp t;
  t.start();
  const auto recording = t.dir.path() / "receive.bin";
  ASSERT_TRUE(ReceiveFile::prepare(recording));
  {
    // The recorder is started before the link is opened, so the first received byte is already
    // recorded. startLocked needs the control lock, hence the inner block that holds it just for
    // this call.
    ReceiveFile& recorder = AppTestPeer::receiveFile(t.app);
    auto control = recorder.lockControl();
    recorder.startLocked(ReceiveFile::appendTo(recording), [](const Error&) {});
  }

  ASSERT_TRUE(t.call("Connect", Json::array({serialRequest(pty.path(), 9600)})));
  // The line has one form for both modes, so a serial link shows its unused UDP fields as an empty
  // address and port 0.
  EXPECT_EQ(t.shell.logTexts("info"),
            std::vector<std::string>{"通信已连接：模式=serial 串口=" + pty.path() + " 波特率=9600 本地=:0 目标=:0"});
  EXPECT_EQ(connectionEvents(t.shell), std::vector<bool>{true});

  // Both "0x" prefixes and the separators are dropped, which leaves 010Aff: three pairs, so three
  // bytes.
  ASSERT_TRUE(t.call("Raw", Json::array({"0x01,0x0A;ff"})));
  EXPECT_EQ(pty.read(3), (Bytes{0x01, 0x0A, 0xFF}));
  EXPECT_EQ(t.shell.logTexts("tx"), std::vector<std::string>{"01 0A FF"});
  EXPECT_EQ(t.shell.logTexts("info").back(), "自定义 TX：3 字节，串口写入完成，设备是否执行需看回复");

  const Bytes reply = {0x4F, 0x4B, 0x0D, 0x0A};
  pty.write(reply);
  // The reply is read on the link's own receive task, so the log has to be awaited before its text
  // can be compared.
  ASSERT_TRUE(waitForEvent(t.shell, "log", [](const Json& line) { return line.at("Kind") == "rx"; }));
  EXPECT_EQ(t.shell.logTexts("rx"), std::vector<std::string>{"4F 4B 0D 0A"});

  ASSERT_TRUE(t.call("Disconnect"));
  EXPECT_EQ(t.shell.logTexts("info").back(), "通信已关闭");
  EXPECT_EQ(connectionEvents(t.shell), (std::vector<bool>{true, false}));
  // With nothing open, Disconnect does nothing.
  ASSERT_TRUE(t.call("Disconnect"));
  // Still the two events from before: a Disconnect without a link succeeds but reports no change.
  EXPECT_EQ(connectionEvents(t.shell).size(), 2u);

  // The recorder is stopped before the file is read. The file must hold the received bytes alone,
  // neither the sent command nor a log format.
  ASSERT_TRUE(AppTestPeer::receiveFile(t.app).stop());
  std::ifstream in(recording, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), reply);
}

TEST(LinkMethods, RawRefusals) {
  TestApp t;
  t.start();
  const std::pair<std::string, std::string> malformed[] = {
      {"1 2 3", "请输入完整的十六进制字节，例如 01 0A FF"},
      {"", "请输入完整的十六进制字节，例如 01 0A FF"},
      {" ,; 0x", "请输入完整的十六进制字节，例如 01 0A FF"},
      {"0g", "请输入完整的十六进制字节，例如 01 0A FF"},
      {"0 x01", "请输入完整的十六进制字节，例如 01 0A FF"},
      {std::string(65537, ' '), "自定义命令过长（超过 65536 字节），请分段发送"},
      // Parsing passes: the link is what is missing.
      {"01\u30000a\t0XFF", "自定义命令需要已打开的串口"},
      // The longest text taken: many digits, then many blanks.
      {std::string(32768, 'a') + std::string(32768, ' '), "自定义命令需要已打开的串口"},
  };
  for (const auto& [text, message] : malformed) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(errorOf(t.call("Raw", Json::array({text}))), message);
  }

  // A UDP link takes no custom commands (the link only binds and connects: nothing is sent). A
  // loopback peer: connecting needs a route to it, and a test machine may have none off itself.
  ASSERT_TRUE(t.call("Connect", Json::array({udpRequest("0.0.0.0", 0, "127.83.16.50", 3341)})));
  EXPECT_EQ(errorOf(t.call("Raw", Json::array({"01"}))), "自定义命令需要已打开的串口");
  ASSERT_TRUE(t.call("Disconnect"));

  TestPty pty;
  ASSERT_TRUE(t.call("Connect", Json::array({serialRequest(pty.path())})));
  // Now the serial link is there and the text is valid, so the occupied slot is the one reason
  // left for Raw to refuse.
  AppTestPeer::occupyTaskSlot(t.app, [] {}, std::make_shared<Signal>());
  EXPECT_EQ(errorOf(t.call("Raw", Json::array({"01"}))), "请先停止当前任务");
  EXPECT_EQ(errorOf(t.call("Disconnect")), "请先停止当前任务");
  AppTestPeer::releaseTaskSlot(t.app);
  // No refused command reached the device: a sent one would have left a "tx" line.
  EXPECT_TRUE(t.shell.logTexts("tx").empty());
}

TEST(LinkMethods, FarEndClosingEndsTheLinkAndItsTask) {
  TestPty pty;
  TestApp t;
  t.start();
  ASSERT_TRUE(t.call("Connect", Json::array({serialRequest(pty.path())})));
  // Atomic because the cancel function is called from the link's watcher and not from the test's
  // thread.
  std::atomic<int> cancels = 0;
  AppTestPeer::occupyTaskSlot(t.app, [&] { ++cancels; }, std::make_shared<Signal>());

  pty.hangUp();
  // The watcher cancels the task before it sends this event, so once the event is seen the count
  // below is final.
  ASSERT_TRUE(waitForEvent(t.shell, "connection", [](const Json& open) { return open == false; }));
  EXPECT_EQ(connectionEvents(t.shell), (std::vector<bool>{true, false}));
  EXPECT_EQ(cancels.load(), 1);
  const auto errors = t.shell.logTexts("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("接收中断：")) << errors[0];
  // The watcher writes no line of its own.
  EXPECT_EQ(t.shell.logTexts("info").size(), 1u);

  // The link is gone: once the task has ended a new one can be opened.
  EXPECT_EQ(errorOf(t.call("Connect", Json::array({serialRequest(pty.path())}))), "请等待上一个任务完全结束后重连");
  AppTestPeer::releaseTaskSlot(t.app);
  // The first terminal has been hung up, so the new link needs another one.
  TestPty next;
  EXPECT_TRUE(t.call("Connect", Json::array({serialRequest(next.path())})));
}

TEST(LinkMethods, ShutDownClosesTheLinkWithoutAnEvent) {
  TestPty pty;
  TestApp t;
  t.start();
  ASSERT_TRUE(t.call("Connect", Json::array({serialRequest(pty.path())})));
  t.app.shutdown();
  // A watcher that wrongly reported this close would have done so by now.
  std::this_thread::sleep_for(50ms);
  // Just the event from Connect: when shutdown closes the link, the watcher finds that it is no
  // longer the App's and returns without reporting.
  EXPECT_EQ(connectionEvents(t.shell), std::vector<bool>{true});
  EXPECT_TRUE(t.shell.logTexts("error").empty());
  EXPECT_EQ(errorOf(t.call("Connect", Json::array({serialRequest(pty.path())}))), "程序正在退出");
}
