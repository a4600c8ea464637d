// Device control over the network against a simulated host on loopback.
#include "rcunet/rcu_device_control.h"

#include <gtest/gtest.h>

#include <thread>

#include "link/rcu_commands.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

// Gives each test an opened service that has discovered one simulated AA56 host, and helpers that
// run a control request and gather what it reported.
class NetworkControlTest : public LoopbackNetworkTest {
 protected:
  // A fatal failure here keeps the test body from running, so host_ holds the discovered host's
  // record in each test.
  void SetUp() override {
    startHosts({hostSpec(3341, kHeadAA56)});
    ASSERT_FALSE(openAndDiscover(1).is_null());
    host_ = tableHost(3341);
  }

  SimRCUHost& sim() { return host(3341); }

  // Runs one control request to its end; returns the closing text.
  std::string run(const DeviceControl& control) {
    // Taken before the start, so that the wait below skips the "rcu-finished" of an earlier run in
    // the same test.
    const size_t from = sink_.size();
    Status started = startDeviceControl(service_, host_.ID, control);
    EXPECT_TRUE(started.has_value()) << started.error().message();
    Json finished = sink_.waitFor("rcu-finished", [](const Json&) { return true; }, 10s, from);
    EXPECT_FALSE(finished.is_null()) << "the task did not end";
    return finished.is_null() ? std::string() : finished.at(0).get<std::string>();
  }

  // The DeviceControlResult of every "rcu-control-result", in order.
  std::vector<Json> results() const {
    // Results of earlier runs stay in the sink, so a test with a second run looks at the last one.
    std::vector<Json> out;
    for (const Json& args : sink_.args("rcu-control-result")) {
      EXPECT_EQ(args.at(0), host_.ID);
      out.push_back(args.at(1));
    }
    return out;
  }

  // Outputs change when the host has taken the packets: waits until it has seen `count`.
  void waitForControlPackets(int count) {
    // The count covers the whole test, not one run: a second request with one packet waits for 2.
    // The deadline turns a lost packet into a failed check instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sim().received(rcucmd::kDeviceControl) < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(sim().received(rcucmd::kDeviceControl), count);
  }

  RCUHost host_;
};

TEST_F(NetworkControlTest, RelayOnSetsExactlyTheNamedCircuits) {
  EXPECT_EQ(run({.Kind = "relay", .Action = "on", .Loops = {1, 2, 5}}), "任务完成");
  waitForControlPackets(1);
  // The word and its space take 7 characters and the 24 circuits one each, which makes 31. Circuit
  // 1 stands leftmost, so circuits 1, 2 and 5 read 11001 and then zeros.
  EXPECT_EQ(sim().outputs().stateText().substr(0, 31), "relays 110010000000000000000000");

  const std::vector<std::string> info = sink_.logTexts("info");
  EXPECT_NE(std::find(info.begin(), info.end(), "本地控制：relay / on，回路 [1 2 5]，亮度 0，文件夹 0，曲目 0"), info.end());
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(results()[0], (Json{{"Message", "已发送 1/1 条控制命令，设备执行状态未确认"},
                                {"Sent", 1}, {"Total", 1}, {"Acknowledged", false}}));

  // Sent once, in the host's form, with its project and MAC.
  const std::vector<std::string> tx = sink_.logTexts("tx");
  auto sent = decodeRCU(datagramOfLine(tx.back()));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->cmd, rcucmd::kDeviceControl);
  EXPECT_EQ(sent->head, kHeadAA56);
  EXPECT_EQ(sent->project, host_.Project);
  EXPECT_EQ(macText(sent->mac), host_.MAC);
  EXPECT_EQ(sent->data, (Bytes{0x02, 0xF1, 0x00, 0x21, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}));

  // Switching off names circuit 2 alone; circuits 1 and 5 must stay on from the first request.
  EXPECT_EQ(run({.Kind = "relay", .Action = "off", .Loops = {2}}), "任务完成");
  waitForControlPackets(2);
  EXPECT_TRUE(sim().outputs().relay(1));
  EXPECT_FALSE(sim().outputs().relay(2));
  EXPECT_TRUE(sim().outputs().relay(5));
}

TEST_F(NetworkControlTest, AStopEndsADimmingRunWithWhatWasSent) {
  // Stopped on the task's own thread right after the fourth packet's report.
  sink_.setHook([this](std::string_view name, const Json& args) {
    // The hook runs inside the task's own report, so the stop is requested before the task can go
    // on to the fifth packet. A stop from the test's thread could come at a different packet each
    // time.
    if (name == "rcu-control-result" && args.at(1).at("Sent") == 4) service_.stop();
  });
  // Dimming makes one packet for each circuit, so circuits 1–12 give a total of 12.
  std::vector<int64_t> all(12);
  for (int i = 0; i < 12; ++i) all[size_t(i)] = i + 1;
  EXPECT_EQ(run({.Kind = "dimming", .Action = "set", .Loops = all, .Brightness = 60}), "已停止，保留已读取数据");

  const std::vector<Json> progress = results();
  // Four reports follow the packets sent, and a fifth reports the cancellation with Sent still at
  // 4.
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[3].at("Message"), "已发送 4/12 条控制命令，设备执行状态未确认");
  EXPECT_EQ(progress[4], (Json{{"Message", "控制未完成，已完成 4/12 条；当前请求执行结果未确认：操作已取消"},
                               {"Sent", 4}, {"Total", 12}, {"Acknowledged", false}}));
  waitForControlPackets(4);
  // Circuits 1–4 have the new brightness, and 5–12 keep 0 because their packets never left.
  for (int circuit = 1; circuit <= 12; ++circuit) {
    EXPECT_EQ(sim().outputs().brightness(circuit), circuit <= 4 ? 60 : 0) << circuit;
  }
}

TEST_F(NetworkControlTest, MusicNeedsTheHostsAnswer) {
  // Unlike the relay run, this one ends with Acknowledged true, as the host's answer was awaited.
  EXPECT_EQ(run({.Kind = "music", .Action = "single", .Folder = 3, .Track = 5}), "任务完成");
  EXPECT_EQ(results().back(), (Json{{"Message", "主机已应答音频控制请求，实际播放状态未确认"},
                                    {"Sent", 1}, {"Total", 1}, {"Acknowledged", true}}));
  const SimOutputs::Music music = sim().outputs().music();
  EXPECT_EQ(music.folder, 3);
  EXPECT_EQ(music.track, 5);
  EXPECT_EQ(music.state, "single");

  // A refusal is no answer: the request times out after its one attempt.
  sim().setFaults({.refuseMusic = true});
  // The same text must close the task and stand in its last result, so it is built once. It
  // carries the host's address, which the fixture supplies.
  const std::string unfinished =
      "控制未完成，已完成 0/1 条；当前请求执行结果未确认：" + ip_.text() + " 命令 0xD3 超时，操作结果未确认";
  EXPECT_EQ(run({.Kind = "music", .Action = "pause", .Folder = 1, .Track = 2}), unfinished);
  EXPECT_EQ(results().back().at("Message"), unfinished);
  EXPECT_FALSE(results().back().at("Acknowledged"));
  // One packet from the accepted request and one from the refused request: the timeout led to no
  // second attempt.
  EXPECT_EQ(sim().received(rcucmd::kDeviceControl), 2);
  // The refused pause left the playing state of the first request in place.
  EXPECT_EQ(sim().outputs().music().state, "single");
}

TEST_F(NetworkControlTest, ABadRequestStartsNothing) {
  // The host is valid here, so the error can only come from building the packets: circuit 25 is
  // above 24.
  Status refused = startDeviceControl(service_, host_.ID, {.Kind = "relay", .Action = "on", .Loops = {25}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "回路须在 1～24 范围内且不能重复");
  // Now the packets are valid and the host ID is unknown, so the error comes from the service's
  // start.
  refused = startDeviceControl(service_, "no such host", {.Kind = "do", .Action = "on", .Loops = {1}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "请选择 RCU 主机");
  // Neither request may leave a trace: no task ended, and the host received no control packet.
  EXPECT_TRUE(sink_.args("rcu-finished").empty());
  EXPECT_EQ(sim().received(rcucmd::kDeviceControl), 0);
}

}  // namespace
