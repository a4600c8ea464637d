// The bus devices behind an RCU host as the host lists and describes them (command 0x73): the
// device record, the device type names, and the codec of list pages and detail replies.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

// The most pairs a list page may carry.
inline constexpr int kMaxDevicesPerPage = 244;
// A detail reply with every item: sub-command, status, type and address echoes, 14 item bytes.
inline constexpr size_t kDetailReplyBytes = 18;

inline constexpr char kDeviceListStatus[] = "设备列表状态 0x%02X";
inline constexpr char kDeviceListIncomplete[] = "设备列表回复不完整";
inline constexpr char kDeviceListInconsistent[] = "设备列表分页数据异常";

// One bus device of a host.
struct RCUDevice {
  int Type = 0;     // 0–255
  int Address = 0;  // 0–255
  std::string Name;              // name of the type; empty for an unknown type
  std::optional<Json> Detail;    // the detail items once read (null before)
  std::string Error;             // why reading the details failed; empty otherwise
};
void to_json(Json& j, const RCUDevice& d);

// A device the page names for RCUDetails: only Type and Address are read, as sent, so that
// values outside 0–255 can be refused.
struct RCUDeviceSelection {
  int64_t Type = 0;
  int64_t Address = 0;
};
void from_json(const Json& j, RCUDeviceSelection& d);

// The name of a device type code (0–58); empty for any other code.
std::string deviceTypeName(int type);

// A device with its type's name.
RCUDevice makeDevice(uint8_t type, uint8_t address);

// One valid list page.
struct DeviceListPage {
  int total = 0;                                  // devices the host has
  std::vector<std::pair<uint8_t, uint8_t>> pairs; // (type, address), in reply order
};

// Reads the list reply `data` (begins 0x01, status) to the request for `start`. Fails with
// kDeviceListStatus, kDeviceListIncomplete or kDeviceListInconsistent, checked in that order.
Result<DeviceListPage> parseDeviceListPage(ByteView data, int start);

// The detail items of a detail reply of at least kDetailReplyBytes bytes.
Json decodeDeviceDetail(ByteView data);
