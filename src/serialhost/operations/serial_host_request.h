// The page's request for one maintenance action on an RCU host over the serial line
// (SerialHostOperation), and its checks: everything that can be refused is refused here, before
// the link is taken and anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "bootloader/frame.h"
#include "rcunet/device_control.h"
#include "serialhost/host_result.h"
#include "serialhost/register_edits.h"
#include "serialhost/register_fields.h"

// Actions besides those of network register access (rcunet/rcu_registers.h: "read-registers",
// "write-register", "restart-network") and of the register fields (register_access.h).
inline constexpr char kReadMacAction[] = "read-mac";
inline constexpr char kSetDebugAction[] = "set-debug";
inline constexpr char kReadModelsAction[] = "read-models";
inline constexpr char kWriteModelsAction[] = "write-models";
inline constexpr char kDeviceControlAction[] = "device-control";

// The RCU host as a device search reports it.
inline constexpr int kRCUHostKind = 0x1A;
// The most registers one raw read or write on the serial line may name.
inline constexpr size_t kMaxSerialOffsets = 10;
inline constexpr int64_t kMaxSerialTimeoutMS = 60000;
inline constexpr int64_t kMaxDebugMask = 127;  // seven categories

// The request as the page sends it; JSON members are the field names, matched without regard to
// case; missing or null members stay empty. Numbers stay as sent until the checks accept them.
struct SerialHostRequest {
  DeviceControl Control;                        // device-control
  ::Device Device;                              // every action: must be the RCU host in APP
  std::string Action;
  SerialHostModels Models;                      // write-models
  int64_t DebugMask = 0;                        // set-debug
  int64_t TimeoutMS = 0;                        // reply timeout of each exchange
  std::vector<int64_t> Offsets;                 // read-registers, write-register
  std::optional<int64_t> Value;                 // write-register: 32 bits
  std::string FieldGroup;                       // read-register-fields
  std::vector<std::string> FieldIDs;            // read-register-fields
  std::vector<SerialRegisterEdit> FieldEdits;   // write-register-fields
};
void from_json(const Json& j, SerialHostRequest& r);

// A request that passed its checks, with what the checks built for its action.
struct SerialHostPlan {
  SerialHostRequest request;
  std::vector<Bytes> controlPackets;  // device-control: the packets to send
  Bytes modelBlock;                   // write-models: the 129-byte model block
  std::vector<FieldPatch> patches;    // write-register-fields: the bytes to write
};

// Checks `request` in order: the host ("请选择处于 APP 区的 RCU 主机"), the timeout
// ("等待回复时间须为 1～60000 毫秒"), then the action's own checks (debug mask, model texts,
// control packets, offsets and value, field selection or edits; "未知 RCU 主机操作" for an
// action not known). Pure.
Result<SerialHostPlan> planSerialHostOperation(SerialHostRequest request);
