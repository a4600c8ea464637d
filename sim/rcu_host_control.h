// The control channel's commands for the simulated RCU hosts (one line each, one answer line
// beginning with "ok" or "error"):
//
//   hosts                                  ok <n>, then "host ADDRESS searches=N requests=N" lines
//   host ADDRESS:PORT fault KEY=VALUE…     keys: silent=0|1 delay=MS otherhead=0|1 wrongpage=0|1
//                                          nodetail=TYPE:ADDRESS (repeatable), refusewrites=0|1
//                                          corruptreadback=0|1 reorder=0|1 wrongcount=0|1
//                                          refusemusic=0|1 silentafterrestart=0|1, or "clear"
//   host ADDRESS:PORT info BYTES           answers the search with a block of that many bytes
//   host ADDRESS:PORT log|sram|readfault … its log area, SRAM and failing blocks (host_memory.h)
//   host ADDRESS:PORT upgrade KEY=VALUE…   the upgrade side (host_upgrade.h): newapp=TEXT
//                                          restart=MS refuse=STATUS tftperror=BLOCK tftpcode=N
//                                          loseacks=N silentfrom=BLOCK md5bad nonotify noreport
//                                          foreign wrongmac short (=0|1), or "clear"
//   host ADDRESS:PORT state                ok, then its outputs and network restarts
//   host ADDRESS:PORT registers OFFSET…    ok 0x0120=0x64726F57 … (the words as held)
//   host ADDRESS:PORT set OFFSET=VALUE…    ok: sets words directly (numbers decimal or 0x-hex)
//
// Thread-safe as far as the hosts are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/rcu_host_server.h"

// Runs the state, registers or set command of one host (`args`: the command's words from the
// third on; rcu_host_maintenance_control.cpp); nullopt when `args` is none of them.
std::optional<std::string> executeMaintenanceCommand(SimRCUHost& host, const std::vector<std::string_view>& args);

// True when `line` is one of the commands above (the caller then runs it here).
bool isHostCommand(std::string_view line);

// Runs one command; the answer, possibly several lines, without the final line end.
std::string executeHostCommand(SimHostServer& server, std::string_view line);

// `count` hosts, five to an address on the ports 3341–3345, on addresses counting up from
// `first`; AA55 and AA56 in turn, each with its own MAC, room number and 12 devices.
std::vector<SimHostSpec> hostBlock(Ipv4Address first, int count);
