// Frames of the bus devices' "VXA_Bootloader" protocol, little-endian:
//
//   0 from | 1 sequence | 2 kind | 3 address | 4-5 length (8 + data) | 6 check | 7 command | 8.. data
//
// The sequence byte holds the sequence number 0-15 in bits 0-3, bit 6 on a repeated send and
// bit 7 for a frame addressed to a group. The check byte makes all bytes of the frame add up to
// 0xFF. A reply has the same layout: byte 0 is the device, byte 3 the request's sender, byte 8 a
// status (0 = accepted; for 0xC0 the area) and the reply data follows. BootFrameView reads
// these fields by name.
//
// A search reply (0xC0) carries after its status (the area):
//
//   9 Boot version | 10 APP version | 11 identifier length n | 12.. identifier |
//   12+n name length m | 13+n.. name (GBK, zero-padded)
//
// Everything here is pure and safe from any thread, except FrameStream, which one thread feeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/json.h"

inline constexpr uint8_t kHandshake = 0xC0;      // search / handshake
inline constexpr uint8_t kJump = 0xC1;           // jump to a region
inline constexpr uint8_t kSetParameters = 0xC2;  // baud code, Boot time-out
inline constexpr uint8_t kWriteFlash = 0xC3;
inline constexpr uint8_t kReadFlash = 0xC4;
inline constexpr uint8_t kEraseFlash = 0xC5;
inline constexpr uint8_t kWriteEEPROM = 0xC6;
inline constexpr uint8_t kReadEEPROM = 0xC7;
inline constexpr uint8_t kEraseEEPROM = 0xC8;
inline constexpr uint8_t kVerify = 0xC9;

inline constexpr uint8_t kRegionBoot = 1;  // jump target and handshake area
inline constexpr uint8_t kRegionApp = 2;

inline constexpr uint8_t kAnyKind = 0xFF;
inline constexpr uint8_t kAnyAddress = 0xFF;

inline constexpr size_t kFrameHeaderBytes = 8;
inline constexpr size_t kMinReplyBytes = kFrameHeaderBytes + 1;  // header and status
inline constexpr uint8_t kSequenceMask = 0x0F;
inline constexpr uint8_t kRepeatBit = 0x40;
inline constexpr uint8_t kGroupBit = 0x80;
inline constexpr uint8_t kSequenceModulus = 16;

// Largest command data in one frame: the 16-bit length field on a serial line; inside a
// pass-through packet the RCU packet and the forward header take their share.
inline constexpr size_t kMaxSerialCommandData = 65527;
inline constexpr size_t kMaxUdpCommandData = 65479;

// The RCU host's pass-through (commands in link/rcu_commands.h): the channel query's answer
// while the channel passes through, and where the bus bytes start in forwarded data (after two
// unused bytes).
inline constexpr uint8_t kChannelInPassThrough = 2;
inline constexpr size_t kForwardedBytesOffset = 2;

// A read-only view of one frame, request or reply, that names the bytes of the layout above. It
// borrows the bytes, which must outlive it and hold at least kFrameHeaderBytes (kMinReplyBytes
// for the reply accessors).
class BootFrameView {
 public:
  // Where the fields start.
  static constexpr size_t kFromAt = 0;
  static constexpr size_t kSequenceAt = 1;
  static constexpr size_t kKindAt = 2;
  static constexpr size_t kAddressAt = 3;
  static constexpr size_t kLengthAt = 4;
  static constexpr size_t kCheckAt = 6;
  static constexpr size_t kCommandAt = 7;
  static constexpr size_t kStatusAt = kFrameHeaderBytes;

  explicit BootFrameView(ByteView bytes) : bytes_(bytes) {}

  ByteView bytes() const { return bytes_; }
  uint8_t from() const { return bytes_[kFromAt]; }  // a reply: the answering device
  uint8_t sequence() const { return bytes_[kSequenceAt] & kSequenceMask; }
  bool group() const { return (bytes_[kSequenceAt] & kGroupBit) != 0; }
  uint8_t kind() const { return bytes_[kKindAt]; }
  uint8_t address() const { return bytes_[kAddressAt]; }  // a reply: the request's sender
  uint16_t length() const { return le16(&bytes_[kLengthAt]); }  // as the frame states it
  uint8_t command() const { return bytes_[kCommandAt]; }
  ByteView data() const { return bytes_.subspan(kFrameHeaderBytes); }

  // A reply's status (0 = accepted; the area for kHandshake) and the data after it.
  uint8_t status() const { return bytes_[kStatusAt]; }
  ByteView replyData() const { return bytes_.subspan(kStatusAt + 1); }

 private:
  ByteView bytes_;
};

// The display name of a command ("搜索/握手"), or "命令 0x%02X" for any other value.
std::string commandName(uint8_t command);

// maxCommandData: the command data that fits one frame on the link.
inline size_t maxCommandData(bool udp) { return udp ? kMaxUdpCommandData : kMaxSerialCommandData; }

// The check byte that makes the bytes of `frame` add up to 0xFF, with byte 6 counted as zero.
uint8_t frameCheck(ByteView frame);
// Recomputes the check byte of a frame of at least 8 bytes after a header byte changed.
void sealFrame(Bytes& frame);
// Marks a frame of at least 8 bytes as a repeated send and seals it again.
void markRepeated(Bytes& frame);
// True when all bytes add up to 0xFF modulo 256.
bool sumsToFF(ByteView bytes);

// A request frame. `data` must hold at most 0xFFFF - 8 bytes.
Bytes buildFrame(uint8_t from, uint8_t sequence, uint8_t kind, uint8_t address, uint8_t command, ByteView data);

// Pass-through baud code of the RCU host for a rate (9600 → 1 … 2400 → 8), or nullopt.
std::optional<uint8_t> passThroughBaudCode(int baud);

// Collects received bytes until they form frames. Bytes that cannot start a frame are dropped one
// at a time; a candidate that announces more bytes than have come is skipped at once when a
// complete valid frame starts later in the buffer.
class FrameStream {
 public:
  using Handler = std::function<void(ByteView frame)>;

  // Appends `bytes` and hands each complete frame to `handler`, in order. The view is valid only
  // during the call.
  void feed(ByteView bytes, const Handler& handler);

  // Bytes waiting for the rest of a frame.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  // A complete frame with a command in range and a good sum starts at `at`.
  bool completeFrameAt(size_t at) const;

  Bytes buffer_;
  size_t start_ = 0;  // bytes before it are consumed
};

// A bus device found by a search. JSON members are the field names.
struct Device {
  int Address = 0;   // 0-255
  int Kind = 0;      // device type 0-255
  int Boot = 0;      // bootloader version byte
  int App = 0;       // application version byte
  std::string Name;
  std::string Area;  // "Boot", "APP" or empty
  std::string GUID;  // upper-case hex digits without blanks

  bool operator==(const Device&) const = default;
};
void to_json(Json& j, const Device& d);
// Members matched without regard to case; missing ones keep their value; a wrong type throws.
void from_json(const Json& j, Device& d);

inline constexpr char kAreaBoot[] = "Boot";
inline constexpr char kAreaApp[] = "APP";

// decodeDevice: the device in a search reply (0xC0), or nullopt when the reply ends before its
// identifier length or within the identifier. The name (bytes after the identifier's) is taken only when all
// its bytes are present, without trailing zero bytes.
std::optional<Device> decodeDevice(ByteView reply);
