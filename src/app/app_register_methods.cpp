// The page's methods of host maintenance over the network and of the register field table:
// RCURegisters, RCUDeviceControl and SerialRegisterFields. The network ones run as host tasks
// of the RCU service made by bindRcuMethods().
#include <string>

#include "app/app.h"
#include "rcunet/rcu_device_control.h"
#include "rcunet/rcu_registers.h"
#include "serialhost/register_fields.h"

void App::bindRegisterMethods() {
  methods_.bind("RCURegisters", [this](RCURegisterRequest request) { return startRegisterTask(*rcu_, request); });
  methods_.bind("RCUDeviceControl", [this](std::string hostID, DeviceControl control) {
    return startDeviceControl(*rcu_, hostID, control);
  });
  methods_.bind("SerialRegisterFields", [] { return serialRegisterFieldTable(); });
}
