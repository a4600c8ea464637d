// The Linux backend of the network helper: Ethernet adapters and their IPv4 settings. Where
// NetworkManager manages the adapter, its settings are read and changed through NetworkManager
// (network_manager.h: the profile is the persistent store). Elsewhere they go through iproute2
// (the kernel's active configuration) and the resolver configuration; nothing written there is
// persistent, and every such snapshot says so (ActiveOnly).
//
// Safety: only the one interface whose ID matches is ever changed, and only Ethernet adapters
// with a device behind them qualify; veth and dummy interfaces (the stand-ins of tests) are
// taken only with `testInterfaces`, and then only inside a namespace made by `ip netns add`
// (never the machine's own), and /etc/resolv.conf is then written only where it is a mount of
// its own (the namespace's file that `ip netns exec` binds over it). Not thread-safe; the helper runs one request.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "directnet/direct_types.h"

struct LinuxNetworkOptions {
  bool testInterfaces = false;
  std::string resolvConf = "/etc/resolv.conf";
};

class LinuxNetwork {
 public:
  explicit LinuxNetwork(LinuxNetworkOptions options) : options_(std::move(options)) {}

  // Every qualifying adapter with its IPv4 addresses.
  Result<std::vector<DirectAdapter>> adapters();
  // The settings of the adapter `id` (any letter case); kDirectNoAdapter when none matches.
  Result<DirectSnapshot> snapshot(const std::string& id);
  // Applies `target` to its adapter in this order: DHCP off, default routes removed, manual
  // addresses removed, the target's addresses added, DHCP on again when asked, its default
  // routes added, DNS. A target that is not well formed changes nothing.
  Status apply(const DirectSnapshot& target);

 private:
  struct Interface;
  Result<std::vector<Interface>> interfaces();
  Result<Interface> find(const std::string& id);
  Result<DirectSnapshot> snapshotOf(const Interface& iface);
  // The addresses set by hand, DHCP (a leased address present) and default routes in the kernel.
  Result<DirectSnapshot> kernelSnapshot(const Interface& iface);
  // Waits (bounded) until the adapter's settings equal `target`.
  Status settle(const Interface& iface, const DirectSnapshot& target);
  Status applyDns(const DirectSnapshot& target);

  const LinuxNetworkOptions options_;
};
