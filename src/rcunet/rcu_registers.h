// Register access over the network (RCURegisters): raw reads, a checked single write, the
// network restart request and named register fields, each as the host task "映射寄存器操作"
// that ends with the event "rcu-register-result" (host ID, SerialHostResult or null, error text).
//
// Register packets (numbers little-endian):
//   0x30 read   request: n, n offsets (4 bytes)      reply: n, n pairs of offset and value (1 + 8n)
//   0x31 write  request: n, n pairs of offset, value  reply: one status byte, 1 = written
// Reads are retried (Retry extra attempts); writes are sent once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "rcunet/rcu_service.h"
#include "serialhost/register_fields.h"

inline constexpr char kReadRegistersAction[] = "read-registers";
inline constexpr char kWriteRegisterAction[] = "write-register";
inline constexpr char kRestartNetworkAction[] = "restart-network";

// The most offsets one raw read or write request may name.
inline constexpr size_t kMaxNetworkOffsets = 35;
// The highest offset of a register word.
inline constexpr int64_t kLastRegisterOffset = 0xFFC;

// A register request from the page. Numbers stay as sent until the checks have accepted them.
struct RCURegisterRequest {
  std::string HostID;
  std::string Action;                   // one of the actions above, "read-register-fields", "write-register-fields"
  std::vector<int64_t> Offsets;         // read-registers, write-register
  std::optional<int64_t> Value;         // write-register: 32 bits
  std::string FieldGroup;               // read-register-fields
  std::vector<std::string> FieldIDs;    // read-register-fields
  std::vector<SerialRegisterEdit> FieldEdits;  // write-register-fields
};
// Member names are matched without regard to case; a missing or null member stays empty.
void from_json(const Json& j, RCURegisterRequest& r);

// The offset rules of raw access: 1 to 35 offsets, each at most 0xFFC; a write may not touch
// the network operation entry and the UUID (0x248–0x253) and must be 4-byte aligned within the
// MQTT configuration (0x1C8–0x247); a read inside 0x249–0x253 must start at 0x24C or 0x250.
Status validateNetworkOffsets(const std::vector<int64_t>& offsets, bool forWrite);

// Checks the request by its action (nothing is sent when a check fails), then starts the task on
// request.HostID. Errors: the offset rules, "写入需要一个偏移和一个 32 位值", the field selection
// and edit errors, "未知寄存器操作", those of RCUService::start.
Status startRegisterTask(RCUService& service, const RCURegisterRequest& request);
