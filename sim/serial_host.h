// An RCU host on the serial bus: besides answering the bus search as a device of type 0x1A in
// its application (a SimDevice on the same bus), it answers the maintenance frames of its
// serial port over the same register map and outputs as its network side:
//
//   frame  00 | sequence | F2 | 00 | length (8 + data, 16 bits) | check | command | data
//   reply  the same layout with command + 0x10; all bytes of a frame sum to 0xFF
//
//   0x05 read registers   → N pairs (sequence as sent)
//   0x06 write registers  → one status byte, 01 written
//   0x07 device control   → music: one status byte, 01 accepted; other kinds: no reply
//   0x09 debug switch     → no frame: the text line "Dbg_Switch:%08X\r\n"
//   0x0B write models     → one status byte (sequence + 1, not reduced mod 16)
//   0x0C read models      → module and board model texts, 64 bytes each (sequence + 1)
//
// The host prints its debug text on the same line, so faults can put chatter before every
// answer, spoil the check byte of replies, make them late or refuse writes.
//
// Thread-safe: the bus's line thread asks it while a test changes faults or looks in.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "sim/host_outputs.h"
#include "sim/register_map.h"

struct SimSerialHostFaults {
  SimRegisterFaults registers;          // register replies and writes, as on the network side
  int wrongSums = 0;                    // the next N reply frames carry a wrong check byte
  std::chrono::milliseconds delay{0};   // every answer comes this much later
  bool refuseModels = false;            // model writes are answered 00 and change nothing
  bool refuseMusic = false;             // music requests are answered 00
  std::string chatter;                  // debug text printed before every answer
  bool silent = false;                  // answers nothing
};

class SimSerialHost {
 public:
  static constexpr size_t kModelBytes = 64;

  // Answers at `baud` over `registers` and `outputs`, which must outlive it.
  SimSerialHost(SimRegisterMap& registers, SimOutputs& outputs, int baud);

  // Whether a frame's first 8 bytes are those of a maintenance request (00 xx F2 00, a command
  // this host knows): the line tells them from bootloader frames by this.
  static bool isRequestHeader(ByteView header);

  // The bytes the host puts on the line for one whole, checked request frame heard at `baud`,
  // in order (debug text, then the reply); nothing at another rate or for what it ignores.
  std::vector<Bytes> hear(ByteView frame, int baud);

  SimSerialHostFaults faults() const;
  void setFaults(SimSerialHostFaults faults);

  // The model texts as stored (without the zero padding).
  std::string module() const;
  std::string board() const;
  void setModels(std::string module, std::string board);
  // The debug output mask last switched to.
  uint8_t debugMask() const;
  // Requests heard, by command.
  int heard(uint8_t command) const;

 private:
  Bytes replyFrame(uint8_t sequence, uint8_t command, ByteView data);

  SimRegisterMap& registers_;
  SimOutputs& outputs_;
  const int baud_;

  mutable std::mutex mu_;
  SimSerialHostFaults faults_;      // guarded by mu_
  std::string module_ = "RCU-T3";   // guarded by mu_
  std::string board_ = "VXA-MB-V2"; // guarded by mu_
  uint8_t debugMask_ = 0;           // guarded by mu_
  int heard_[256]{};                // guarded by mu_
};
