// SerialHostOperation through the App's method table, against the simulator's RCU host on a
// bus behind a pseudo-terminal: the task slot it shares with burning, Stop, the sequence
// numbers it continues, and its progress event.
#include <gtest/gtest.h>

#include <future>

#include "app/app_testing.h"
#include "sim/bus_pty.h"
#include "sim/rcu_host.h"
#include "sim/serial_host.h"

namespace {

using namespace std::chrono_literals;

// Runs serial host operations from the method table down to a simulated RCU host and back. A
// request goes through the App's link into a pseudo-terminal, over the simulated bus to the host,
// and the reply returns as the call's result. The recorded "tx" log lines show which frames really
// went out. Tests call connect() first unless they check the refusal without a link.
constexpr int kAppBaud = 9600;

class AppSerialHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The MAC and model texts that the tests expect come from this default spec.
    loadHostRegisters(registers, SimHostSpec{});
    bus.attachSerialHost(&host);
    auto opened = BusPty::open(bus);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    pty = std::move(*opened);
    t.start();
  }

  // Kept out of SetUp() because one test needs the App without a link.
  void connect() {
    auto connected = t.call("Connect", Json::array({{{"Mode", "serial"}, {"Port", pty->path()}, {"AppBaud", kAppBaud}}}));
    ASSERT_TRUE(connected.has_value()) << connected.error().message();
  }

  static Json request(std::string action, Json extra = Json::object()) {
    Json r{{"Device", {{"Address", 1}, {"Kind", 26}, {"Area", "APP"}, {"Name", "RCU"}}},
           {"Action", std::move(action)},
           {"TimeoutMS", 1000}};
    // Keys in extra replace whole top-level values: a "Device" given there drops the default
    // address and name too.
    r.update(extra);
    return r;
  }

  // Returns only when the operation is over, so a test that acts during one has to call it from
  // another thread.
  Result<Json> operate(const Json& r) { return t.call("SerialHostOperation", Json::array({r})); }

  // The sequence numbers of the frames sent so far (byte 1 of each "tx" line).
  std::vector<int> sentSequences() const {
    std::vector<int> out;
    // Each line starts with two hex digits and a blank per byte, so characters 3 and 4 are the
    // second byte: "02" there gives 2.
    for (const std::string& line : t.shell.logTexts("tx")) out.push_back(std::stoi(line.substr(3, 2), nullptr, 16));
    return out;
  }

  // Each member is built on those above it. Destruction runs backwards, so none outlives what it
  // refers to.
  SimRegisterMap registers;
  SimOutputs outputs;
  SimSerialHost host{registers, outputs, kAppBaud};
  SimBus bus;
  std::unique_ptr<BusPty> pty;
  TestApp t;  // closes its link before the line goes
};

TEST_F(AppSerialHostTest, ActionsContinueTheSequenceNumbersAndReportControlProgress) {
  connect();
  auto mac = operate(request("read-mac"));
  ASSERT_TRUE(mac.has_value()) << mac.error().message();
  EXPECT_EQ(mac->at("MAC"), "34:D0:2B:3C:4D:5E");
  // An action that reads no registers still gives an empty array, not null.
  EXPECT_EQ(mac->at("Registers"), Json::array());

  auto models = operate(request("read-models"));
  ASSERT_TRUE(models.has_value()) << models.error().message();
  EXPECT_EQ(models->at("Models"), (Json{{"Module", "RCU-T3"}, {"Board", "VXA-MB-V2"}}));

  auto control = operate(request("device-control", {{"Control", {{"Kind", "do"}, {"Action", "on"}, {"Loops", {2, 5}}}}}));
  ASSERT_TRUE(control.has_value()) << control.error().message();
  const std::vector<Json> progress = t.shell.args("serial-control-progress");
  ASSERT_EQ(progress.size(), 1u);
  // Both loops travel in one frame, hence one of one sent and a single progress event.
  EXPECT_EQ(progress[0].at(0).at("Sent"), 1);
  EXPECT_EQ(progress[0].at(0).at("Total"), 1);
  EXPECT_EQ(control->at("Message"), progress[0].at(0).at("Message"));

  // Three calls with one frame each. A call writes its last number back to the App when it
  // releases the slot, and the next call starts from there.
  EXPECT_EQ(sentSequences(), (std::vector<int>{1, 2, 3})) << "one number per frame, carried from call to call";
}

TEST_F(AppSerialHostTest, RefusesWithoutAFreeSerialLinkAndSendsNothing) {
  auto refused = operate(request("read-mac"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "RCU 主机操作需要空闲的串口直连");

  connect();
  // The request's own checks come first.
  refused = operate(request("read-mac", {{"Device", {{"Kind", 26}, {"Area", "Boot"}}}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "请选择处于 APP 区的 RCU 主机");

  // A burning task in the slot.
  AppTestPeer::occupyTaskSlot(t.app, [] {}, std::make_shared<Signal>());
  // The link is idle now, but a set cancel function marks the slot as taken, and the method
  // answers as it does without a link.
  refused = operate(request("read-mac"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "RCU 主机操作需要空闲的串口直连");
  AppTestPeer::releaseTaskSlot(t.app);
  EXPECT_TRUE(t.shell.logTexts("tx").empty());
}

TEST_F(AppSerialHostTest, ARunningOperationHoldsTheSlotUntilStopped) {
  connect();
  host.setFaults({.silent = true});
  // The 60 second timeout outlasts the checks below, so only Stop can end the operation in time.
  auto running = std::async(std::launch::async, [&] { return operate(request("read-models", {{"TimeoutMS", 60000}})); });
  // A sent frame proves that the slot is held, because it is taken before the line is used.
  ASSERT_FALSE(t.shell.waitFor("log", [](const Json& a) { return a.at(0).at("Kind") == "tx"; }).is_null());

  auto start = t.call("Start", Json::array({{{"Action", "search"}}}));
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().message(), "已有任务在运行");
  auto reconnect = t.call("Connect", Json::array({{{"Mode", "serial"}, {"Port", pty->path()}, {"AppBaud", kAppBaud}}}));
  ASSERT_FALSE(reconnect.has_value());
  EXPECT_EQ(reconnect.error().message(), "请等待上一个任务完全结束后重连");
  auto second = operate(request("read-mac"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "RCU 主机操作需要空闲的串口直连");

  ASSERT_TRUE(t.call("Stop").has_value());
  // Five seconds is far below the request's timeout, so finishing in time shows the cancellation
  // worked.
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  auto stopped = running.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "操作已取消");

  host.setFaults({});
  auto next = operate(request("read-mac"));
  EXPECT_TRUE(next.has_value()) << next.error().message();
  // The stopped operation used up number 1, the refused one sent nothing, and the last took 2.
  EXPECT_EQ(sentSequences(), (std::vector<int>{1, 2}));
}

}  // namespace
