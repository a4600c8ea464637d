// The memory a simulated RCU host lets a client read over command 0x72: its event log, a ring
// between a first and a last address with a write pointer, filled with generated records of
// every type and sub-event; and a range of SRAM with a fixed byte pattern.
//
// Request data (the reply data mirrors it):
//   01                        log area information → 01, status, 0, write pointer, first, last
//   02|03, address(4), len(2) log block (wraps inside the ring) | SRAM block (linear)
//                             → 02|03, status, address(4), len(2), then len data bytes
//
// Faults: a host without a log (status ≠ 0), bounds that make no sense (kept as given and
// reported as they are), and blocks that fail N times by address (a status reply, no reply at
// all, or one data byte fewer than the length field says).
//
// Thread-safe: the server's thread answers while a test or the control channel changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

struct SimLogArea {
  uint32_t first = 0x00100000;         // first host address of the ring
  uint32_t last = 0x0010FFFF;          // last host address of the ring (inclusive)
  uint32_t writePointer = 0x00108000;  // where the next log byte would go
  uint8_t status = 0;                  // non-zero: the host answers that it has no log
  uint32_t seed = 1;                   // of the generated records
};

struct SimSramArea {
  uint32_t base = 0x20000000;
  uint32_t size = 0x00010000;
};

enum class SimBlockFault {
  Status,   // answers with status 0x05
  Timeout,  // answers nothing
  Short,    // the length field is right, one data byte is missing
};

class SimHostMemory {
 public:
  static constexpr size_t kMaxBlock = 440;
  static constexpr uint8_t kFailedStatus = 0x05;

  SimLogArea logArea() const;
  // A new log area; its ring is generated again on first use.
  void setLogArea(SimLogArea area);
  SimSramArea sramArea() const;
  void setSramArea(SimSramArea area);

  // The block at `address` (log or SRAM) fails the next `times` requests in the way given.
  void failBlock(uint32_t address, SimBlockFault fault, int times = 1);
  void clearFaults();

  // `length` bytes of the log from `address` as the host holds them, wrapping inside the ring
  // (what a client that reads that window should receive). Empty when the area is not valid.
  Bytes logBytes(uint32_t address, size_t length);
  // `length` bytes of SRAM from `address` (the pattern, whether or not they are inside the range).
  static Bytes sramBytes(uint32_t address, size_t length);

  // The addresses of the block requests received, in order.
  std::vector<uint32_t> blockRequests() const;

  // The reply data to one request's data; nullopt when the host answers nothing.
  std::optional<Bytes> answer(ByteView request);

 private:
  // The ring from its first address, made for the current area when missing; false when the
  // area's bounds are not valid. Called with mu_ held.
  bool ensureRing();

  struct Failure {
    SimBlockFault fault;
    int times;
  };

  mutable std::mutex mu_;
  SimLogArea log_;                          // guarded by mu_
  SimSramArea sram_;                        // guarded by mu_
  Bytes ring_;                              // guarded by mu_: empty until first used
  std::map<uint32_t, Failure> failures_;    // guarded by mu_
  std::vector<uint32_t> blockRequests_;     // guarded by mu_
};

// The ring of `area` (which must be valid) from its first address: a stream of records whose
// newest byte lies just before the write pointer, so that reading the whole area from the
// write pointer on gives the stream's last (last − first + 1) bytes in order.
Bytes generateLogRing(const SimLogArea& area);

// The control channel's memory commands, "host ADDRESS:PORT" taken off:
//   log first=0x… last=0x… wp=0x… status=N seed=N     changes the log area (keys optional)
//   sram base=0x… size=N                               changes the SRAM range
//   readfault ADDRESS status|timeout|short [TIMES]     a failing block; "readfault clear"
// Returns nullopt when `args` is none of these, else the answer line.
std::optional<std::string> executeMemoryCommand(SimHostMemory& memory, const std::vector<std::string_view>& args);
