// The control channel's commands for the simulated RCU hosts (one line each, one answer line
// beginning with "ok" or "error"):
//
//   hosts                                  ok <n>, then "host ADDRESS searches=N requests=N" lines
//   host ADDRESS:PORT fault KEY=VALUE…     keys: silent=0|1 delay=MS otherhead=0|1 wrongpage=0|1
//                                          nodetail=TYPE:ADDRESS (repeatable), or "clear"
//   host ADDRESS:PORT info BYTES           answers the search with a block of that many bytes
//   host ADDRESS:PORT log|sram|readfault … its log area, SRAM and failing blocks (host_memory.h)
//   host ADDRESS:PORT upgrade KEY=VALUE…   the upgrade side (host_upgrade.h): newapp=TEXT
//                                          restart=MS refuse=STATUS tftperror=BLOCK tftpcode=N
//                                          loseacks=N silentfrom=BLOCK md5bad nonotify noreport
//                                          foreign wrongmac short (=0|1), or "clear"
//
// Thread-safe as far as the hosts are.
#pragma once

#include <string>
#include <string_view>

#include "sim/rcu_host_server.h"

// True when `line` is one of the commands above (the caller then runs it here).
bool isHostCommand(std::string_view line);

// Runs one command; the answer, possibly several lines, without the final line end.
std::string executeHostCommand(SimHostServer& server, std::string_view line);

// `count` hosts, five to an address on the ports 3341–3345, on addresses counting up from
// `first`; AA55 and AA56 in turn, each with its own MAC, room number and 12 devices.
std::vector<SimHostSpec> hostBlock(Ipv4Address first, int count);
