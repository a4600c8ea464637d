/*
 * Turns a page's request into a plan or a refusal, working on the request alone. The JSON reader
 * fills the request; the planner then checks host and timeout and branches on the action, to a
 * check that leaves nothing behind or to a builder whose output is stored in the plan. Each
 * failure returns at once, so the first broken rule decides the message. The request is moved into
 * the plan last, because the builders still read from it.
 */
#include "serialhost/operations/serial_host_request.h"

#include <utility>

#include "rcunet/rcu_registers.h"
#include "serialhost/host_identity.h"
#include "serialhost/register_access.h"

namespace {

constexpr char kNotTheHost[] = "请选择处于 APP 区的 RCU 主机";
constexpr char kTimeoutRange[] = "等待回复时间须为 1～60000 毫秒";
constexpr char kDebugMaskRange[] = "RCU 调试输出类别超出范围";
constexpr char kOffsetCount[] = "每次可读取 1～%d 个寄存器";
constexpr char kWriteNeedsOne[] = "写入需要一个寄存器偏移和一个 32 位值";
constexpr char kOffsetRange[] = "寄存器偏移须在 0x0000～0x%04X 范围内";
constexpr char kWriteEntry[] = "网络操作入口须使用 0x0248，UUID 为只读，禁止跨界写入";
constexpr char kUUIDStart[] = "UUID 须从 0x024C 或 0x0250 读取";
constexpr char kMqttUnaligned[] = "MQTT 配置区的写入偏移须按 4 字节对齐";
constexpr char kUnknownAction[] = "未知 RCU 主机操作";

constexpr int64_t kMqttConfigBegin = 0x01C8;

// Whether the word at `offset` shares a byte with [begin, end).
bool wordTouches(int64_t offset, int64_t begin, int64_t end) {
  // Both ends are strict: against a range starting at 0x248, a word at 0x246 ends at 0x24A and
  // touches it, while one at 0x244 ends exactly at 0x248 and does not.
  return offset < end && offset + kRegisterWordBytes > begin;
}

// The offset rules of raw register access, in their order.
Status checkOffsets(const SerialHostRequest& r, bool write) {
  if (r.Offsets.empty() || r.Offsets.size() > kMaxSerialOffsets) return fail(errorf(kOffsetCount, kMaxSerialOffsets));
  // The missing value must be caught before it is dereferenced. The 64-bit type lets 1 << 32 be
  // refused here instead of being cut to 0.
  if (write && (r.Offsets.size() != 1 || !r.Value || *r.Value < 0 || *r.Value > int64_t(UINT32_MAX))) {
    return fail(kWriteNeedsOne);
  }
  for (int64_t o : r.Offsets) {
    // Comes first in the loop, so the additions below work on small numbers and cannot overflow.
    if (o < 0 || o > kLastRegisterOffset) return fail(errorf(kOffsetRange, kLastRegisterOffset));
    if (write) {
      if (o != kNetworkOperationEntry && wordTouches(o, kNetworkOperationEntry, kDeviceUUIDEnd)) return fail(kWriteEntry);
      // Alignment matters once the word reaches the area: 0x1C5 ends at 0x1C9 and is refused,
      // 0x1C3 ends at 0x1C7 and passes.
      if (o < kNetworkOperationEntry && o + kRegisterWordBytes > kMqttConfigBegin && o % kRegisterWordBytes != 0) {
        return fail(kMqttUnaligned);
      }
    } else if (o != kDeviceUUIDBegin && o != kDeviceUUIDBegin + kRegisterWordBytes &&
               wordTouches(o, kDeviceUUIDBegin, kDeviceUUIDEnd)) {
      return fail(kUUIDStart);
    }
  }
  return ok();
}

}  // namespace

void from_json(const Json& j, SerialHostRequest& r) {
  // Clears a reused target, so absent members do not keep values of an earlier request.
  r = {};
  readMember(j, "Control", r.Control);
  readMember(j, "Device", r.Device);
  readMember(j, "Action", r.Action);
  readMember(j, "Models", r.Models);
  readMember(j, "DebugMask", r.DebugMask);
  readMember(j, "TimeoutMS", r.TimeoutMS);
  readMember(j, "Offsets", r.Offsets);
  readMember(j, "Value", r.Value);
  readMember(j, "FieldGroup", r.FieldGroup);
  readMember(j, "FieldIDs", r.FieldIDs);
  readMember(j, "FieldEdits", r.FieldEdits);
}

Result<SerialHostPlan> planSerialHostOperation(SerialHostRequest request) {
  if (request.Device.Kind != kRCUHostKind || request.Device.Area != kAreaApp) return fail(kNotTheHost);
  if (request.TimeoutMS < 1 || request.TimeoutMS > kMaxSerialTimeoutMS) return fail(kTimeoutRange);

  SerialHostPlan plan;
  const std::string& action = request.Action;
  if (action == kSetDebugAction) {
    if (request.DebugMask < 0 || request.DebugMask > kMaxDebugMask) return fail(kDebugMaskRange);
  } else if (action == kWriteModelsAction) {
    auto block = hostModelBytes(request.Models.Module, request.Models.Board);
    if (!block) return fail(block.error());
    plan.modelBlock = std::move(*block);
  } else if (action == kDeviceControlAction) {
    auto packets = deviceControlPackets(request.Control);
    if (!packets) return fail(packets.error());
    plan.controlPackets = std::move(*packets);
  } else if (action == kReadRegistersAction || action == kWriteRegisterAction) {
    if (Status valid = checkOffsets(request, action == kWriteRegisterAction); !valid) return fail(valid.error());
  } else if (action == kReadRegisterFieldsAction) {
    // Resolved here just to refuse a bad group or ID early. The selection is dropped, and
    // runRegisterFields resolves it again from the same two members.
    if (auto selection = serialRegisterSelection(request.FieldGroup, request.FieldIDs); !selection) {
      return fail(selection.error());
    }
  } else if (action == kWriteRegisterFieldsAction) {
    auto patches = prepareRegisterEdits(request.FieldEdits);
    if (!patches) return fail(patches.error());
    plan.patches = std::move(*patches);
  } else if (action != kReadMacAction && action != kReadModelsAction && action != kRestartNetworkAction) {
    // The three actions named above carry no data to check.
    return fail(kUnknownAction);
  }
  // action refers to a member of request, so it must not be read after this move.
  plan.request = std::move(request);
  return plan;
}
