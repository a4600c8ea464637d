// rcu-sim's control channel: one command per line (on standard input), one answer line each,
// beginning with "ok" or "error".
//
//   devices                          ok <n>, then "device address=… kind=… area=… listen=…" lines
//   flash ADDR START LENGTH          ok <hex bytes without blanks>     (numbers decimal or 0x-hex)
//   crc ADDR START LENGTH            ok <CRC-16/MODBUS of those flash bytes, 4 hex digits>
//   eeprom ADDR                      ok <hex bytes>
//   fault ADDR KEY=VALUE…            keys: drop=N corrupt=N on=COMMAND (drop and corrupt only
//                                    its replies) delay=MS noboot=0|1 silent=0|1
//                                    stuck=ADDRESS|none, or "clear"
//   wire on|off                      wire-time emulation
//   stats                            ok frames=N replies=N wire_ms=N
//   quit                             ok, then the simulator ends
//
// Thread-safe as far as the bus is.
#pragma once

#include <string>
#include <string_view>

#include "sim/sim_bus.h"

class SimControl {
 public:
  explicit SimControl(SimBus& bus) : bus_(bus) {}

  // Runs one command line; the answer, possibly several lines, without the final line end.
  std::string execute(std::string_view line);

  // True once "quit" was given.
  bool quit() const { return quit_; }

 private:
  SimBus& bus_;
  bool quit_ = false;
};
