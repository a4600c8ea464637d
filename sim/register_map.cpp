/*
 * Keeps a simulated host's registers as plain bytes and answers read and write requests on them. A
 * request's length is checked against its count byte first, and a write then has every pair pass
 * writable() before one is stored. The faults bend requests only, not word(), setBytes() or
 * setWord(). One mutex guards the bytes, the written offsets and the restart count, and
 * wordLocked() expects its caller to hold it.
 */
#include "sim/register_map.h"

#include <algorithm>

namespace {

constexpr size_t kOffsetBytes = 4;
constexpr size_t kPairBytes = 8;
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kRestartValue = 1;

}  // namespace

bool SimRegisterMap::writable(uint32_t o) {
  if (o > kLastWord) return false;
  if (o == kNetworkEntry) return true;
  // 0x244 ends just before the entry and passes; 0x245 would spill into 0x248.
  if (o < kUUIDEnd && o + kWordBytes > kNetworkEntry) return false;  // reaches the entry or the UUID
  // 0x1C6 is refused as it runs into the MQTT area unaligned; 0x1C4 stops short of it.
  if (o < kNetworkEntry && o + kWordBytes > kMqttBegin && o % kWordBytes != 0) return false;
  return true;
}

uint32_t SimRegisterMap::wordLocked(uint32_t offset) const {
  uint32_t value = 0;
  for (uint32_t i = 0; i < kWordBytes; ++i) {
    // 64-bit, so that an offset near the top of 32 bits does not wrap round to the map's start.
    const uint64_t at = uint64_t(offset) + i;
    // The network operation entry always reads 0.
    if (at < kBytes && (at < kNetworkEntry || at >= kUUIDBegin)) value |= uint32_t(bytes_[at]) << (8 * i);
  }
  return value;
}

uint32_t SimRegisterMap::word(uint32_t offset) const {
  std::lock_guard lock(mu_);
  return wordLocked(offset);
}

// Applies no write rule and leaves written_ alone, so corruptReadBack does not pick up offsets set
// this way.
void SimRegisterMap::setBytes(uint32_t offset, ByteView bytes) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < bytes.size() && offset + i < kBytes; ++i) bytes_[offset + i] = bytes[i];
}

void SimRegisterMap::setWord(uint32_t offset, uint32_t value) {
  uint8_t le[kWordBytes];
  putLe32(le, value);
  setBytes(offset, le);
}

int SimRegisterMap::restarts() const {
  std::lock_guard lock(mu_);
  return restarts_;
}

std::optional<Bytes> SimRegisterMap::answerRead(ByteView request, const SimRegisterFaults& faults) const {
  // The empty test comes first, as request[0] is read next. A count of 2 needs 9 bytes; a count of
  // 0 is valid and gets an empty list.
  if (request.empty() || request.size() != 1 + kOffsetBytes * request[0]) return std::nullopt;
  const size_t n = request[0];
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  {
    // One lock for all words, so a reply shows the map at one moment.
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t offset = le32(&request[1 + kOffsetBytes * i]);
      uint32_t value = wordLocked(offset);
      if (faults.corruptReadBack && written_.contains(offset)) value ^= 0xFF;
      pairs.emplace_back(offset, value);
    }
  }
  if (faults.reorderReply) std::reverse(pairs.begin(), pairs.end());
  Bytes reply{uint8_t(faults.wrongCount ? n + 1 : n)};
  reply.resize(1 + kPairBytes * n);
  for (size_t i = 0; i < n; ++i) {
    putLe32(&reply[1 + kPairBytes * i], pairs[i].first);
    putLe32(&reply[5 + kPairBytes * i], pairs[i].second);
  }
  return reply;
}

std::optional<SimRegisterMap::WriteOutcome> SimRegisterMap::answerWrite(ByteView request,
                                                                        const SimRegisterFaults& faults) {
  if (request.empty() || request.size() != 1 + kPairBytes * request[0]) return std::nullopt;
  const size_t n = request[0];
  WriteOutcome outcome;
  if (faults.refuseWrites) return outcome;
  for (size_t i = 0; i < n; ++i) {
    if (!writable(le32(&request[1 + kPairBytes * i]))) return outcome;
  }

  // Held over the loop, which therefore writes bytes_ itself: setWord would lock mu_ a second
  // time. writable() has ensured that four bytes fit at each offset.
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t offset = le32(&request[1 + kPairBytes * i]);
    const uint32_t value = le32(&request[5 + kPairBytes * i]);
    if (offset == kNetworkEntry) {
      // Not stored: the entry takes requests and reads 0.
      if (value == kRestartValue) {
        ++restarts_;
        outcome.restartRequested = true;
      }
      continue;
    }
    putLe32(&bytes_[offset], value);
    // Marks the exact offset: after a write at 0x101, a read at 0x100 is not corrupted.
    written_.insert(offset);
  }
  outcome.status = kWritten;
  return outcome;
}
