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

void appendHexBytes(std::string& out, ByteView data) {
  if (data.empty()) return;
  const size_t at = out.size();
  const size_t end = at + data.size() * 3 - 1;
  // Returns `end`, not the size the writer is handed: when libstdc++ 12 grows the string it
  // hands over the capacity it allocated instead.
  out.resize_and_overwrite(end, [&](char* p, size_t) {
    p += at;
    for (size_t i = 0; i < data.size(); ++i, p += 3) {
      p[0] = kHexDigits[data[i] >> 4];
      p[1] = kHexDigits[data[i] & 15];
      if (i + 1 < data.size()) p[2] = ' ';
    }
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
