// rcu-netadm, the network helper of the direct connection on Linux: one request (a JSON object
// with "Action" and the action's members) in, one reply envelope out, {"OK":true,"Data":…} or
// {"OK":false,"Error":"…"}.
//
//   "adapters"                  → the Ethernet adapters
//   "snapshot" {"ID"}           → the settings of that adapter
//   "set" {"Snapshot"}          → applies the snapshot, then answers the adapter's settings
#pragma once

#include <string>
#include <string_view>

#include "directnet/netadm/linux_network.h"

// The compact envelope answering `request`; every failure, a request that is no JSON object
// included, becomes an envelope with OK false.
std::string netAdmReply(std::string_view request, LinuxNetwork& network);
