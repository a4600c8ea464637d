// The page's methods of the RCU network: RCUAdapters, RCUOpen, RCUClose, RCUSearch, RCUStop,
// RCUDevices and RCUDetails. The service lives for the whole run and is also the serial tool's
// host exclusion.
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/interfaces.h"
#include "rcunet/device_tasks.h"
#include "rcunet/rcu_service.h"
#include "rcunet/search_targets.h"

void App::bindRcuMethods() {
  rcu_ = std::make_unique<RCUService>(*this, SessionLog::openerIn(std::filesystem::path(dir_) / "logs" / "network"));
  hostExclusion_ = rcu_.get();

  // Interfaces that cannot be listed are left out: the automatic entry is always there.
  methods_.bind("RCUAdapters", [] {
    return rcuAdapters(listInterfaces().value_or(std::vector<NetInterface>{}));
  });
  methods_.bind("RCUOpen", [this](RCUConfig config) { return rcu_->open(config); });
  methods_.bind("RCUClose", [this] { return rcu_->close(); });
  methods_.bind("RCUSearch", [this] { return rcu_->search(); });
  methods_.bind("RCUStop", [this] { rcu_->stop(); });
  methods_.bind("RCUDevices", [this](std::string hostID) { return startDeviceList(*rcu_, hostID); });
  methods_.bind("RCUDetails", [this](std::string hostID, std::vector<RCUDeviceSelection> devices) {
    return startDeviceDetails(*rcu_, hostID, devices);
  });
}
