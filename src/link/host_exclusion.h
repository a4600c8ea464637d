// The per-host exclusion between the serial tool's UDP pass-through burning and the RCU network
// service's host tasks. The RCU service implements it; the burning task uses it, so neither side
// depends on the other. Implementations are thread-safe.
#pragma once

#include <string>

#include "base/error.h"

class HostExclusion {
 public:
  virtual ~HostExclusion() = default;

  // Claims `ip` as the serial tool's pass-through host (the service's externalHost) unless a host
  // task works on it (busyHost); then fails with "该 RCU 正在进行网络操作，请结束后再烧录".
  virtual Status claimExternalHost(const std::string& ip) = 0;

  // Clears the claim made by claimExternalHost.
  virtual void releaseExternalHost() = 0;
};
