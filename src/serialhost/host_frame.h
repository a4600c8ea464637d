// Frames of the RCU host's maintenance protocol on its serial line, and the matchers that find
// the host's answer in the raw byte stream of a link.
//
// A frame has the bootloader frame layout with fixed addressing (little-endian numbers):
//   0: 0x00  1: sequence  2: 0xF2  3: 0x00  4–5: total length (8 + data)  6: check byte
//   7: command (the reply carries command + 0x10)  8…: data
// The check byte makes all bytes of the frame sum to 0xFF modulo 256.
//
// The functions are pure; a matcher belongs to one exchange and is fed from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "link/rcu_commands.h"


inline constexpr size_t kHostFrameHeaderBytes = 8;
inline constexpr size_t kHostMaxFrameData = 0xFFFF - kHostFrameHeaderBytes;  // 16-bit length field
inline constexpr uint8_t kHostSequenceModulus = 16;
inline constexpr uint8_t kHostReplyCommandOffset = 0x10;
inline constexpr uint8_t kHostAccepted = 0x01;  // status byte of an accepted write

// A read-only view of one frame that names the bytes of the layout above. It borrows the bytes,
// which must outlive it and hold at least kHostFrameHeaderBytes.
class HostFrameView {
 public:
  // Where the fields start.
  static constexpr size_t kAddressAt = 0;
  static constexpr size_t kSequenceAt = 1;
  static constexpr size_t kTypeAt = 2;
  static constexpr size_t kTargetAt = 3;
  static constexpr size_t kLengthAt = 4;
  static constexpr size_t kCheckAt = 6;
  static constexpr size_t kCommandAt = 7;

  explicit HostFrameView(ByteView bytes) : bytes_(bytes) {}

  uint8_t address() const { return bytes_[kAddressAt]; }    // 0x00
  uint8_t sequence() const { return bytes_[kSequenceAt]; }  // the whole byte: a reply's may be 16
  uint8_t type() const { return bytes_[kTypeAt]; }          // 0xF2
  uint8_t target() const { return bytes_[kTargetAt]; }      // 0x00
  uint16_t length() const { return le16(&bytes_[kLengthAt]); }
  uint8_t command() const { return bytes_[kCommandAt]; }
  ByteView data() const { return bytes_.subspan(kHostFrameHeaderBytes); }

 private:
  ByteView bytes_;
};

// The sequence number of the next exchange: (previous + 1) mod 16.
uint8_t nextHostSequence(uint8_t previous);

// The sequence number the host's reply carries for a request with `sequence`: the same for
// commands 0x05–0x07, sequence + 1 for 0x0B and 0x0C, not reduced mod 16 (15 → 16).
uint8_t hostReplySequence(uint8_t command, uint8_t sequence);

// The request frame for `command` with `data` (at most kHostMaxFrameData bytes).
Bytes buildHostFrame(uint8_t sequence, uint8_t command, ByteView data);

// Finds one reply in a byte stream fed chunk by chunk: bytes 0–5 must equal the expected header
// (0x00, replySequence, 0xF2, 0x00, 8 + replyLength), byte 7 must be command + 0x10, and the
// 8 + replyLength bytes must sum to 0xFF. Bytes before a reply (debug text, other frames,
// noise, a candidate with a wrong sum) are skipped one at a time; a split reply is assembled.
class HostReplyMatcher {
 public:
  HostReplyMatcher(uint8_t replySequence, uint8_t command, size_t replyLength);

  // Takes the next received chunk; true once the reply is found (and on every later call).
  bool feed(ByteView chunk);

  // Whether the reply has been found.
  bool found() const { return found_; }
  // The reply data (exactly replyLength bytes) once found; empty before.
  const Bytes& reply() const { return reply_; }

 private:
  // Whether a reply's header starts `candidate` (at least kHostFrameHeaderBytes long).
  bool headerAt(HostFrameView candidate) const;

  uint8_t replySequence_;
  uint8_t replyCommand_;
  size_t frameBytes_;
  Bytes buffer_;
  Bytes reply_;
  bool found_ = false;
};

// The line the host prints after a debug output switch: "Dbg_Switch:%08X\r\n" with the mask.
std::string hostDebugEcho(uint32_t mask);

// Finds the debug echo for one mask in a text stream fed chunk by chunk. Keeps only the last
// (echo length − 1) bytes between chunks, so an echo split over chunks is still found and
// memory stays small however much debug text the host prints.
class HostDebugEchoMatcher {
 public:
  explicit HostDebugEchoMatcher(uint32_t mask);

  // Takes the next received chunk; true when the echo has been seen (and on every later call).
  bool feed(ByteView chunk);

 private:
  std::string echo_;
  std::string buffer_;
  bool found_ = false;
};
