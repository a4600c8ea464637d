// An adapter that NetworkManager manages, read and changed through NetworkManager itself (with
// nmcli), so that NetworkManager neither undoes the change nor loses the original:
//
//   persistent store = the device's connection profile (what NetworkManager applies whenever it
//                      connects the device; kept across restarts);
//   active store     = the configuration applied to the device now, as the kernel holds it.
//
// The profile is the one active on the device, else its one available profile. While the device
// is not connected (no carrier, waiting for DHCP, given up) its active store is the profile it
// will apply. A change writes the profile, reapplies it to the device (or activates it, without
// waiting for DHCP) and puts the entries that are not Persistent into the applied configuration
// only, which lasts until NetworkManager connects the device again.
//
// nmcli reaches NetworkManager on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the standard
// socket); pkexec clears that variable, so an elevated helper always talks to the system's own.
// Not thread-safe; the helper runs one request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "directnet/direct_types.h"
#include "directnet/netadm/nmcli_output.h"

class NetworkManagerDevice {
 public:
  // The device `dev` (whose current MAC is `mac`) when NetworkManager runs and manages it;
  // nullopt when it does not run, does not know the device or leaves it unmanaged. A device
  // that NetworkManager manages without a profile to use is an error.
  static Result<std::optional<NetworkManagerDevice>> find(const std::string& dev, const std::string& mac);

  // The adapter's settings; `kernel` is what the kernel holds now (the addresses set by hand
  // and the default routes; AdapterID and Name are kept).
  DirectSnapshot snapshot(DirectSnapshot kernel) const;

  // Writes `target` (already checked) to the profile and the device; changes nothing when
  // entries that are not Persistent cannot be applied because the device is not connected.
  Status apply(const DirectSnapshot& target) const;

 private:
  NetworkManagerDevice() = default;
  bool activated() const;
  bool activeOnDevice() const;

  std::string dev_;
  int state_ = 0;            // NetworkManager's device state (100 connected, 40–90 connecting)
  bool penalized_ = false;   // a failed connectivity check raised the default routes' metric
  std::string activeUuid_;   // the profile active on the device, "" when none
  std::string profileUuid_;  // the profile used
  NmProfile profile_;
  std::vector<std::string> dns_;  // the DNS servers the device uses now
};
