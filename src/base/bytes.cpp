#include "base/bytes.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Each byte value's two digits and a blank, in the low three bytes of a little-endian word whose
// fourth byte is zero, for appendHexBytes: the log parser writes every payload byte of a read
// through it, two bytes' six characters with one store.
static_assert(std::endian::native == std::endian::little);
constexpr auto kHexTriples = [] {
  std::array<uint32_t, 256> triples{};
  for (uint32_t b = 0; b < triples.size(); ++b) {
    triples[b] = uint32_t(kHexDigits[b >> 4]) | uint32_t(kHexDigits[b & 15]) << 8 | uint32_t(' ') << 16;
  }
  return triples;
}();

}  // namespace

std::string hexBytes(ByteView data) {
  std::string out;
  appendHexBytes(out, data);
  return out;
}

void appendHexBytes(std::string& out, ByteView data) {
  if (data.empty()) return;
  const size_t at = out.size();
  const size_t end = at + data.size() * 3 - 1;
  // The stores reach up to three bytes past the text, so the string is handed three more than
  // it keeps. Returns `end`, not the size the writer is handed: when libstdc++ 12 grows the
  // string it hands over the capacity it allocated instead.
  out.resize_and_overwrite(end + 3, [&](char* p, size_t) {
    p += at;
    size_t i = 0;
    for (; i + 2 <= data.size(); i += 2) {
      const uint64_t pair = kHexTriples[data[i]] | uint64_t(kHexTriples[data[i + 1]]) << 24;
      std::memcpy(p, &pair, sizeof pair);
      p += 6;
    }
    if (i < data.size()) std::memcpy(p, &kHexTriples[data[i]], 4);
    return end;
  });
}

namespace {

std::string compactHex(ByteView data, const char* digits) {
  std::string out(data.size() * 2, '0');
  for (size_t i = 0; i < data.size(); ++i) {
    out[i * 2] = digits[data[i] >> 4];
    out[i * 2 + 1] = digits[data[i] & 15];
  }
  return out;
}

}  // namespace

std::string hexCompact(ByteView data) { return compactHex(data, kHexDigits); }
std::string hexCompactLower(ByteView data) { return compactHex(data, "0123456789abcdef"); }
