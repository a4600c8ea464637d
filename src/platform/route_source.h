// The local address the system would send from to reach a destination.
#pragma once

#include "base/error.h"
#include "platform/ipv4.h"

// Asks the routing table by connecting a throw-away UDP socket to `destination` (nothing is
// sent) and reading the address it was given. Errors: the system's ("connect …: Network is
// unreachable" when no route leads there).
Result<Ipv4Address> routeSourceAddress(UdpAddress destination);
