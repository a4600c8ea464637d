#include "bootloader/frame.h"

#include <array>

#include "base/error.h"
#include "base/gbk.h"

namespace {

constexpr uint8_t kFirstCommand = kHandshake;
constexpr uint8_t kLastCommand = kVerify;

bool isCommand(uint8_t c) { return c >= kFirstCommand && c <= kLastCommand; }

uint8_t byteSum(ByteView bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return sum;
}

// Search reply layout.
constexpr size_t kAreaOffset = 8;
constexpr size_t kBootOffset = 9;
constexpr size_t kAppOffset = 10;
constexpr size_t kGuidLengthOffset = 11;
constexpr size_t kGuidOffset = 12;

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
  if (frame.size() > 6) sum = uint8_t(sum - frame[6]);
  return uint8_t(~sum);
}

void sealFrame(Bytes& frame) { frame[6] = frameCheck(frame); }

bool sumsToFF(ByteView bytes) { return byteSum(bytes) == 0xFF; }

Bytes buildFrame(uint8_t from, uint8_t sequence, uint8_t kind, uint8_t address, uint8_t command, ByteView data) {
  Bytes frame(kFrameHeaderBytes + data.size());
  frame[0] = from;
  frame[1] = sequence;
  frame[2] = kind;
  frame[3] = address;
  putLe16(&frame[4], uint16_t(frame.size()));
  frame[7] = command;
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
  if (buffer_.size() - at < kFrameHeaderBytes) return false;
  const uint8_t* p = buffer_.data() + at;
  const size_t length = le16(p + 4);
  if (length < kFrameHeaderBytes || !isCommand(p[7]) || length > buffer_.size() - at) return false;
  return sumsToFF(ByteView(p, length));
}

void FrameStream::feed(ByteView bytes, const Handler& handler) {
  // Consumed bytes are dropped lazily, so that skipping garbage a byte at a time stays linear.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());

  while (buffer_.size() - start_ >= kFrameHeaderBytes) {
    const uint8_t* p = buffer_.data() + start_;
    const size_t available = buffer_.size() - start_;
    const size_t length = le16(p + 4);
    if (length < kFrameHeaderBytes || !isCommand(p[7])) {
      ++start_;
      continue;
    }
    if (available < length) {
      // The candidate may be noise announcing a long frame: a complete frame further on wins.
      size_t next = 0;
      for (size_t at = start_ + 1; buffer_.size() - at >= kFrameHeaderBytes; ++at) {
        if (completeFrameAt(at)) {
          next = at;
          break;
        }
      }
      if (next == 0) break;
      start_ = next;
      continue;
    }
    if (sumsToFF(ByteView(p, length))) {
      // A copy: the handler may feed this stream again or keep the frame.
      const Bytes frame(p, p + length);
      start_ += length;
      handler(frame);
    } else {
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

std::optional<Device> decodeDevice(ByteView reply) {
  if (reply.size() < kGuidOffset) return std::nullopt;
  const size_t guidLength = reply[kGuidLengthOffset];
  if (reply.size() < kGuidOffset + guidLength) return std::nullopt;

  Device device;
  device.Address = reply[0];
  device.Kind = reply[2];
  device.Boot = reply[kBootOffset];
  device.App = reply[kAppOffset];
  switch (reply[kAreaOffset]) {
    case kRegionBoot:
      device.Area = kAreaBoot;
      break;
    case kRegionApp:
      device.Area = kAreaApp;
      break;
    default:
      break;
  }
  device.GUID = hexCompact(reply.subspan(kGuidOffset, guidLength));

  const size_t nameLengthAt = kGuidOffset + guidLength;
  if (reply.size() > nameLengthAt) {
    const size_t nameLength = reply[nameLengthAt];
    if (reply.size() >= nameLengthAt + 1 + nameLength) {
      ByteView name = reply.subspan(nameLengthAt + 1, nameLength);
      while (!name.empty() && name.back() == 0) name = name.first(name.size() - 1);
      // Device texts are GBK; bytes that are not stay as they came.
      auto decoded = gbkDecodeStrict(name);
      device.Name = decoded ? *decoded : std::string(asText(name));
    }
  }
  return device;
}
