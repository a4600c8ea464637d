// The two read-only host tasks on a host's bus devices: the device list (RCUDevices) and the
// device details (RCUDetails). Each checks its input, then starts a host task on the service.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "rcunet/rcu_device.h"
#include "rcunet/rcu_service.h"

// Starts the task "读取设备列表": pages through the host's device list from index 0, emitting
// "rcu-devices" (host ID, every device read so far, total) after each page. Errors: those of
// RCUService::start.
Status startDeviceList(RCUService& service, const std::string& hostID);

// Starts the task "查询设备详情" for `devices` in order, emitting "rcu-detail" (host ID, the
// device with Detail or Error) for each. Errors: "请选择需要查询的设备" for an empty list,
// "设备类型和地址应在 0～255 范围内", then those of RCUService::start.
Status startDeviceDetails(RCUService& service, const std::string& hostID,
                          const std::vector<RCUDeviceSelection>& devices);
