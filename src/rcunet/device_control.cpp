/*
 * Turns a control request into command packets and sends them through callbacks the caller
 * supplies. deviceControlPackets checks the request and builds its packets, or returns the first
 * failed check without sending anything. runDeviceControl then takes those packets as opaque bytes
 * and never sees the request, so the caller tells it whether they are music. The two halves share
 * only constants, and both report in the texts defined at the top.
 */
#include "rcunet/device_control.h"

#include <algorithm>
#include <optional>

#include "base/cancel.h"
#include "base/chan.h"

namespace {

constexpr char kBadMusic[] = "音频控制参数无效：文件夹须为 0～7，曲目须为 1～9";
constexpr char kBadBrightness[] = "调光亮度须为 0～100 的整数";
constexpr char kUnknownKind[] = "未知设备控制类型";
constexpr char kCircuitCount[] = "请选择 1～%d 个回路";
constexpr char kCircuitRange[] = "回路须在 1～%d 范围内且不能重复";
constexpr char kSwitchAction[] = "开关控制只支持开或关";
constexpr char kUnfinished[] = "控制未完成，已完成 %d/%d 条；当前请求执行结果未确认：%v";
constexpr char kSent[] = "已发送 %d/%d 条控制命令，设备执行状态未确认";
constexpr char kMusicAnswered[] = "主机已应答音频控制请求，实际播放状态未确认";

// The heads of the control packets.
constexpr uint8_t kSwitchHead[] = {0x02, 0xF1, 0x00};
constexpr uint8_t kDimmingHead[] = {0x02, 0x18, 0x00, 0x21};
constexpr uint8_t kMusicHead[] = {0x02, 0x15, 0x01, 0x22};
constexpr uint8_t kDimmingTail = 0x01;

// Two bits per circuit in the circuit bytes of relay and do packets.
constexpr int kCircuitsPerByte = 4;
constexpr uint8_t kCircuitOn = 0b01;
constexpr uint8_t kCircuitOff = 0b10;

// The circuits of a switching or dimming kind and, for switching kinds, its packet's type byte
// and number of circuit bytes.
struct CircuitKind {
  const char* name;
  int circuits;
  uint8_t typeByte;
  size_t circuitBytes;
};
// The byte counts follow from four circuits per byte: 24 relay circuits fill 6 bytes, and 5 DO
// circuits need 2. Dimming has zeros because its packets are built from kDimmingHead and never
// reach switchPacket.
constexpr CircuitKind kCircuitKinds[] = {
    {"relay", kRelayCircuits, 0x21, 6},
    {"do", kDOCircuits, 0x23, 2},
    {"dimming", kDimmingCircuits, 0, 0},
};

// Checked as unsigned: a negative value is out of every range.
bool inRange(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

std::optional<uint8_t> musicActionCode(std::string_view action) {
  if (action == "play") return 0x00;
  if (action == "pause") return 0x01;
  if (action == "single") return 0x07;
  return std::nullopt;
}

// The count is tested first, which also keeps the quadratic search for repeats below to at most 24
// entries.
Status checkCircuits(const std::vector<int64_t>& loops, int circuits) {
  if (!inRange(int64_t(loops.size()), 1, circuits)) return fail(errorf(kCircuitCount, circuits));
  for (size_t i = 0; i < loops.size(); ++i) {
    // The search covers only the entries before i, so {3, 1, 3} fails at its third entry.
    if (!inRange(loops[i], 1, circuits) || std::find(loops.begin(), loops.begin() + long(i), loops[i]) != loops.begin() + long(i)) {
      return fail(errorf(kCircuitRange, circuits));
    }
  }
  return ok();
}

// Requires circuits that passed checkCircuits: a number beyond the kind's range would index past
// the circuit bytes.
Bytes switchPacket(const CircuitKind& kind, const std::vector<int64_t>& loops, uint8_t bits) {
  Bytes packet(std::begin(kSwitchHead), std::end(kSwitchHead));
  packet.push_back(kind.typeByte);
  const size_t first = packet.size();
  packet.resize(first + kind.circuitBytes, 0);
  for (int64_t loop : loops) {
    const int index = int(loop - 1);
    // Switching circuit 24 off gives index 23, so byte 5 and a shift of 6: 0b10 becomes 0x80. The
    // OR keeps the bits of other circuits in the same byte.
    packet[first + size_t(index / kCircuitsPerByte)] |= uint8_t(bits << (2 * (index % kCircuitsPerByte)));
  }
  return packet;
}

}  // namespace

void from_json(const Json& j, DeviceControl& c) {
  // Resetting first keeps values of an earlier request from surviving in members that `j` lacks.
  c = {};
  readMember(j, "Kind", c.Kind);
  readMember(j, "Action", c.Action);
  readMember(j, "Loops", c.Loops);
  readMember(j, "Brightness", c.Brightness);
  readMember(j, "Folder", c.Folder);
  readMember(j, "Track", c.Track);
}

void to_json(Json& j, const DeviceControlResult& r) {
  j = Json{{"Message", r.Message}, {"Sent", r.Sent}, {"Total", r.Total}, {"Acknowledged", r.Acknowledged}};
}

Result<std::vector<Bytes>> deviceControlPackets(const DeviceControl& c) {
  if (c.Kind == "music") {
    const std::optional<uint8_t> action = musicActionCode(c.Action);
    // These ranges let the casts to uint8_t below keep the values unchanged.
    if (!action || !inRange(c.Folder, 0, 7) || !inRange(c.Track, 1, 9) || !c.Loops.empty()) return fail(kBadMusic);
    Bytes packet(std::begin(kMusicHead), std::end(kMusicHead));
    packet.insert(packet.end(), {*action, uint8_t(c.Folder), uint8_t(c.Track)});
    return std::vector<Bytes>{std::move(packet)};
  }

  const bool dimming = c.Kind == "dimming";
  // Tested before the circuits, so a dimming request with brightness -1 and no circuits reports
  // the brightness.
  if (dimming && (c.Action != "set" || !inRange(c.Brightness, 0, 100))) return fail(kBadBrightness);
  const CircuitKind* kind = std::find_if(std::begin(kCircuitKinds), std::end(kCircuitKinds),
                                         [&](const CircuitKind& k) { return c.Kind == k.name; });
  if (kind == std::end(kCircuitKinds)) return fail(kUnknownKind);
  if (Status circuits = checkCircuits(c.Loops, kind->circuits); !circuits) return fail(circuits.error());

  std::vector<Bytes> packets;
  if (dimming) {
    for (int64_t loop : c.Loops) {
      Bytes packet(std::begin(kDimmingHead), std::end(kDimmingHead));
      packet.insert(packet.end(), {uint8_t(loop), uint8_t(c.Brightness), kDimmingTail});
      packets.push_back(std::move(packet));
    }
    return packets;
  }
  // Checked last: an unknown action with an empty circuit list is reported as a wrong count.
  if (c.Action != "on" && c.Action != "off") return fail(kSwitchAction);
  packets.push_back(switchPacket(*kind, c.Loops, c.Action == "on" ? kCircuitOn : kCircuitOff));
  return packets;
}

// Prints the request as received, so it also works for one that deviceControlPackets would refuse.
std::string deviceControlLogText(const DeviceControl& c) {
  std::string loops = "[";
  for (size_t i = 0; i < c.Loops.size(); ++i) loops += (i > 0 ? " " : "") + std::to_string(c.Loops[i]);
  loops += "]";
  return formatMessage("本地控制：%s / %s，回路 %v，亮度 %d，文件夹 %d，曲目 %d", c.Kind, c.Action, loops, c.Brightness,
                       c.Folder, c.Track);
}

DeviceControlRun runDeviceControl(std::stop_token ctx, const std::vector<Bytes>& packets, bool music,
                                  const ControlSendFn& send, const ControlProgressFn& progress) {
  // With no packets the loop is skipped: the run succeeds with an empty Message and no progress
  // call.
  DeviceControlRun run{.result = {.Total = int(packets.size())}, .status = ok()};
  DeviceControlResult& r = run.result;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i > 0) sleepFor(kControlPacketGap, ctx);
    // Catches a stop that cut the wait short as well as one made before the first packet; either
    // way the next packet is not sent.
    Status sent = checkStop(ctx);
    if (sent) sent = send(packets[i]);
    if (!sent) {
      r.Message = formatMessage(kUnfinished, r.Sent, r.Total, sent.error());
      progress(r);
      // The cause is wrapped along with the new text, so a caller can still tell a cancelled run
      // from a failed send.
      run.status = fail(Error(r.Message, sent.error()));
      return run;
    }
    // Counted only after a successful send, so a failure message gives the number of packets
    // before the failing one.
    ++r.Sent;
    if (music) {
      r.Acknowledged = true;
      r.Message = kMusicAnswered;
    } else {
      r.Message = formatMessage(kSent, r.Sent, r.Total);
    }
    progress(r);
  }
  return run;
}
