#include "base/bytes.h"

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::string hexBytes(ByteView data) {
  if (data.empty()) return {};
  std::string out(data.size() * 3 - 1, ' ');
  for (size_t i = 0; i < data.size(); ++i) {
    out[i * 3] = kHexDigits[data[i] >> 4];
    out[i * 3 + 1] = kHexDigits[data[i] & 15];
  }
  return out;
}

std::string hexCompact(ByteView data) {
  std::string out(data.size() * 2, '0');
  for (size_t i = 0; i < data.size(); ++i) {
    out[i * 2] = kHexDigits[data[i] >> 4];
    out[i * 2 + 1] = kHexDigits[data[i] & 15];
  }
  return out;
}
