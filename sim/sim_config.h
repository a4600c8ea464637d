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
#include "sim/sim_device.h"

struct SimConfig {
  std::vector<DeviceConfig> devices;
  std::string link;  // symbolic link to the bus terminal; empty for none
  std::string udp;   // "127.0.0.1:3341" for a pass-through host; empty for none
  bool wire = false;
};

Result<DeviceConfig> parseDeviceSpec(std::string_view spec);
// Replaces what the file names in `config`; devices are added.
Status applyConfigJson(std::string_view text, SimConfig& config);

// The demo installation: three devices on a bus behind /tmp/rcu-sim-bus and a pass-through host
// on 127.0.0.1:3341 (an RCU device in its application, one already in Boot, a dimmer).
SimConfig demoConfig();

// Reads the command line (without the program name): --demo, --config FILE, --device SPEC
// (repeatable), --link PATH, --udp HOST:PORT (or "none"), --wire.
Result<SimConfig> parseArgs(const std::vector<std::string>& args);

inline constexpr char kSimUsage[] =
    "usage: rcu-sim [--demo] [--config FILE] [--device SPEC]... [--link PATH] [--udp HOST:PORT|none] [--wire]\n"
    "  SPEC: address=0x10,kind=0x1A,area=app|boot,boot=1,app=1,guid=HEX,name=TEXT,\n"
    "        bootbaud=2400,appbaud=9600,maxdata=4096,maxblock=65535\n";
