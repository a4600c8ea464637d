/*
 * Emulates the device side of the bootloader protocol over simulated memories. hear() is the way
 * in: it filters by rate, address and kind, lets the application branch or execute() act on the
 * command, wraps the result with reply(), and applies the reply faults last, so a lost reply does
 * not undo the command. Flash is a sparse map of pages in which a missing page reads as erased.
 * Write commands go through program(), which merges new bytes with old ones before writeFlashRaw()
 * stores them; verify() reads the same pages back.
 */
#include "sim/sim_device.h"

#include <algorithm>
#include <iterator>

#include "base/crc16.h"

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr uint8_t kGroupBit = 0x80;
constexpr uint8_t kEchoedSequenceBits = 0x4F;  // sequence number and repeat bit
constexpr uint8_t kAny = 0xFF;

constexpr uint8_t kHandshake = 0xC0, kJump = 0xC1, kParameters = 0xC2, kWriteFlash = 0xC3, kReadFlash = 0xC4,
                  kEraseFlash = 0xC5, kWriteEEPROM = 0xC6, kReadEEPROM = 0xC7, kEraseEEPROM = 0xC8,
                  kVerify = 0xC9;
constexpr uint8_t kBoot = 1, kApp = 2;

constexpr uint8_t kAccepted = 0;
constexpr uint8_t kBadRequest = 1;
constexpr uint8_t kBadLength = 2;
// Shares the value 1 with kBadRequest; in a verify reply the data tells them apart, since only a
// failed comparison carries a block list.
constexpr uint8_t kVerifyFailed = 1;
constexpr uint8_t kEraseAll = 0x02;
constexpr size_t kMaxReportedBlocks = 255;

Bytes reply(const Bytes& request, const DeviceConfig& config, uint8_t status, ByteView data) {
  // Byte 0 is the sender and byte 3 the receiver, so a request to address 0xFF is still answered
  // with the device's own address. The length in bytes 4 and 5 counts the header too, low byte
  // first.
  Bytes out(kHeaderBytes + 1 + data.size());
  out[0] = config.address;
  out[1] = request[1] & kEchoedSequenceBits;
  out[2] = config.kind;
  out[3] = request[0];
  out[4] = uint8_t(out.size());
  out[5] = uint8_t(out.size() >> 8);
  out[7] = request[7];
  out[8] = status;
  std::copy(data.begin(), data.end(), out.begin() + 9);
  uint8_t sum = 0;
  for (uint8_t b : out) sum = uint8_t(sum + b);
  // Byte 6 is zero while the sum runs, so the finished frame adds up to 0xFF: a sum of 0x34 gives
  // the check byte 0xCB.
  out[6] = uint8_t(~sum);
  return out;
}

}  // namespace

// config_ is declared first and so is filled before the other members read it; the parameter
// itself has been moved from by then.
SimDevice::SimDevice(DeviceConfig config)
    : config_(std::move(config)),
      inBoot_(config_.inBoot),
      listenBaud_(config_.inBoot ? config_.bootBaud : config_.appBaud),
      eeprom_(config_.eepromSize, kErasedByte) {}

std::optional<Bytes> SimDevice::hear(ByteView frameView, int baud) {
  if (faults_.silent || baud != listenBaud_ || frameView.size() < kHeaderBytes) return std::nullopt;
  const Bytes frame(frameView.begin(), frameView.end());
  const uint8_t kind = frame[2];
  const uint8_t address = frame[3];
  if ((address != kAny && address != config_.address) || (kind != kAny && kind != config_.kind)) return std::nullopt;
  const uint8_t command = frame[7];
  const ByteView data = ByteView(frame).subspan(kHeaderBytes);

  std::optional<Bytes> answer;
  if (!inBoot_) {
    // The application knows the handshake and the jump to Boot, nothing else.
    if (command == kHandshake) {
      answer = reply(frame, config_, kApp, identity());
    } else if (command == kJump && !data.empty()) {
      answer = reply(frame, config_, kAccepted, {});
      // The jump is acknowledged whether or not it takes effect; the rate must change together
      // with the area.
      if (data[0] == kBoot && !faults_.neverBoot) {
        inBoot_ = true;
        listenBaud_ = config_.bootBaud;
      }
    } else {
      return std::nullopt;
    }
  } else {
    auto [status, out] = execute(command, data);
    answer = reply(frame, config_, status, out);
  }
  // Counted before the group and fault exits, so a command whose reply is lost still shows up.
  // Commands the application ignores have already returned uncounted.
  ++executed_[command];

  if ((frame[1] & kGroupBit) != 0) return std::nullopt;  // a group is never answered
  if (faults_.onlyCommand && *faults_.onlyCommand != command) return answer;
  // Drops are used up before corruptions: with drop=2 and corrupt=1, two replies vanish and the
  // third goes out damaged.
  if (faults_.dropReplies > 0) {
    --faults_.dropReplies;
    return std::nullopt;
  }
  if (faults_.corruptReplies > 0) {
    --faults_.corruptReplies;
    (*answer)[6] ^= 0x5A;
  }
  return answer;
}

// Without a name, the name's length byte is left out as well: versions 1 and 1 with the one-byte
// guid AB give 01 01 01 AB.
Bytes SimDevice::identity() const {
  Bytes out;
  out.reserve(4 + config_.guid.size() + config_.name.size());
  out.push_back(config_.bootVersion);
  out.push_back(config_.appVersion);
  out.push_back(uint8_t(config_.guid.size()));
  std::copy(config_.guid.begin(), config_.guid.end(), std::back_inserter(out));
  if (!config_.name.empty()) {
    out.push_back(uint8_t(config_.name.size()));
    std::copy(config_.name.begin(), config_.name.end(), std::back_inserter(out));
  }
  return out;
}

std::pair<uint8_t, Bytes> SimDevice::execute(uint8_t command, ByteView data) {
  switch (command) {
    case kHandshake: return {kBoot, identity()};
    case kJump:
      if (data.empty() || (data[0] != kBoot && data[0] != kApp)) return {kBadRequest, {}};
      // A jump to Boot from within Boot is accepted but changes nothing, so a raised rate stays in
      // force.
      if (data[0] == kApp) {
        inBoot_ = false;
        listenBaud_ = config_.appBaud;
      }
      return {kAccepted, {}};
    case kParameters: {
      if (data.size() < 4) return {kBadLength, {}};
      // The rate comes in hundreds of baud, low byte first: 80 04 is 0x0480 = 1152, hence 115200.
      const int code = data[0] | data[1] << 8;
      if (code == 0) return {kBadRequest, {}};
      listenBaud_ = code * 100;  // after this reply
      return {kAccepted, {}};
    }
    case kWriteFlash:
    case kWriteEEPROM: {
      if (data.size() < 6) return {kBadLength, {}};
      const uint32_t address = le32(data.data());
      const size_t length = le16(data.data() + 4);
      if (length != data.size() - 6 || length > config_.maxData) return {kBadLength, {}};
      if (command == kWriteFlash) {
        program(address, data.subspan(6));
      } else {
        // EEPROM has a fixed size and is simply overwritten, whereas flash takes any 32-bit
        // address and needs an erase first.
        if (address + length > eeprom_.size()) return {kBadRequest, {}};
        std::copy(data.begin() + 6, data.end(), eeprom_.begin() + address);
      }
      return {kAccepted, {}};
    }
    case kReadFlash:
    case kReadEEPROM: {
      if (data.size() < 6) return {kBadLength, {}};
      const uint32_t address = le32(data.data());
      const size_t length = size_t(data[4]) << 8 | data[5];  // most significant byte first
      if (length > config_.maxData) return {kBadLength, {}};
      if (command == kReadFlash) return {kAccepted, flash(address, length)};
      if (address + length > eeprom_.size()) return {kBadRequest, {}};
      return {kAccepted, Bytes(eeprom_.begin() + address, eeprom_.begin() + address + length)};
    }
    case kEraseFlash:
      if (data.size() < 5 || data[0] != kEraseAll) return {kBadRequest, {}};
      eraseFrom(le32(data.data() + 1));
      return {kAccepted, {}};
    case kEraseEEPROM:
      if (data.empty() || data[0] != kEraseAll) return {kBadRequest, {}};
      std::fill(eeprom_.begin(), eeprom_.end(), kErasedByte);
      return {kAccepted, {}};
    case kVerify: return verify(data);
    default: return {kBadRequest, {}};
  }
}

std::pair<uint8_t, Bytes> SimDevice::verify(ByteView data) const {
  if (data.size() < 10) return {kBadLength, {}};
  const uint32_t start = le32(data.data());
  const uint32_t end = le32(data.data() + 4);
  const size_t block = le16(data.data() + 8);
  if (end <= start || block == 0 || block > config_.maxBlock) return {kBadRequest, {}};
  // Rounds up so that a short last block counts: 10 bytes in blocks of 4 make 3 blocks, the last
  // of 2 bytes.
  const size_t blocks = (size_t(end - start) + block - 1) / block;
  // The exact size is required before the loop, which reads one two-byte CRC per block from the
  // request.
  if (data.size() != 10 + 2 * blocks) return {kBadLength, {}};

  std::vector<uint32_t> failed;
  for (size_t i = 0; i < blocks; ++i) {
    const uint32_t at = start + uint32_t(i * block);
    const size_t length = std::min<size_t>(block, end - at);
    const uint16_t expected = le16(data.data() + 10 + 2 * i);
    if (crc16Modbus(flash(at, length)) != expected) failed.push_back(at);
  }
  if (failed.empty()) return {kAccepted, {}};
  // The count must fit one byte, so of 300 failed blocks the first 255 are listed, each start
  // address high byte first.
  Bytes out{uint8_t(std::min(failed.size(), kMaxReportedBlocks))};
  for (size_t i = 0; i < out[0]; ++i) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(failed[i] >> shift));
  }
  return {kVerifyFailed, out};
}

uint8_t SimDevice::flashByte(uint32_t address) const {
  // Address 0x1234 lies in the page at 0x1000, at offset 0x234.
  auto page = flash_.find(address / kPageBytes * kPageBytes);
  return page == flash_.end() ? kErasedByte : page->second[address % kPageBytes];
}

Bytes SimDevice::flash(uint32_t address, size_t length) const {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = flashByte(uint32_t(address + i));
  return out;
}

void SimDevice::writeFlashRaw(uint32_t address, ByteView data) {
  for (size_t i = 0; i < data.size(); ++i) {
    const uint32_t at = uint32_t(address + i);
    auto [page, added] = flash_.try_emplace(at / kPageBytes * kPageBytes);
    // A new page must be filled with 0xFF, or the bytes around the written ones would not read as
    // erased.
    if (added) page->second.assign(kPageBytes, kErasedByte);
    page->second[at % kPageBytes] = data[i];
  }
}

void SimDevice::program(uint32_t address, ByteView data) {
  // NOR flash: programming only clears bits, so a write over unerased bytes leaves a mix.
  Bytes merged(data.begin(), data.end());
  for (size_t i = 0; i < merged.size(); ++i) {
    const uint32_t at = uint32_t(address + i);
    const uint8_t old = flashByte(at);
    // Writing 0xF0 over 0x0F leaves 0x00. With no stuck address set, the comparison is false for
    // every byte.
    merged[i] = faults_.stuckAddress == at ? old : uint8_t(old & merged[i]);
  }
  writeFlashRaw(address, merged);
}

void SimDevice::eraseFrom(uint32_t address) {
  const uint32_t firstPage = address / kPageBytes * kPageBytes;
  for (auto it = flash_.lower_bound(firstPage); it != flash_.end();) {
    if (it->first < address) {
      // The erase is exact to the byte: from 0x1100, the page at 0x1000 keeps its first 0x100
      // bytes and later pages are dropped whole.
      std::fill(it->second.begin() + (address - it->first), it->second.end(), kErasedByte);
      ++it;
    } else {
      it = flash_.erase(it);
    }
  }
}
