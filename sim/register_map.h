// The register map of a simulated RCU host: 4 KiB addressed by byte offset and read and written
// as 32-bit little-endian words, with the host's special offsets. Transport-free: the network
// side (commands 0x30/0x31) and a serial side (0x05/0x06) carry the same request and reply data:
//
//   read   request: n, n offsets (4 bytes)        reply: n, n pairs of offset and value (1 + 8n)
//   write  request: n, n pairs of offset, value   reply: one status byte, 1 = written, 0 = refused
//
// Special offsets: 0x248 is the network operation entry (reads 0; a write of 1 asks for a network
// restart); 0x24C–0x253 the device UUID (writes refused); 0x1C8–0x247 the MQTT configuration,
// whose writes must be 4-byte aligned, with the credentials (key, password) at 0x218–0x247.
// Writes beyond 0xFFC are refused; a write with any refused pair changes nothing.
//
// Thread-safe: a host's serving thread answers while the control channel looks in.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "base/bytes.h"

// What a test or the control channel switches on for the register map.
struct SimRegisterFaults {
  bool refuseWrites = false;     // every write answers 0 and changes nothing
  bool corruptReadBack = false;  // words written earlier read back with their low byte inverted
  bool reorderReply = false;     // read replies list their pairs in reverse order
  bool wrongCount = false;       // read replies carry a count one too high (pairs as asked)
};

class SimRegisterMap {
 public:
  static constexpr size_t kBytes = 4096;
  static constexpr uint32_t kLastWord = 0xFFC;
  static constexpr uint32_t kNetworkEntry = 0x248;
  static constexpr uint32_t kUUIDBegin = 0x24C;
  static constexpr uint32_t kUUIDEnd = 0x254;
  static constexpr uint32_t kMqttBegin = 0x1C8;
  static constexpr uint8_t kWritten = 0x01;
  static constexpr uint8_t kRefused = 0x00;

  // All bytes zero.
  SimRegisterMap() = default;

  // The reply data to a read request; nullopt when the request is malformed (not 1 + 4n bytes).
  std::optional<Bytes> answerRead(ByteView request, const SimRegisterFaults& faults) const;

  struct WriteOutcome {
    uint8_t status = kRefused;
    bool restartRequested = false;  // 1 was written to the network operation entry
  };
  // Carries out a write request; nullopt when it is malformed (not 1 + 8n bytes).
  std::optional<WriteOutcome> answerWrite(ByteView request, const SimRegisterFaults& faults);

  // The 4 bytes at `offset` as the host holds them (0 beyond the map); no fault applies.
  uint32_t word(uint32_t offset) const;
  // Sets bytes directly (the host's own settings; the control channel), cut at the map's end.
  void setBytes(uint32_t offset, ByteView bytes);
  void setWord(uint32_t offset, uint32_t value);

  // Network restarts asked for so far.
  int restarts() const;

 private:
  // Whether the host takes a write of the word at `offset`.
  static bool writable(uint32_t offset);
  uint32_t wordLocked(uint32_t offset) const;

  mutable std::mutex mu_;
  uint8_t bytes_[kBytes]{};      // guarded by mu_
  std::set<uint32_t> written_;   // guarded by mu_: offsets written through answerWrite
  int restarts_ = 0;             // guarded by mu_
};
