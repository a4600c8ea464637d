// The direct-connection operations behind the page's DirectNetwork* methods: the check of a
// DirectConfig, the list of adapters, the preview, the status, and apply and restore, each
// with the backup first, the result read back and compared, and on a failed apply the
// automatic roll-back.
//
// Apply and restore must not overlap a UDP link or the RCU network: the program hands in
// HoldLinks, which takes the App's lock and the RCU service's control lock (in this order,
// after the manager's mu) and keeps them for the whole change.
//
// Thread rules: every member may be called from any thread; the manager's mu serialises them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "directnet/direct_manager.h"
#include "directnet/direct_types.h"

inline constexpr char kDirectBadAdapter[] = "请选择有效的以太网卡";
inline constexpr char kDirectBadIPv4[] = "请输入有效的 IPv4 地址和子网掩码";
inline constexpr char kDirectBadMask[] = "子网掩码须连续，前缀长度为 1～30";
inline constexpr char kDirectBadHost[] = "直连 IP 须为有效主机地址，不能使用回环、链路本地、网络或广播地址";
inline constexpr char kDirectBadSubnet[] = "PC 与 RCU 须在同一子网，并使用不同的 IP";
inline constexpr char kDirectUdpLinkOpen[] = "请先关闭 UDP 透传连接";
inline constexpr char kDirectNetworkOpen[] = "请先停止网络任务并关闭网络";
inline constexpr char kDirectBackupExists[] = "请先退出当前直连模式并恢复原网卡配置，再应用新的配置";
inline constexpr char kDirectBackupFailed[] = "备份失败，未修改网卡：%w";
inline constexpr char kDirectReadBackDiffers[] = "应用后回读的网卡配置与目标不一致";
inline constexpr char kDirectApplyRolledBack[] = "应用失败，原网卡配置已恢复：%w";
inline constexpr char kDirectApplyRollbackFailed[] = "应用失败：%v；恢复失败，备份已保留：%w";

// The prefix length of a valid config, or the first of the check's errors.
Result<int> directPrefix(const DirectConfig& config);

// The settings written for a direct connection: the PC's one static address, no gateways, no
// static DNS, DHCP off. `before` is the adapter as it was (its name, and whether the system
// can keep the address persistently).
DirectSnapshot directConfiguration(const DirectConfig& config, int prefix, const DirectSnapshot& before);

// The App's and the RCU service's locks, held while it lives.
class DirectLinksHold {
 public:
  virtual ~DirectLinksHold() = default;
  // The program is shutting down.
  virtual bool shuttingDown() const = 0;
  // directLinksIdle: kDirectUdpLinkOpen or kDirectNetworkOpen, else success.
  virtual Status idle() const = 0;
};
using HoldLinks = std::function<std::unique_ptr<DirectLinksHold>()>;

class DirectNetwork {
 public:
  DirectNetwork(DirectManager& manager, HoldLinks holdLinks);

  // DirectNetworkStatus.
  Result<DirectStatus> status();
  // DirectNetworkAdapters: no lock, no elevation.
  Result<std::vector<DirectAdapter>> adapters();
  // DirectNetworkPreview: the adapter's settings, without elevation; the ID is not checked.
  Result<DirectSnapshot> preview(const std::string& adapterID);
  // DirectNetworkApply.
  Status apply(const DirectConfig& config);
  // DirectNetworkRestore.
  Status restore(bool force);
  // Whether this process has an unrestored direct configuration.
  bool session();
  // The program's exit: restores an active session without force and releases the lock file
  // in any case; returns the restore's failure.
  Status restoreAtExit();

 private:
  // Steps of apply after the checks, with every lock held.
  Status applyLocked(const DirectConfig& config, int prefix);

  DirectManager& manager_;
  const HoldLinks holdLinks_;
};
