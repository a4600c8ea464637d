// The serial port list of the serial tool: the ports present, in the order the user expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/serial_port.h"

// One serial port for the page. JSON members are the field names.
struct PortOption {
  std::string Name;         // as the system names it ("COM3", "/dev/ttyUSB0")
  std::string Description;  // the device's friendly name; empty when unknown

  bool operator==(const PortOption&) const = default;
};

void to_json(Json& j, const PortOption& p);

// True when port `a` is listed before port `b`. Names of the form COM<number> (any case)
// compare by their numbers (COM2 before COM10). Other names whose texts before a trailing
// decimal number are equal compare by those numbers (/dev/ttyUSB2 before /dev/ttyUSB10, as
// COM numbers do on Windows). All else compares byte by byte.
bool portNameBefore(const std::string& a, const std::string& b);

// The environment variable through which a program started beside this one (the demo's
// simulator) announces ports that the system's list leaves out, such as pseudo-terminals:
// paths separated by ':'.
inline constexpr char kExtraPortsVariable[] = "RCU_EXTRA_PORTS";
inline constexpr char kExtraPortDescription[] = "附加端口";

// `listed` followed by each path of `extra` (':'-separated) that names a terminal device now
// (symbolic links followed) and is not listed already, in the order given, described as
// kExtraPortDescription.
std::vector<PortOption> withExtraPorts(std::vector<PortOption> listed, std::string_view extra);

// `ports` sorted by portNameBefore, keeping the order of names that compare equal. The rule is
// not a strict ordering over every mix of names (COM10 < COM1X < COM2 < COM10), so the sort
// only ever moves a name past the names it is listed before.
std::vector<PortOption> sortPorts(const std::vector<SerialPortInfo>& ports);
