// Device control over the network (RCUDeviceControl): the control packets of a DeviceControl
// travel one by one as the data of RCU packets with command 0xD3, as the host task "本地设备控制".
#pragma once

#include <string>

#include "base/error.h"
#include "rcunet/device_control.h"
#include "rcunet/rcu_service.h"

// Builds the packets (their check errors are returned at once, nothing started), then starts the
// host task. The task logs the control line, sends the packets (music: waits Timeout ms for the
// host's 12 15 01 01 answer, one attempt; the other kinds: sent once to the host's address with
// its head, project and MAC, no answer awaited) and emits "rcu-control-result" (host ID,
// DeviceControlResult) after every packet and at a failure. Errors: those of the packets and of
// RCUService::start.
Status startDeviceControl(RCUService& service, const std::string& hostID, const DeviceControl& control);
