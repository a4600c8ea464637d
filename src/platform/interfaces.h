// The network interfaces of this machine with their IPv4 addresses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/ipv4.h"

struct InterfaceAddress {
  Ipv4Address ip;
  Ipv4Address mask;                      // 255.255.255.0
  std::optional<Ipv4Address> broadcast;  // the directed broadcast address, when the interface has one

  // The number of leading one bits of the mask (24 for 255.255.255.0).
  int prefixLength() const;
};

struct NetInterface {
  int index = 0;     // the system's interface index
  std::string name;  // "eth0"
  bool up = false;
  bool broadcast = false;
  bool loopback = false;
  bool running = false;
  bool pointToPoint = false;
  bool multicast = false;
  Bytes hardwareAddress;                    // the MAC, empty when the interface has none
  std::vector<InterfaceAddress> addresses;  // IPv4 only, in the order the system lists them
};

// Every interface, in index order, with its IPv4 addresses. Errors carry the system's text.
Result<std::vector<NetInterface>> listInterfaces();
