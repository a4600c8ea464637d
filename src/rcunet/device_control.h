// Local output control of an RCU host: relay circuits, DO circuits, dimming circuits and the
// background-music player. A DeviceControl request becomes one or more control packets, which a
// transport (the network's command 0xD3, or the serial line) sends one after another with
// progress reports. Both halves are transport-free; everything here may be called from any
// thread.
//
// Control packets, each carried whole as command data:
//   relay    02 F1 00 21, 6 circuit bytes    do     02 F1 00 23, 2 circuit bytes
//   dimming  02 18 00 21, circuit, brightness, 01 (one packet per circuit, in the given order)
//   music    02 15 01 22, action (play 00, pause 01, single 07), folder, track
// Circuit bytes hold two bits per circuit, four circuits per byte: circuit n uses bits
// 2·((n−1) mod 4) and the next of byte (n−1)/4; 01 switches it on, 10 off, 00 leaves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

// A control request from the page. Integers stay as sent until deviceControlPackets checks them.
struct DeviceControl {
  std::string Kind;           // "relay", "do", "dimming" or "music"
  std::string Action;         // relay/do: "on", "off"; dimming: "set"; music: "play", "pause", "single"
  std::vector<int64_t> Loops; // circuits, 1-based (relay 1–24, do 1–5, dimming 1–12); empty for music
  int64_t Brightness = 0;     // dimming level 0–100
  int64_t Folder = 0;         // music folder 0–7
  int64_t Track = 0;          // music track 1–9
};
// Member names are matched without regard to case; a missing member keeps its zero value.
void from_json(const Json& j, DeviceControl& c);

// Progress of a control run. JSON members "Message", "Sent", "Total", "Acknowledged".
struct DeviceControlResult {
  std::string Message;
  int Sent = 0;               // packets sent so far
  int Total = 0;              // packets in all
  bool Acknowledged = false;  // the host confirmed the (music) request
};
void to_json(Json& j, const DeviceControlResult& r);

inline constexpr int kRelayCircuits = 24;
inline constexpr int kDOCircuits = 5;
inline constexpr int kDimmingCircuits = 12;

// The control packets of `control`, or the first failed check (nothing is sent here): bad music
// parameters, dimming action or brightness, unknown kind, circuit count ("请选择 1～%d 个回路"),
// circuit range or repetition ("回路须在 1～%d 范围内且不能重复"), relay/do action.
Result<std::vector<Bytes>> deviceControlPackets(const DeviceControl& control);

// The "info" line that announces a control run:
// "本地控制：relay / on，回路 [1 2 5]，亮度 0，文件夹 0，曲目 0".
std::string deviceControlLogText(const DeviceControl& control);

// Sends one control packet; an error ends the run.
using ControlSendFn = std::function<Status(ByteView packet)>;
// Told the progress after every packet and at a failure.
using ControlProgressFn = std::function<void(const DeviceControlResult& progress)>;

// The gap between two packets, so that the host has carried out one before the next arrives.
inline constexpr std::chrono::milliseconds kControlPacketGap{120};

// What a run ended with: the last progress and, when it did not finish, the error (whose text
// is the result's Message).
struct DeviceControlRun {
  DeviceControlResult result;
  Status status;
};

// Sends `packets` in order with kControlPacketGap between them (a stop ends the wait at once)
// and reports progress after each. A stop or a send failure ends the run with "控制未完成，已完成
// %d/%d 条；当前请求执行结果未确认：%v", reported as progress too. With `music` a sent packet
// counts as acknowledged (the send function waits for the host's answer). Runs on the caller's
// thread.
DeviceControlRun runDeviceControl(std::stop_token ctx, const std::vector<Bytes>& packets, bool music,
                                  const ControlSendFn& send, const ControlProgressFn& progress);
