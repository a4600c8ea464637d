// The page's methods of the RCU host upgrade: RCUChooseFirmware and RCUChooseConfig pick and
// check a file; RCUUpgrade and RCUConfigDownload start the upgrade task on the RCU service.
#include <string>

#include "app/app.h"
#include "rcunet/rcu_service.h"
#include "rcuupgrade/host_upgrade.h"
#include "rcuupgrade/rcu_files.h"

void App::bindUpgradeMethods() {
  methods_.bind("RCUChooseFirmware", [this] { return RCUChooseFirmware(dialogs()); });
  methods_.bind("RCUChooseConfig", [this] { return RCUChooseConfig(dialogs()); });
  methods_.bind("RCUUpgrade", [this](std::string hostID, std::string path, std::string md5) {
    return startRcuTaskAwake("正在升级 RCU 主机", [&] { return startRCUUpgrade(*rcu_, hostID, path, md5); });
  });
  methods_.bind("RCUConfigDownload", [this](std::string hostID, std::string path, std::string md5) {
    return startRcuTaskAwake("正在向 RCU 主机下发配置",
                             [&] { return startRCUConfigDownload(*rcu_, hostID, path, md5); });
  });
}

void App::TestUseRCUUpgrade(uint16_t tftpPort, std::chrono::milliseconds reportWindow) {
  rcu_->setUpgradeSettings({.tftpPort = tftpPort, .reportWindow = reportWindow});
}
