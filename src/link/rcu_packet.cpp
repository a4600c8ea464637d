/*
 * Builds and takes apart RCU packets, with one set of offsets for both directions. encodeRCU fills
 * the header, appends the data and computes the CRC last; udpFrame only fixes its header values.
 * decodeRCU expects one packet and copies its fields out, while udpFrames walks packets laid end
 * to end and lends views to the handler. Both decoders check the size before they read fields and
 * call crcMatches last.
 */
#include "link/rcu_packet.h"

#include <algorithm>

#include "base/crc16.h"

namespace {

constexpr uint8_t kSignature[4] = {'T', '3', 'S', 'A'};
constexpr uint8_t kFiller = 0xFF;

// Offsets within a packet.
constexpr size_t kLengthAt = 2;
constexpr size_t kMacHighAt = 4;  // signature in the AA55 form
constexpr size_t kCmdAt = 8;
constexpr size_t kFrameAt = 9;
constexpr size_t kProjectAt = 11;
constexpr size_t kMacLowAt = 13;  // filler in the AA55 form

// True when the last two bytes of `packet` are the CRC of the bytes before them.
bool crcMatches(ByteView packet) {
  // Needs at least 2 bytes, or the subtraction wraps; both callers first make sure of 17.
  const size_t body = packet.size() - 2;
  return crc16Modbus(packet.first(body)) == le16(packet.data() + body);
}

}  // namespace

Bytes encodeRCU(uint8_t head, uint8_t cmd, uint16_t frame, uint16_t project, ByteView data,
                const MacAddress& mac) {
  Bytes out(kRCUHeaderBytes);
  out.reserve(data.size() + kRCUMinPacketBytes);
  out[0] = kRCUStart;
  out[1] = head;
  // Five data bytes give 22, stored as 16 00.
  putLe16(&out[kLengthAt], uint16_t(data.size() + kRCUMinPacketBytes));
  if (head == kHeadAA55) {
    std::copy(std::begin(kSignature), std::end(kSignature), out.begin() + kMacHighAt);
    out[kMacLowAt] = kFiller;
    out[kMacLowAt + 1] = kFiller;
  } else {
    std::copy(mac.begin(), mac.begin() + 4, out.begin() + kMacHighAt);
    std::copy(mac.begin() + 4, mac.end(), out.begin() + kMacLowAt);
  }
  out[kCmdAt] = cmd;
  putLe16(&out[kFrameAt], frame);
  putLe16(&out[kProjectAt], project);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the whole header and the data, so none of those bytes may change after this;
  // its low byte goes out first, as crcMatches reads it.
  const uint16_t crc = crc16Modbus(out);
  out.push_back(uint8_t(crc));
  out.push_back(uint8_t(crc >> 8));
  return out;
}

Result<RCUPacket> decodeRCU(ByteView datagram) {
  if (datagram.size() < kRCUMinPacketBytes || datagram[0] != kRCUStart ||
      (datagram[1] != kHeadAA55 && datagram[1] != kHeadAA56)) {
    return fail(kNotRCUPacket);
  }
  const size_t length = le16(datagram.data() + kLengthAt);
  if (length < kRCUMinPacketBytes || length != datagram.size() || !crcMatches(datagram)) {
    return fail(kRCULengthOrCRC);
  }
  RCUPacket packet;
  packet.head = datagram[1];
  packet.cmd = datagram[kCmdAt];
  packet.frame = le16(datagram.data() + kFrameAt);
  packet.project = le16(datagram.data() + kProjectAt);
  std::copy_n(datagram.begin() + kMacHighAt, 4, packet.mac.begin());
  std::copy_n(datagram.begin() + kMacLowAt, 2, packet.mac.begin() + 4);
  packet.data.assign(datagram.begin() + kRCUHeaderBytes, datagram.end() - 2);
  return packet;
}

Bytes udpFrame(uint8_t cmd, ByteView data) {
  return encodeRCU(kHeadAA55, cmd, kPassThroughFrame, kPassThroughProject, data, MacAddress{});
}

Status udpFrames(ByteView datagram, const RCUPacketHandler& handler) {
  ByteView rest = datagram;
  while (!rest.empty()) {
    // The size test comes first so that the reads after it stay inside the datagram.
    if (rest.size() < kRCUMinPacketBytes || rest[0] != kRCUStart || rest[1] != kHeadAA55 ||
        !std::equal(std::begin(kSignature), std::end(kSignature), rest.begin() + kMacHighAt)) {
      return fail(kNotPassThrough);
    }
    const size_t length = le16(rest.data() + kLengthAt);
    // The lower bound also keeps the loop moving: a length of 0 would leave the rest unchanged.
    if (length < kRCUMinPacketBytes || length > rest.size()) return fail(kPassThroughLengthOrCRC);
    const ByteView packet = rest.first(length);
    if (!crcMatches(packet)) return fail(kPassThroughLengthOrCRC);
    // A length of 19 gives 2 data bytes, starting at offset 15.
    handler(packet[kCmdAt], packet.subspan(kRCUHeaderBytes, length - kRCUMinPacketBytes));
    rest = rest.subspan(length);
  }
  return ok();
}
