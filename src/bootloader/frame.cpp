/*
 * Builds and seals outgoing frames and recognises incoming ones. buildFrame lays out header and
 * data and seals last, while markRepeated alters a sealed frame and seals it again. On the
 * receiving side FrameStream keeps bytes in a buffer with a consumed offset and passes on each
 * stretch whose length, command and byte sum agree. decodeDevice turns a search reply into a
 * device, checking the room for each variable-length field before reading it. Both directions rest
 * on the same rule that a frame's bytes add up to 0xFF.
 */
#include "bootloader/frame.h"

#include <array>

#include "base/error.h"
#include "base/gbk.h"

namespace {

constexpr uint8_t kFirstCommand = kHandshake;
// The commands form one unbroken range. A command added after kVerify needs this bound moved, or
// FrameStream drops its frames as noise.
constexpr uint8_t kLastCommand = kVerify;

bool isCommand(uint8_t c) { return c >= kFirstCommand && c <= kLastCommand; }

uint8_t byteSum(ByteView bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return sum;
}

// Search reply fields after the status (the area), as the header draws them.
constexpr size_t kBootVersionAt = 0;
constexpr size_t kAppVersionAt = 1;
constexpr size_t kGuidLengthAt = 2;
constexpr size_t kGuidAt = 3;

}  // namespace

std::string commandName(uint8_t command) {
  switch (command) {
    case kHandshake:
      return "搜索/握手";
    case kJump:
      return "跳转区域";
    case kSetParameters:
      return "设置参数";
    case kWriteFlash:
      return "写入 Flash";
    case kReadFlash:
      return "读取 Flash";
    case kEraseFlash:
      return "擦除 Flash";
    case kWriteEEPROM:
      return "写入 EEPROM";
    case kReadEEPROM:
      return "读取 EEPROM";
    case kEraseEEPROM:
      return "擦除 EEPROM";
    case kVerify:
      return "校验固件";
    default:
      return formatMessage("命令 0x%02X", command);
  }
}

uint8_t frameCheck(ByteView frame) {
  uint8_t sum = byteSum(frame);
  // Takes the old check byte out again, so the result does not depend on what the frame held
  // there. If the other bytes add up to 0x2C, the check is 0xD3, and 0x2C + 0xD3 = 0xFF.
  if (frame.size() > BootFrameView::kCheckAt) sum = uint8_t(sum - frame[BootFrameView::kCheckAt]);
  return uint8_t(~sum);
}

void sealFrame(Bytes& frame) { frame[BootFrameView::kCheckAt] = frameCheck(frame); }

void markRepeated(Bytes& frame) {
  // Keeps the sequence number and may be applied repeatedly. Setting the bit changes the sum, so
  // the frame must be sealed again.
  frame[BootFrameView::kSequenceAt] |= kRepeatBit;
  sealFrame(frame);
}

bool sumsToFF(ByteView bytes) { return byteSum(bytes) == 0xFF; }

Bytes buildFrame(uint8_t from, uint8_t sequence, uint8_t kind, uint8_t address, uint8_t command, ByteView data) {
  Bytes frame(kFrameHeaderBytes + data.size());
  frame[BootFrameView::kFromAt] = from;
  frame[BootFrameView::kSequenceAt] = sequence;
  frame[BootFrameView::kKindAt] = kind;
  frame[BootFrameView::kAddressAt] = address;
  // Counts the header too: 4 data bytes give 12. Beyond 65527 data bytes the cast would cut the
  // length.
  putLe16(&frame[BootFrameView::kLengthAt], uint16_t(frame.size()));
  frame[BootFrameView::kCommandAt] = command;
  std::copy(data.begin(), data.end(), frame.begin() + kFrameHeaderBytes);
  sealFrame(frame);
  return frame;
}

std::optional<uint8_t> passThroughBaudCode(int baud) {
  struct Code {
    int baud;
    uint8_t code;
  };
  static constexpr std::array<Code, 8> kCodes{
      {{9600, 1}, {14400, 2}, {19200, 3}, {38400, 4}, {56000, 5}, {57600, 6}, {115200, 7}, {2400, 8}}};
  for (const Code& c : kCodes) {
    if (c.baud == baud) return c.code;
  }
  return std::nullopt;
}

bool FrameStream::completeFrameAt(size_t at) const {
  // `at` must not exceed the buffer size, or the unsigned subtraction would wrap.
  if (buffer_.size() - at < kFrameHeaderBytes) return false;
  const BootFrameView candidate(ByteView(buffer_).subspan(at));
  const size_t length = candidate.length();
  if (length < kFrameHeaderBytes || !isCommand(candidate.command()) || length > candidate.bytes().size()) return false;
  return sumsToFF(candidate.bytes().first(length));
}

void FrameStream::feed(ByteView bytes, const Handler& handler) {
  // Consumed bytes are dropped lazily, so that skipping garbage a byte at a time stays linear.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());

  while (buffer_.size() - start_ >= kFrameHeaderBytes) {
    const BootFrameView candidate(ByteView(buffer_).subspan(start_));
    const size_t length = candidate.length();
    if (length < kFrameHeaderBytes || !isCommand(candidate.command())) {
      ++start_;
      continue;
    }
    if (candidate.bytes().size() < length) {
      // The candidate may be noise announcing a long frame: a complete frame further on wins.
      size_t next = 0;
      for (size_t at = start_ + 1; buffer_.size() - at >= kFrameHeaderBytes; ++at) {
        if (completeFrameAt(at)) {
          next = at;
          break;
        }
      }
      // Nothing complete follows, so the candidate stays buffered until the next feed.
      if (next == 0) break;
      start_ = next;
      continue;
    }
    if (const ByteView whole = candidate.bytes().first(length); sumsToFF(whole)) {
      // A copy: the handler may feed this stream again or keep the frame.
      const Bytes frame(whole.begin(), whole.end());
      // Advanced before the call, so a handler that feeds this stream again finds the frame
      // already consumed. The loop then builds a fresh view, since the buffer may have changed.
      start_ += length;
      handler(frame);
    } else {
      // Drops one byte, not the announced length, because a real frame may begin inside this
      // stretch.
      ++start_;
    }
  }
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

void to_json(Json& j, const Device& d) {
  j = Json{{"Address", d.Address}, {"Kind", d.Kind}, {"Boot", d.Boot}, {"App", d.App},
           {"Name", d.Name},       {"Area", d.Area}, {"GUID", d.GUID}};
}

void from_json(const Json& j, Device& d) {
  readMember(j, "Address", d.Address);
  readMember(j, "Kind", d.Kind);
  readMember(j, "Boot", d.Boot);
  readMember(j, "App", d.App);
  readMember(j, "Name", d.Name);
  readMember(j, "Area", d.Area);
  readMember(j, "GUID", d.GUID);
}

std::optional<Device> decodeDevice(ByteView bytes) {
  // Neither the command byte nor the sum is looked at here; the caller has to pass a search reply.
  if (bytes.size() < kMinReplyBytes) return std::nullopt;
  const BootFrameView reply(bytes);
  const ByteView fields = reply.replyData();
  if (fields.size() < kGuidAt) return std::nullopt;
  const size_t guidLength = fields[kGuidLengthAt];
  // An identifier length of 0 is accepted and gives an empty GUID.
  if (fields.size() < kGuidAt + guidLength) return std::nullopt;

  Device device;
  device.Address = reply.from();
  device.Kind = reply.kind();
  device.Boot = fields[kBootVersionAt];
  device.App = fields[kAppVersionAt];
  switch (reply.status()) {
    case kRegionBoot:
      device.Area = kAreaBoot;
      break;
    case kRegionApp:
      device.Area = kAreaApp;
      break;
    // Any other status leaves Area empty, and the device is still returned.
    default:
      break;
  }
  device.GUID = hexCompact(fields.subspan(kGuidAt, guidLength));

  // With a 4-byte identifier this is field 7, byte 16 of the frame.
  const size_t nameLengthAt = kGuidAt + guidLength;
  if (fields.size() > nameLengthAt) {
    const size_t nameLength = fields[nameLengthAt];
    // A missing or cut-off name leaves Name empty instead of rejecting the device.
    if (fields.size() >= nameLengthAt + 1 + nameLength) {
      ByteView name = fields.subspan(nameLengthAt + 1, nameLength);
      while (!name.empty() && name.back() == 0) name = name.first(name.size() - 1);
      // Device texts are GBK; bytes that are not stay as they came.
      auto decoded = gbkDecodeStrict(name);
      device.Name = decoded ? *decoded : std::string(asText(name));
    }
  }
  return device;
}
