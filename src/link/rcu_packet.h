// The RCU packet: the format of every UDP datagram the tool exchanges with an RCU host (TFTP
// aside). Two heads: AA 55 carries the signature "T3SA" where AA 56 carries the addressed host's
// MAC. Layout, little-endian:
//
//   0 AA | 1 head | 2-3 length (data + 17) | 4-7 "T3SA" or MAC 0-3 | 8 cmd | 9-10 frame |
//   11-12 project | 13-14 FF FF or MAC 4-5 | 15.. data | CRC-16/MODBUS over all before it
//
// Every function here is pure: no state, no logging, no locks; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/ipv4.h"

inline constexpr uint8_t kRCUStart = 0xAA;
inline constexpr uint8_t kHeadAA55 = 0x55;
inline constexpr uint8_t kHeadAA56 = 0x56;
inline constexpr size_t kRCUHeaderBytes = 15;
inline constexpr size_t kRCUMinPacketBytes = 17;  // header and CRC, no data
// The most data a packet's 16-bit length field can describe.
inline constexpr size_t kRCUMaxDataBytes = 0xFFFF - kRCUMinPacketBytes + 1;

// The serial tool's pass-through packets (udpFrame) use these header values.
inline constexpr uint16_t kPassThroughFrame = 0x0001;
inline constexpr uint16_t kPassThroughProject = 0xFFFF;

// Error texts.
inline constexpr char kNotRCUPacket[] = "非 RCU 数据包";
inline constexpr char kRCULengthOrCRC[] = "RCU 包长或 CRC 错误";
inline constexpr char kNotPassThrough[] = "非 RCU 透传数据";
inline constexpr char kPassThroughLengthOrCRC[] = "UDP 包长或 CRC 校验失败";

using MacAddress = std::array<uint8_t, 6>;

// One decoded packet.
struct RCUPacket {
  uint8_t head = 0;        // byte 1: 0x55 or 0x56
  uint8_t cmd = 0;         // byte 8
  uint16_t frame = 0;      // bytes 9-10
  uint16_t project = 0;    // bytes 11-12
  MacAddress mac{};        // bytes 4-7 then 13-14, as they stand (AA55: "T3SA" FF FF)
  Bytes data;              // a copy of the data bytes
  UdpAddress peer;         // the sender; not part of the packet, set by the receiver
};

// Builds a packet. Head 0x55 writes "T3SA" and FF FF and ignores `mac`; any other head writes
// the MAC in its two parts. `data` must hold at most kRCUMaxDataBytes bytes.
Bytes encodeRCU(uint8_t head, uint8_t cmd, uint16_t frame, uint16_t project, ByteView data,
                const MacAddress& mac);

// Decodes a datagram that holds exactly one packet. Fails with kNotRCUPacket (too short, wrong
// start or head) or kRCULengthOrCRC (length field below 17 or not the datagram's length, CRC
// mismatch); `peer` stays empty.
Result<RCUPacket> decodeRCU(ByteView datagram);

// Builds a pass-through packet of the serial tool: head 0x55, `cmd`, frame 0x0001, project
// 0xFFFF, `data`.
Bytes udpFrame(uint8_t cmd, ByteView data);

// Told one packet found by udpFrames: its command and a view of its data, valid only during the
// call.
using RCUPacketHandler = std::function<void(uint8_t cmd, ByteView data)>;

// Splits a pass-through datagram into the AA55 packets it holds back to back and calls `handler`
// once per packet, in order. Succeeds when the whole datagram was consumed; otherwise fails with
// kNotPassThrough (fewer than 17 bytes left, not AA 55, no "T3SA") or kPassThroughLengthOrCRC
// (length field ≤ 16 or beyond the bytes left, CRC mismatch). Packets handed over before the
// error stay handed over. Frame and project are not checked.
Status udpFrames(ByteView datagram, const RCUPacketHandler& handler);
