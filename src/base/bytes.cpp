#include "base/bytes.h"

#include <array>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The two digits of each byte value, for appendHexBytes: the log parser writes every payload
// byte of a read through it.
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 15]};
  return pairs;
}();

}  // namespace

std::string hexBytes(ByteView data) {
  if (data.empty()) return {};
  std::string out(data.size() * 3 - 1, ' ');
  for (size_t i = 0; i < data.size(); ++i) {
    out[i * 3] = kHexDigits[data[i] >> 4];
    out[i * 3 + 1] = kHexDigits[data[i] & 15];
  }
  return out;
}

void appendHexBytes(std::string& out, ByteView data) {
  if (data.empty()) return;
  const size_t at = out.size();
  const size_t end = at + data.size() * 3 - 1;
  // Returns `end`, not the size the writer is handed: when libstdc++ 12 grows the string it
  // hands over the capacity it allocated instead.
  out.resize_and_overwrite(end, [&](char* p, size_t) {
    p += at;
    for (uint8_t b : data.first(data.size() - 1)) {  // the last byte has no blank behind it
      std::memcpy(p, kHexPairs[b].data(), 2);
      p[2] = ' ';
      p += 3;
    }
    std::memcpy(p, kHexPairs[data.back()].data(), 2);
    return end;
  });
}

std::string hexCompact(ByteView data) {
  std::string out(data.size() * 2, '0');
  for (size_t i = 0; i < data.size(); ++i) {
    out[i * 2] = kHexDigits[data[i] >> 4];
    out[i * 2 + 1] = kHexDigits[data[i] & 15];
  }
  return out;
}
