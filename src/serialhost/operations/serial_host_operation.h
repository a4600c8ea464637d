// The actions of SerialHostOperation on an RCU host over the serial line: read the MAC, switch
// the debug output, read and write the model texts, drive the local outputs, read and write raw
// registers and named register fields, and ask the host to restart its network.
#pragma once

#include "base/error.h"
#include "rcunet/device_control.h"
#include "serialhost/host_result.h"
#include "serialhost/operations/serial_host_line.h"
#include "serialhost/operations/serial_host_request.h"

// What an operation ended with: whatever it obtained, and the error when it failed.
struct SerialHostOutcome {
  SerialHostResult result;
  Status status;
};

// Puts the port at the application rate, then performs the plan's action over `line`, each
// exchange sent once. `progress` is told every progress report of a device control run. Runs
// on the caller's thread; the line's stop token ends it with the cancellation error (wrapped by
// the action's own message where the action has one).
SerialHostOutcome runSerialHostOperation(SerialHostLine& line, const SerialHostPlan& plan,
                                         const ControlProgressFn& progress);
