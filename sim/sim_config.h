// What rcu-sim simulates, from its command line and/or a small JSON file.
//
// A device is written as comma-separated key=value pairs (numbers decimal or 0x-hex):
//   address=0x10,kind=0x1A,area=boot,boot=3,app=7,guid=0011AABB,name=Relay,
//   bootbaud=2400,appbaud=9600,maxdata=1024,maxblock=4096
// In JSON the same keys are members of the objects of "devices"; the file may also give "link"
// (symbolic link to the bus terminal), "udp" (host:port of the pass-through host, "" for none)
// and "wire" (wire-time emulation).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sim/rcu_host.h"
#include "sim/sim_device.h"

struct SimConfig {
  std::vector<DeviceConfig> devices;
  std::string link;  // symbolic link to the bus terminal; empty for none
  std::string udp;   // "127.0.0.1:3341" for a pass-through host; empty for none
  bool wire = false;
  std::vector<SimHostSpec> hosts;  // simulated RCU hosts on UDP (rcu_host.h)
  bool allowLan = false;           // hosts may sit outside 127.0.0.0/8 (inside test namespaces only)
  int tftpPort = -1;               // the hosts' TFTP service for upgrades (host_upgrade.h); -1: none
  bool serialHost = false;         // an RCU host's serial port on the bus (serial_host.h)
};

Result<DeviceConfig> parseDeviceSpec(std::string_view spec);
// Replaces what the file names in `config`; devices are added.
Status applyConfigJson(std::string_view text, SimConfig& config);

// The demo installation: three devices on a bus behind /tmp/rcu-sim-bus (an RCU device in its
// application, one already in Boot, a dimmer) and five RCU hosts on 127.0.0.1:3341–3345, heads
// AA55 and AA56 in turn; the one on 3341 passes frames through to the bus.
SimConfig demoConfig();

// Reads the command line (without the program name): --demo, --config FILE, --device SPEC
// (repeatable), --link PATH, --udp HOST:PORT (or "none"), --wire, --host SPEC (repeatable),
// --hosts N[@FIRST-IP], --allow-lan, --tftp-port N|none, --serial-host. Bus devices or RCU hosts, at least one
// of them.
Result<SimConfig> parseArgs(const std::vector<std::string>& args);

inline constexpr char kSimUsage[] =
    "usage: rcu-sim [--demo] [--config FILE] [--device SPEC]... [--link PATH] [--udp HOST:PORT|none] [--wire]\n"
    "  SPEC: address=0x10,kind=0x1A,area=app|boot,boot=1,app=1,guid=HEX,name=TEXT,\n"
    "        bootbaud=2400,appbaud=9600,maxdata=4096,maxblock=65535\n"
    "       [--host HOSTSPEC]... [--hosts N[@FIRST-IP]] [--allow-lan] [--tftp-port N|none] [--serial-host]\n"
    "  HOSTSPEC: address=127.0.0.1:3342,head=AA55|AA56,mac=00:11:22:33:44:55,project=1,room=1203,\n"
    "            devices=N,page=100,info=449,app=TEXT,hotel=TEXT,type=TEXT\n"
    "  --hosts: N hosts, five to an address on the ports 3341-3345 (default from 127.0.0.1)\n"
    "  --tftp-port: the hosts' TFTP service for upgrades (none by default; 69 with --demo, which needs root)\n"
    "  --serial-host: an RCU host's serial port on the bus (maintenance frames), over the register\n"
    "                 map of the first RCU host, at the APP rate of the first device of type 0x1A\n";
