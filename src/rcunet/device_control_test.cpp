// Control packets from requests, their checks in order, and the send loop.
#include "rcunet/device_control.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "base/cancel.h"

namespace {

// One request and the exact bytes expected for it; `name` labels the row in a failure.
struct PacketCase {
  const char* name;
  DeviceControl control;
  std::vector<Bytes> packets;
};

// Pins the bit layout and the packet order. Relay circuits 1, 2 and 5 give 0x05 in the first byte
// (0b01 and 0b01 << 2) and 0x01 in the second, because circuit 5 opens a new byte. DO circuit 3
// off is 0b10 << 4, which is 0x20. Dimming 7 then 2 must stay in that order, not be sorted.
TEST(DeviceControlPacketsTest, BuildsThePacketsOfEachKind) {
  const PacketCase cases[] = {
      {"relay on 1 2 5", {.Kind = "relay", .Action = "on", .Loops = {1, 2, 5}},
       {{0x02, 0xF1, 0x00, 0x21, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}}},
      {"relay off 24 and 4", {.Kind = "relay", .Action = "off", .Loops = {24, 4}},
       {{0x02, 0xF1, 0x00, 0x21, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80}}},
      {"do off 3", {.Kind = "do", .Action = "off", .Loops = {3}}, {{0x02, 0xF1, 0x00, 0x23, 0x20, 0x00}}},
      {"do on 5", {.Kind = "do", .Action = "on", .Loops = {5}}, {{0x02, 0xF1, 0x00, 0x23, 0x00, 0x01}}},
      {"dimming 80 on 7 then 2", {.Kind = "dimming", .Action = "set", .Loops = {7, 2}, .Brightness = 80},
       {{0x02, 0x18, 0x00, 0x21, 0x07, 0x50, 0x01}, {0x02, 0x18, 0x00, 0x21, 0x02, 0x50, 0x01}}},
      {"music single 3/5", {.Kind = "music", .Action = "single", .Folder = 3, .Track = 5},
       {{0x02, 0x15, 0x01, 0x22, 0x07, 0x03, 0x05}}},
      {"music play 0/1", {.Kind = "music", .Action = "play", .Folder = 0, .Track = 1},
       {{0x02, 0x15, 0x01, 0x22, 0x00, 0x00, 0x01}}},
      {"music pause 7/9", {.Kind = "music", .Action = "pause", .Folder = 7, .Track = 9},
       {{0x02, 0x15, 0x01, 0x22, 0x01, 0x07, 0x09}}},
  };
  for (const PacketCase& c : cases) {
    auto packets = deviceControlPackets(c.control);
    // Asserted before the comparison, because dereferencing a failed result would not be valid.
    ASSERT_TRUE(packets.has_value()) << c.name << ": " << packets.error().message();
    EXPECT_EQ(*packets, c.packets) << c.name;
  }
}

// A request that must be refused and the full text of the refusal, limits included.
struct RefusalCase {
  DeviceControl control;
  const char* message;
};

// Several rows break two rules at once, to fix which one is reported. Dimming with brightness -1
// and no circuits must name the brightness; relay "toggle" without circuits must name the count;
// six DO circuits with 1 repeated must also name the count, since it is checked before repetition.
// Changing the order of the checks in deviceControlPackets breaks these rows.
TEST(DeviceControlPacketsTest, RefusesWithTheFirstFailedCheck) {
  const char* music = "音频控制参数无效：文件夹须为 0～7，曲目须为 1～9";
  const char* brightness = "调光亮度须为 0～100 的整数";
  const RefusalCase cases[] = {
      {{.Kind = "music", .Action = "play", .Loops = {1}, .Folder = 0, .Track = 1}, music},
      {{.Kind = "music", .Action = "stop", .Folder = 0, .Track = 1}, music},
      {{.Kind = "music", .Action = "play", .Folder = 8, .Track = 1}, music},
      {{.Kind = "music", .Action = "play", .Folder = -1, .Track = 1}, music},
      {{.Kind = "music", .Action = "play", .Folder = 0, .Track = 0}, music},
      {{.Kind = "music", .Action = "play", .Folder = 0, .Track = 10}, music},
      {{.Kind = "dimming", .Action = "on", .Loops = {1}, .Brightness = 50}, brightness},
      {{.Kind = "dimming", .Action = "set", .Loops = {1}, .Brightness = 101}, brightness},
      {{.Kind = "dimming", .Action = "set", .Loops = {}, .Brightness = -1}, brightness},
      {{.Kind = "curtain", .Action = "on", .Loops = {1}}, "未知设备控制类型"},
      {{.Kind = "relay", .Action = "toggle", .Loops = {}}, "请选择 1～24 个回路"},
      {{.Kind = "do", .Action = "on", .Loops = {1, 2, 3, 4, 5, 1}}, "请选择 1～5 个回路"},
      {{.Kind = "dimming", .Action = "set", .Loops = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1}}, "请选择 1～12 个回路"},
      {{.Kind = "relay", .Action = "on", .Loops = {25}}, "回路须在 1～24 范围内且不能重复"},
      {{.Kind = "relay", .Action = "on", .Loops = {0}}, "回路须在 1～24 范围内且不能重复"},
      {{.Kind = "relay", .Action = "on", .Loops = {3, 1, 3}}, "回路须在 1～24 范围内且不能重复"},
      {{.Kind = "relay", .Action = "on", .Loops = {-1}}, "回路须在 1～24 范围内且不能重复"},
      {{.Kind = "do", .Action = "on", .Loops = {6}}, "回路须在 1～5 范围内且不能重复"},
      {{.Kind = "dimming", .Action = "set", .Loops = {13}, .Brightness = 10}, "回路须在 1～12 范围内且不能重复"},
      {{.Kind = "relay", .Action = "toggle", .Loops = {1}}, "开关控制只支持开或关"},
      {{.Kind = "do", .Action = "set", .Loops = {1}}, "开关控制只支持开或关"},
  };
  for (const RefusalCase& c : cases) {
    auto packets = deviceControlPackets(c.control);
    ASSERT_FALSE(packets.has_value()) << c.message;
    EXPECT_EQ(packets.error().message(), c.message);
  }
}

// The keys "kind" and "ACTION" differ in case from the members, and a null Brightness must read as
// 0. The second request lists no circuits, which prints as empty brackets.
TEST(DeviceControlPacketsTest, ReadsThePageRequestAndNamesItInTheLog) {
  DeviceControl control = Json{{"kind", "relay"}, {"ACTION", "on"}, {"Loops", {1, 2, 5}}, {"Brightness", nullptr}};
  EXPECT_EQ(deviceControlLogText(control), "本地控制：relay / on，回路 [1 2 5]，亮度 0，文件夹 0，曲目 0");
  control = Json{{"Kind", "music"}, {"Action", "single"}, {"Loops", Json::array()}, {"Folder", 3}, {"Track", 5}};
  EXPECT_EQ(deviceControlLogText(control), "本地控制：music / single，回路 []，亮度 0，文件夹 3，曲目 5");
}

// Records what a run sends and reports.
struct RunRecorder {
  // `sent` and `times` are filled by the send functions of the tests, `progress` by progressFn.
  std::vector<Bytes> sent;
  std::vector<DeviceControlResult> progress;
  std::vector<std::chrono::steady_clock::time_point> times;

  // The returned function holds a pointer to this recorder, so the recorder must stay in place
  // until the run is over.
  ControlProgressFn progressFn() {
    return [this](const DeviceControlResult& r) { progress.push_back(r); };
  }
};

// Dimming makes one packet per circuit, so two circuits are the smallest request that has a gap
// between packets.
const std::vector<Bytes> kTwoDimmers = {{0x02, 0x18, 0x00, 0x21, 0x02, 0x50, 0x01},
                                        {0x02, 0x18, 0x00, 0x21, 0x07, 0x50, 0x01}};

// Covers a run that finishes: both packets arrive unchanged and in order, each followed by one
// progress report.
TEST(RunDeviceControlTest, SendsInOrderWithGapsAndProgress) {
  RunRecorder rec;
  DeviceControlRun run = runDeviceControl(std::stop_token(), kTwoDimmers, false, [&](ByteView p) {
    // The bytes are copied out of the view, so the record does not depend on the lifetime of the
    // run's packets.
    rec.sent.emplace_back(p.begin(), p.end());
    rec.times.push_back(std::chrono::steady_clock::now());
    return ok();
  }, rec.progressFn());

  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(rec.sent, kTwoDimmers);
  ASSERT_EQ(rec.times.size(), 2u);
  // Both times are taken inside the send function, and the wait lies between the two calls, so a
  // slow machine can only make the difference larger.
  EXPECT_GE(rec.times[1] - rec.times[0], kControlPacketGap);
  ASSERT_EQ(rec.progress.size(), 2u);
  EXPECT_EQ(rec.progress[0].Message, "已发送 1/2 条控制命令，设备执行状态未确认");
  EXPECT_EQ(rec.progress[1].Message, "已发送 2/2 条控制命令，设备执行状态未确认");
  EXPECT_EQ(rec.progress[1].Sent, 2);
  EXPECT_EQ(rec.progress[1].Total, 2);
  EXPECT_FALSE(rec.progress[1].Acknowledged);
  // The result of the run is the same state that was last reported.
  EXPECT_EQ(run.result.Message, rec.progress[1].Message);
}

// The flag alone selects the acknowledged wording; the send function here does nothing but
// succeed.
TEST(RunDeviceControlTest, MusicCountsAsAcknowledged) {
  RunRecorder rec;
  DeviceControlRun run = runDeviceControl(std::stop_token(), {{0x02, 0x15, 0x01, 0x22, 0x07, 0x03, 0x05}}, true,
                                          [](ByteView) { return ok(); }, rec.progressFn());
  ASSERT_TRUE(run.status.has_value());
  EXPECT_TRUE(run.result.Acknowledged);
  EXPECT_EQ(run.result.Message, "主机已应答音频控制请求，实际播放状态未确认");
  EXPECT_EQ(run.result.Sent, 1);
}

// Two ways to end early: a stop between packets and an error from the send function. In both, Sent
// keeps the number of packets that went out, and the failure is reported as one more progress
// call.
TEST(RunDeviceControlTest, AStopOrAFailedSendEndsTheRunWithWhatWasSent) {
  std::vector<Bytes> twelve;
  for (uint8_t circuit = 1; circuit <= 12; ++circuit) twelve.push_back({0x02, 0x18, 0x00, 0x21, circuit, 0x50, 0x01});

  // Stopped right after the fourth packet: the wait before the fifth ends at once.
  std::stop_source stop;
  RunRecorder rec;
  DeviceControlRun stopped = runDeviceControl(stop.get_token(), twelve, false, [&](ByteView p) {
    rec.sent.emplace_back(p.begin(), p.end());
    // The stop comes from within the fourth send, which still returns success. That packet is
    // therefore counted and reported, and the stop is noticed only before the fifth.
    if (rec.sent.size() == 4) stop.request_stop();
    return ok();
  }, rec.progressFn());
  const std::string message = "控制未完成，已完成 4/12 条；当前请求执行结果未确认：操作已取消";
  ASSERT_FALSE(stopped.status.has_value());
  EXPECT_EQ(stopped.status.error().message(), message);
  // The status carries the run's own text, yet the cancellation beneath it must stay recognisable.
  EXPECT_TRUE(isCancelled(stopped.status.error()));
  EXPECT_EQ(rec.sent.size(), 4u);
  EXPECT_EQ(stopped.result.Message, message);
  EXPECT_EQ(stopped.result.Sent, 4);
  EXPECT_EQ(stopped.result.Total, 12);
  ASSERT_EQ(rec.progress.size(), 5u) << "four packets and the failure";
  EXPECT_EQ(rec.progress.back().Message, message);

  RunRecorder failed;
  // Fails once any progress has been reported: the first packet finds the list empty and passes,
  // the second fails. The explicit return type is needed so that both returns yield a Status.
  DeviceControlRun broken = runDeviceControl(std::stop_token(), kTwoDimmers, true, [&](ByteView) -> Status {
    if (!failed.progress.empty()) return fail("网络不可达");
    return ok();
  }, failed.progressFn());
  ASSERT_FALSE(broken.status.has_value());
  EXPECT_EQ(broken.status.error().message(), "控制未完成，已完成 1/2 条；当前请求执行结果未确认：网络不可达");
  // Acknowledged is set by the first packet and not cleared by the later failure, although these
  // are dimming packets: the run goes by the flag, not by the bytes.
  EXPECT_TRUE(broken.result.Acknowledged) << "the first music request was answered";
  EXPECT_EQ(failed.progress.back().Sent, 1);
}

}  // namespace
