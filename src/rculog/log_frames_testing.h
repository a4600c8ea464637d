// Builders of RCU log frames and streams for the parser's tests, fuzz target and benchmark.
// Not used by the product.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace logtesting {

constexpr uint16_t kDate = 0x6487;       // 2025-04-07
constexpr uint32_t kMillis = 29'109'042;  // 08:05:09.042

// A valid frame: byte 4, which the parser does not interpret, makes the bytes add up to 0xFF.
inline Bytes frame(uint8_t sn, uint8_t type, const Bytes& payload, uint16_t date = kDate, uint32_t millis = kMillis) {
  Bytes f(12 + payload.size() + 1);
  f[0] = 0xA5;
  f[1] = sn;
  putLe16(&f[2], uint16_t(f.size()));
  f[5] = uint8_t(date >> 8);
  f[6] = uint8_t(date);
  f[7] = type;
  putLe32(&f[8], millis);
  std::copy(payload.begin(), payload.end(), f.begin() + 12);
  f.back() = 0x5A;
  uint8_t sum = 0;
  for (uint8_t b : f) sum = uint8_t(sum + b);
  f[4] = uint8_t(0xFF - sum);
  return f;
}

// `text` as bytes, padded with zeros to `width`.
inline Bytes field(std::string_view text, size_t width) {
  Bytes b(width, 0);
  std::copy_n(text.begin(), std::min(width, text.size()), b.begin());
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The device secret that the MQTT sample carries; it must never appear in any output. None of
// its characters occurs in the sample's other fields.
inline Bytes mqttSecret() { return field("QXZ#JKLMNPRTVWYGHQXZ#JKLMNPRTVWY!", 33); }

// An MQTT parameters payload (type 2, sub-event 5) of 241 bytes.
inline Bytes mqttPayload() {
  return concat({{5}, field("a1B2c3D4e5F6", 12), field("room-0815", 65), mqttSecret(),
                 field("/sys/pub/room-0815", 65), field("/sys/sub/room-0815", 65)});
}

// One (type, payload) of every type and sub-event the parser decodes, plus unknown sub-events,
// an unknown type, an empty payload and a payload too short for its rule. `data` fills the
// variable-length parts.
inline std::vector<std::pair<uint8_t, Bytes>> samplePayloads(const Bytes& data = {0x01, 0x03, 0x00, 0x10}) {
  std::vector<std::pair<uint8_t, Bytes>> s = {
      {1, {1, 0}}, {1, {2, 1}}, {1, {3, 0x00, 0x40, 0x00, 0x08, 0x00, 0x02}}, {1, {4}}, {1, {5, 5}},
      {1, {6, 4}}, {1, {0, 9}}, {1, {}},
      {2, {1, 2}}, {2, {2, 0x21, 0x05, 0x00, 0x10, 0x00, 0x00}}, {2, {3, 2, 6}},
      {2, {4, 192, 168, 1, 10, 0x34, 0xD0, 0xB8, 0x12, 0x34, 0x56, 8, 8, 8, 8, 10, 0, 0, 1, 10, 0, 0, 2}},
      {2, mqttPayload()}, {2, {6, 1}},
      {2, {7, 192, 168, 1, 10, 192, 168, 1, 1, 255, 255, 255, 0, 114, 114, 114, 114, 1, 0, 1}},
      {2, {8, 2}}, {2, {9, 1, 2}}, {2, {4, 192, 168, 1}},
      {3, concat({{1, 2, 0x80, 0x25, 0, 0}, data})}, {3, concat({{2, 1, 0x00, 0xC2, 0x01, 0x00}, data})},
      {3, concat({{3, 3, 0x80, 0x25, 0, 0}, data})}, {3, {4, 0x21, 0x05, 0x00, 0x4B, 0, 0}},
      {3, {4, 0x21, 0x05, 0x00, 0x4B, 0, 0, 2, 7, 20, 9}},
      {4, {0x21, 0x05, 1}}, {4, {0x22, 0x06, 2}},
      {5, concat({{1}, data})}, {5, concat({{2}, data})},
      {6, concat({{1, 3, 10, 0, 0, 9, 0x50, 0x00}, data})}, {6, concat({{2, 3, 10, 0, 0, 9, 0x50, 0x00}, data})},
      {7, concat({{1}, field("  \xB7\xBF\xBC\xE4 808 \xBF\xAA\xB5\xC6 ", 40)})},
      {9, {1, 2, 3}},
  };
  return s;
}

// A stream of `frames` records taken from the samples in turn (every sample appears once in
// each run of samplePayloads().size() frames) with consecutive sequence numbers, random data
// of 0 to `maxData` bytes in the variable parts and, with `garbage`, 0 to 15 random bytes
// (sometimes a false start mark with a plausible length) between the records. Deterministic
// for a seed. Also returns the stream offsets of the records.
struct Stream {
  Bytes bytes;
  std::vector<int64_t> offsets;
};

inline Stream sampleStream(size_t frames, uint32_t seed, bool garbage, size_t maxData = 48) {
  std::mt19937 rng(seed);
  auto byte = [&] { return uint8_t(rng()); };
  Stream s;
  uint8_t sn = 250;
  for (size_t i = 0; i < frames; ++i) {
    if (garbage) {
      for (size_t n = rng() % 16; n > 0; --n) s.bytes.push_back(byte());
      if (rng() % 4 == 0) s.bytes.insert(s.bytes.end(), {0xA5, byte(), uint8_t(13 + rng() % 40), 0});
    }
    Bytes data(rng() % (maxData + 1));
    for (uint8_t& b : data) b = byte();
    auto samples = samplePayloads(data);
    const auto& [type, payload] = samples[i % samples.size()];
    s.offsets.push_back(int64_t(s.bytes.size()));
    Bytes f = frame(sn++, type, payload, kDate, kMillis + uint32_t(i));
    s.bytes.insert(s.bytes.end(), f.begin(), f.end());
  }
  return s;
}

}  // namespace logtesting
