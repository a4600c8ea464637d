// Keeping the computer awake while long work runs (burning firmware, upgrading a host, reading
// a host's log): an interrupted burn can leave a device without firmware. On Linux this is a
// systemd-logind inhibitor lock ("sleep", mode "block") taken over D-Bus: logind hands out a
// file descriptor, and the lock holds until it is closed.
//
// Thread rules: SleepInhibitor::keepAwake may be called from any thread; a SleepLock belongs
// to one owner.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

// A held inhibitor lock; destroying it releases the lock.
class SleepLock {
 public:
  virtual ~SleepLock() = default;
};

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Takes a lock that keeps the system from sleeping; `why` is shown by the system's tools
  // (systemd-inhibit --list). Fails when no lock can be had (no system bus, no logind).
  virtual Result<std::unique_ptr<SleepLock>> keepAwake(std::string_view why) = 0;
};

// The logind inhibitor on the D-Bus bus at `busAddress` ("" = the system bus), asking as
// `who`.
std::unique_ptr<SleepInhibitor> logindInhibitor(std::string busAddress = "", std::string who = "RCU Assistant");
