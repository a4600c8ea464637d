/*
 * Runs register operations on one host as a service task: raw reads and writes, a network restart,
 * and reads and edits of named fields. startRegisterTask checks the whole request first, so a bad
 * one is refused before a task exists, and the task's code relies on those checks without
 * repeating them. The task sends its packets through one NetworkRegisters object, and its outcome
 * leaves as a "rcu-register-result" event as well as the task's status.
 */
#include "rcunet/rcu_registers.h"

#include <chrono>
#include <utility>

#include "link/rcu_commands.h"
#include "serialhost/host_frame.h"
#include "serialhost/host_result.h"
#include "serialhost/register_access.h"
#include "serialhost/register_edits.h"

namespace {

constexpr char kTitle[] = "映射寄存器操作";
// The limits in this text and the next are typed by hand; keep them in step with
// kMaxNetworkOffsets and kLastRegisterOffset.
constexpr char kOffsetCount[] = "每次请输入 1～35 个寄存器偏移";
constexpr char kOffsetRange[] = "偏移须为 0000～0FFC";
constexpr char kWriteProtected[] = "网络操作入口及 UUID 不允许在此写入";
constexpr char kMqttUnaligned[] = "MQTT 配置须按 4 字节对齐";
constexpr char kUUIDStart[] = "UUID 须从 024C 或 0250 读取";
constexpr char kWriteNeedsOne[] = "写入需要一个偏移和一个 32 位值";
constexpr char kUnknownAction[] = "未知寄存器操作";
constexpr char kCountMismatch[] = "寄存器数量不匹配";
constexpr char kOffsetMismatch[] = "返回偏移与请求不一致";
constexpr char kWriteNotConfirmed[] = "主机未确认写入（状态 0x%02X），请重新读取核对";
constexpr char kReadBackDiffers[] = "回读与写入值不一致";
constexpr char kRestartUnconfirmed[] = "网络重启请求结果未确认：%w";
constexpr char kRestartRefused[] = "主机拒绝网络重启请求（0x%02X）";
constexpr char kReadDone[] = "读取完成";
constexpr char kWriteDone[] = "写入完成，回读一致";
constexpr char kRestartAnswered[] = "主机已应答网络重启请求；如通信中断，请重新搜索主机";

// Areas of the register map that raw access treats specially.
constexpr int64_t kMqttConfigBegin = 0x1C8;
constexpr int64_t kNetworkEntryBegin = 0x248;  // network operation entry, then the device UUID
// Exclusive: the last protected word starts at 0x250.
constexpr int64_t kNetworkEntryEnd = 0x254;
constexpr int64_t kUUIDFirstWord = 0x24C;
constexpr int64_t kUUIDSecondWord = 0x250;
constexpr int64_t kWordBytes = 4;
constexpr uint8_t kWritten = 0x01;
constexpr uint32_t kRestartValue = 1;
// A 4-byte offset followed by a 4-byte value, both little-endian.
constexpr size_t kRegisterRecordBytes = 8;

// The register transport of one task: the host's register packets through hostRequest, with the
// service's Timeout and Retry as they were when the task began.
class NetworkRegisters {
 public:
  NetworkRegisters(RCUService& service, std::stop_token ctx, const RCUHost& host)
      : service_(service), ctx_(std::move(ctx)), host_(host) {
    const RCUConfig config = service.config();
    timeout_ = std::chrono::milliseconds(config.Timeout);
    retries_ = int(config.Retry);
  }

  // A raw read: the pairs in request order, or "寄存器数量不匹配" / "返回偏移与请求不一致".
  Result<std::vector<SerialHostRegister>> read(const std::vector<uint32_t>& offsets) {
    // The count travels in one byte. Two offsets make a request of 1 + 2 * 4 = 9 bytes and need a
    // reply of 1 + 2 * 8 = 17.
    Bytes data{uint8_t(offsets.size())};
    for (uint32_t offset : offsets) appendLe32(data, offset);
    auto reply = exchange(rcucmd::kSerialReadRegisters, data, 1 + kRegisterRecordBytes * offsets.size());
    if (!reply) return fail(reply.error());
    // The first byte exists because exchange accepts only the exact length, which is at least 1.
    if (size_t((*reply)[0]) != offsets.size()) return fail(kCountMismatch);
    std::vector<SerialHostRegister> registers;
    for (size_t i = 0; i < offsets.size(); ++i) {
      const uint8_t* record = reply->data() + 1 + kRegisterRecordBytes * i;
      // Command and length are the same for any two reads of equal size, so the echoed offset is
      // what ties a record to this request.
      if (le32(record) != offsets[i]) return fail(kOffsetMismatch);
      registers.push_back({offsets[i], le32(record + 4)});
    }
    return registers;
  }

  // Writes one register, once; the host's status byte.
  Result<uint8_t> write(uint32_t offset, uint32_t value) {
    Bytes data{1};
    appendLe32(data, offset);
    appendLe32(data, value);
    auto reply = exchange(rcucmd::kSerialWriteRegisters, data, 1);
    if (!reply) return fail(reply.error());
    return (*reply)[0];
  }

  // A register command by its serial host code: a write (0x06) goes out once as 0x31, a read as
  // 0x30 with the retries; only a reply of exactly `replyLength` bytes is taken. Credential
  // bytes are kept out of the logs by the service's send and receive, whatever the caller asks.
  Result<Bytes> exchange(uint8_t code, ByteView data, size_t replyLength) {
    const bool writing = code == rcucmd::kSerialWriteRegisters;
    const uint8_t cmd = writing ? rcucmd::kWriteRegisters : rcucmd::kReadRegisters;
    // A write gets no retries: a lost reply does not tell whether the host carried it out, and a
    // repeat could act twice, for example restart the network again.
    return service_.hostRequest(ctx_, cmd, cmd, data, timeout_, host_, writing ? 0 : retries_,
                                [replyLength](ByteView reply) { return reply.size() == replyLength; });
  }

 private:
  static void appendLe32(Bytes& out, uint32_t v) {
    // Grows first, then fills the new last four bytes: 0x248 is appended as 48 02 00 00.
    out.resize(out.size() + 4);
    putLe32(&out[out.size() - 4], v);
  }

  RCUService& service_;
  const std::stop_token ctx_;
  // Held by reference, so the host must outlive this object; runRegisterTask keeps the object
  // local for that.
  const RCUHost& host_;
  std::chrono::milliseconds timeout_{};
  int retries_ = 0;
};

// Narrowing loses nothing for a raw request, since validateNetworkOffsets has already limited the
// offsets to 0 through kLastRegisterOffset.
std::vector<uint32_t> offsetsOf(const RCURegisterRequest& request) {
  return std::vector<uint32_t>(request.Offsets.begin(), request.Offsets.end());
}

Result<SerialHostResult> readRegisters(NetworkRegisters& registers, const RCURegisterRequest& request) {
  auto read = registers.read(offsetsOf(request));
  if (!read) return fail(read.error());
  return SerialHostResult{.Message = kReadDone, .Registers = std::move(*read)};
}

// Success takes both the host's written status and a read-back that matches. A failure after the
// write was sent therefore does not mean that the register is unchanged.
Result<SerialHostResult> writeRegister(NetworkRegisters& registers, const RCURegisterRequest& request) {
  const uint32_t offset = uint32_t(request.Offsets[0]);
  // checkRequest has made sure that the value is present and fits 32 bits.
  const uint32_t value = uint32_t(*request.Value);
  auto status = registers.write(offset, value);
  if (!status) return fail(status.error());
  if (*status != kWritten) return fail(errorf(kWriteNotConfirmed, *status));
  auto readBack = registers.read({offset});
  if (!readBack) return fail(readBack.error());
  if (readBack->at(0).Value != value) return fail(kReadBackDiffers);
  return SerialHostResult{.Message = kWriteDone, .Registers = std::move(*readBack)};
}

// Writes the entry that raw writes are refused, with a fixed value and without going through
// validateNetworkOffsets. There is no read-back, as the restart may cut the connection; for the
// same reason a failed exchange is reported as unconfirmed.
Result<SerialHostResult> restartNetwork(NetworkRegisters& registers) {
  auto status = registers.write(uint32_t(kNetworkEntryBegin), kRestartValue);
  if (!status) return fail(wrapf(status.error(), kRestartUnconfirmed, status.error()));
  if (*status != kWritten) return fail(errorf(kRestartRefused, *status));
  return SerialHostResult{.Message = kRestartAnswered};
}

// Serves both field actions; `patches` is empty for a read. Reads passed to the first callback get
// the count and offset checks of read(), while the second hands back the raw reply, checked for
// length only.
Result<SerialHostResult> registerFields(NetworkRegisters& registers, const RCURegisterRequest& request,
                                        const std::vector<FieldPatch>& patches) {
  const bool writing = request.Action == kWriteRegisterFieldsAction;
  auto values = runRegisterFields(
      patches, [&](const std::vector<uint32_t>& offsets) { return registers.read(offsets); },
      [&](uint8_t code, ByteView data, size_t replyLength, bool) { return registers.exchange(code, data, replyLength); },
      RegisterFieldsRequest{request.Action, request.FieldGroup, request.FieldIDs});
  if (!values) return fail(values.error());
  return SerialHostResult{.Message = writing ? kWriteDone : kReadDone, .FieldValues = std::move(*values)};
}

// The checks of one action, in their order; for a field write also the patches to write.
Result<std::vector<FieldPatch>> checkRequest(const RCURegisterRequest& r) {
  if (r.Action == kReadRegistersAction) {
    if (Status valid = validateNetworkOffsets(r.Offsets, false); !valid) return fail(valid.error());
  } else if (r.Action == kWriteRegisterAction) {
    if (Status valid = validateNetworkOffsets(r.Offsets, true); !valid) return fail(valid.error());
    // The value is tested for presence before it is dereferenced, and for range before it is
    // narrowed: 4294967295 passes, 4294967296 does not.
    if (r.Offsets.size() != 1 || !r.Value || *r.Value < 0 || *r.Value > int64_t(UINT32_MAX)) return fail(kWriteNeedsOne);
  } else if (r.Action == kRestartNetworkAction) {
    // Nothing to check: the request is always the same.
  } else if (r.Action == kReadRegisterFieldsAction) {
    // Only the error matters here; the task passes the group and IDs on again itself.
    if (auto selection = serialRegisterSelection(r.FieldGroup, r.FieldIDs); !selection) return fail(selection.error());
  } else if (r.Action == kWriteRegisterFieldsAction) {
    // The patches made here are the ones the task writes, so a bad edit fails before anything is
    // sent.
    return prepareRegisterEdits(r.FieldEdits);
  } else {
    // Refusing other actions here lets runRegisterTask treat its last branch as a field action.
    return fail(kUnknownAction);
  }
  return std::vector<FieldPatch>{};
}

Status runRegisterTask(RCUService& service, std::stop_token ctx, const RCUHost& host, const RCURegisterRequest& request,
                       const std::vector<FieldPatch>& patches) {
  NetworkRegisters registers(service, std::move(ctx), host);
  Result<SerialHostResult> result;
  if (request.Action == kReadRegistersAction) {
    result = readRegisters(registers, request);
  } else if (request.Action == kWriteRegisterAction) {
    result = writeRegister(registers, request);
  } else if (request.Action == kRestartNetworkAction) {
    result = restartNetwork(registers);
  } else {
    result = registerFields(registers, request, patches);
  }
  if (!result) {
    // Both outcomes send three elements: host ID, result or null, error text or "". The error is
    // also returned, so that the task itself ends as failed.
    service.emit("rcu-register-result", Json::array({host.ID, nullptr, result.error().message()}));
    return fail(result.error());
  }
  service.emit("rcu-register-result", Json::array({host.ID, *result, ""}));
  return ok();
}

}  // namespace

void from_json(const Json& j, RCURegisterRequest& r) {
  // Starts from defaults, so a reused object keeps nothing of an earlier request.
  r = {};
  readMember(j, "HostID", r.HostID);
  readMember(j, "Action", r.Action);
  readMember(j, "Offsets", r.Offsets);
  readMember(j, "Value", r.Value);
  readMember(j, "FieldGroup", r.FieldGroup);
  readMember(j, "FieldIDs", r.FieldIDs);
  readMember(j, "FieldEdits", r.FieldEdits);
}

// One bad offset refuses the whole list, and the first one found decides the message.
Status validateNetworkOffsets(const std::vector<int64_t>& offsets, bool forWrite) {
  if (offsets.empty() || offsets.size() > kMaxNetworkOffsets) return fail(kOffsetCount);
  for (int64_t o : offsets) {
    if (o < 0 || o > kLastRegisterOffset) return fail(kOffsetRange);
    if (forWrite) {
      // Tests for overlap, since a write covers four bytes: 0x245 reaches 0x248 and is refused,
      // while 0x244 ends just before it and 0x254 starts just after.
      if (o < kNetworkEntryEnd && o + kWordBytes > kNetworkEntryBegin) return fail(kWriteProtected);
      // Also an overlap test: 0x1C5 reaches into the MQTT area and is refused as unaligned, 0x1C8
      // passes, and 0x1C2 ends before the area, so alignment is not asked of it.
      if (o < kNetworkEntryBegin && o + kWordBytes > kMqttConfigBegin && o % kWordBytes != 0) return fail(kMqttUnaligned);
    } else if (o > kNetworkEntryBegin && o < kNetworkEntryEnd && o != kUUIDFirstWord && o != kUUIDSecondWord) {
      // Reading is allowed at 0x248 itself and at the two UUID words; 0x24D, for example, would
      // start inside a word.
      return fail(kUUIDStart);
    }
  }
  return ok();
}

Status startRegisterTask(RCUService& service, const RCURegisterRequest& request) {
  auto patches = checkRequest(request);
  if (!patches) return fail(patches.error());
  // The task holds its own copies of the request and patches, so the caller's may go away. The
  // service is captured by reference and must outlive the task.
  return service.start(request.HostID, kTitle,
                       [&service, request, patches = std::move(*patches)](std::stop_token ctx, const RCUHost& host) {
                         return runRegisterTask(service, std::move(ctx), host, request, patches);
                       });
}
