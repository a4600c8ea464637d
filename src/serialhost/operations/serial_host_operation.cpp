/*
 * Carries out one planned action on the host. runSerialHostOperation sets the baud rate, then
 * perform picks the function by the action's name, and that function talks through the one
 * SerialHostLine, so all exchanges share its sequence counter. Results go into the caller's
 * SerialHostResult as they are obtained, and an error returned afterwards leaves them there.
 * Writes of models and single registers are read back and compared, except for the network
 * operation entry.
 */
#include "serialhost/operations/serial_host_operation.h"

#include <utility>

#include "link/rcu_commands.h"
#include "rcunet/rcu_registers.h"
#include "serialhost/host_identity.h"
#include "serialhost/register_access.h"
#include "serialhost/register_fields.h"

namespace {

// The status byte that counts as success for model writes, register writes, the network restart
// and music control; any other value is reported as a refusal.
constexpr uint8_t kAccepted = 0x01;
constexpr uint32_t kRestartValue = 1;
// Two 64-byte texts, 128 bytes in all. Unlike the block that is written, the reply has no flag
// byte in front.
constexpr size_t kModelReplyBytes = 2 * kHostModelFieldBytes;
constexpr char kRestartAnswered[] = "主机已应答网络重启请求";

Status readModels(SerialHostLine& line, SerialHostResult& result) {
  auto reply = line.exchange(rcucmd::kSerialReadModels, Bytes{0x00}, kModelReplyBytes, false);
  if (!reply) return fail(reply.error());
  const ByteView models(*reply);
  result.Models = {parseHostModel(models.first(kHostModelFieldBytes)),
                   parseHostModel(models.subspan(kHostModelFieldBytes))};
  return ok();
}

// Writes the prepared block, then reads both texts back into the result. Three failures are kept
// apart: no confirmed answer, a refusal by status, and a write that was answered but could not be
// read back or differs.
Status writeModels(SerialHostLine& line, const SerialHostPlan& plan, SerialHostResult& result) {
  auto reply = line.exchange(rcucmd::kSerialWriteModels, plan.modelBlock, 1, false);
  // Without a valid reply the host may or may not have stored the texts, so the message asks for a
  // read before anything else is concluded.
  if (!reply) return fail(wrapf(reply.error(), "型号写入结果未确认，请先读取核对：%w", reply.error()));
  if ((*reply)[0] != kAccepted) return fail(errorf("RCU 拒绝写入型号，状态 0x%02X", (*reply)[0]));
  if (Status read = readModels(line, result); !read) {
    return fail(wrapf(read.error(), "收到写入应答，回读失败：%w", read.error()));
  }
  const SerialHostModels& wanted = plan.request.Models;
  // An empty text was not part of the write, so only the texts that were asked for are compared.
  // The result already holds what the host returned, also when this fails.
  if ((!wanted.Module.empty() && wanted.Module != result.Models.Module) ||
      (!wanted.Board.empty() && wanted.Board != result.Models.Board)) {
    return fail("RCU 型号回读与写入值不一致，请重新读取");
  }
  return ok();
}

Status readMac(SerialHostLine& line, SerialHostResult& result) {
  auto read = line.readRegisters({kHostMacRegister});
  if (!read) return fail(read.error());
  // at(0) exists because a successful readRegisters returns one entry per requested offset.
  result.MAC = hostMacText(read->at(0).Value);
  return ok();
}

Status readRegisters(SerialHostLine& line, const SerialHostRequest& request, SerialHostResult& result) {
  auto read = line.readRegisters(std::vector<uint32_t>(request.Offsets.begin(), request.Offsets.end()));
  if (!read) return fail(read.error());
  result.Registers = std::move(*read);
  return ok();
}

Status writeRegister(SerialHostLine& line, const SerialHostRequest& request, SerialHostResult& result) {
  const auto offset = uint32_t(request.Offsets.at(0));
  const auto value = uint32_t(*request.Value);
  // The protected flag follows from the offset alone, before anything is sent.
  auto status = line.writeRegisters({{offset, value}}, touchesCredentialArea(offset));
  if (!status) return fail(wrapf(status.error(), "寄存器写入结果未确认：%w", status.error()));
  if (*status != kAccepted) return fail(errorf("RCU 报告寄存器写入失败，状态 0x%02X", *status));
  if (offset == kNetworkOperationEntry) {
    // The entry reads 0 whatever was written: there is nothing to read back.
    result.Message = (value & kRestartValue) != 0 ? kRestartAnswered : "网络操作已应答，读取值固定为 0";
    return ok();
  }
  auto readBack = line.readRegisters({offset});
  if (!readBack) return fail(wrapf(readBack.error(), "收到写入应答，寄存器回读失败：%w", readBack.error()));
  // Stored before the comparison, so the caller also gets a value that differs from the one
  // written.
  result.Registers = std::move(*readBack);
  if (result.Registers.at(0).Value != value) return fail("寄存器回读与写入值不一致，请重新读取");
  return ok();
}

Status restartNetwork(SerialHostLine& line, SerialHostResult& result) {
  auto status = line.writeRegisters({{kNetworkOperationEntry, kRestartValue}}, false);
  if (!status) return fail(wrapf(status.error(), "网络重启请求结果未确认：%w", status.error()));
  if (*status != kAccepted) return fail(errorf("主机拒绝网络重启请求（0x%02X）", *status));
  result.Message = kRestartAnswered;
  return ok();
}

Status setDebug(SerialHostLine& line, const SerialHostRequest& request, SerialHostResult& result) {
  const auto mask = uint8_t(request.DebugMask);
  if (Status s = line.setDebug(mask); !s) return s;
  // Set only after the echo has confirmed the mask; on failure the result keeps its default 0.
  result.DebugMask = mask;
  return ok();
}

Status deviceControl(SerialHostLine& line, const SerialHostPlan& plan, const ControlProgressFn& progress,
                     SerialHostResult& result) {
  const DeviceControl& control = plan.request.Control;
  const bool music = control.Kind == "music";
  line.log().log("info", deviceControlLogText(control));
  // Sends one packet for runDeviceControl. Music packets wait for a status byte, so a refusal can
  // stop the run; the other kinds are done once the link has taken the frame, and nothing confirms
  // that the host acted.
  auto send = [&](ByteView packet) -> Status {
    if (!music) return line.sendCommand(rcucmd::kSerialDeviceControl, packet);
    auto reply = line.exchange(rcucmd::kSerialDeviceControl, packet, 1, false);
    if (!reply) return fail(reply.error());
    if ((*reply)[0] != kAccepted) return fail(errorf("主机拒绝音频控制请求（0x%02X）", (*reply)[0]));
    return ok();
  };
  DeviceControlRun run = runDeviceControl(line.ctx(), plan.controlPackets, music, send, progress);
  // The message is taken over whether or not the run succeeded; success is told by the status
  // alone.
  result.Message = run.result.Message;
  return run.status;
}

Status registerFields(SerialHostLine& line, const SerialHostPlan& plan, SerialHostResult& result) {
  const SerialHostRequest& request = plan.request;
  // The field procedure gets the line as two callbacks, one for register reads and one for raw
  // exchanges, so its traffic takes sequence numbers from the same counter.
  auto values = runRegisterFields(
      plan.patches, [&](const std::vector<uint32_t>& offsets) { return line.readRegisters(offsets); },
      [&](uint8_t command, ByteView data, size_t replyLength, bool protectedFlag) {
        return line.exchange(command, data, replyLength, protectedFlag);
      },
      RegisterFieldsRequest{request.Action, request.FieldGroup, request.FieldIDs});
  if (!values) return fail(values.error());
  result.FieldValues = std::move(*values);
  return ok();
}

Status perform(SerialHostLine& line, const SerialHostPlan& plan, const ControlProgressFn& progress,
               SerialHostResult& result) {
  const SerialHostRequest& request = plan.request;
  const std::string& action = request.Action;
  if (action == kDeviceControlAction) return deviceControl(line, plan, progress, result);
  if (action == kSetDebugAction) return setDebug(line, request, result);
  if (action == kReadRegisterFieldsAction || action == kWriteRegisterFieldsAction) {
    return registerFields(line, plan, result);
  }
  if (action == kRestartNetworkAction) return restartNetwork(line, result);
  if (action == kReadRegistersAction) return readRegisters(line, request, result);
  if (action == kWriteRegisterAction) return writeRegister(line, request, result);
  if (action == kReadMacAction) return readMac(line, result);
  if (action == kWriteModelsAction) return writeModels(line, plan, result);
  if (action == kReadModelsAction) return readModels(line, result);
  // Reached when the name matches none of the actions above; nothing has been sent for the action
  // by then.
  return fail("未知 RCU 主机操作");
}

}  // namespace

SerialHostOutcome runSerialHostOperation(SerialHostLine& line, const SerialHostPlan& plan,
                                         const ControlProgressFn& progress) {
  // If the rate switch fails, its error becomes the outcome, the result stays empty and the action
  // is not started.
  SerialHostOutcome outcome{.status = line.switchToAppBaud()};
  if (outcome.status) outcome.status = perform(line, plan, progress, outcome.result);
  return outcome;
}
