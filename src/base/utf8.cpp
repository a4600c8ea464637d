/*
 * Converts between UTF-8 and little-endian UTF-16 and repairs broken UTF-8; input that cannot be
 * decoded becomes U+FFFD instead of an error. Both readers of UTF-8 measure each sequence with
 * sequenceLength before copying or decoding it, so decodeSequence sees only well-formed bytes. The
 * way back joins surrogate pairs and encodes through appendUtf8.
 */
#include "base/utf8.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none.
size_t sequenceLength(ByteView s) {
  // Reads the first byte unchecked, so callers must pass a non-empty view; both loops below stop
  // once nothing is left.
  uint8_t b0 = s[0];
  if (b0 < 0x80) return 1;
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n || s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  }
  return n;
}

// The code point of the well-formed sequence of `n` bytes at the start of `s`.
char32_t decodeSequence(ByteView s, size_t n) {
  // Indexed by sequence length, so entry 0 is never used. E4 B8 AD gives 0x4, then 0x138, then
  // 0x4E2D.
  static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = s[0] & kLeadMask[n];
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (s[i] & 0x3F);
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string toValidUtf8(ByteView data) {
  std::string out;
  out.reserve(data.size());
  while (!data.empty()) {
    size_t n = sequenceLength(data);
    if (n == 0) {
      out += kReplacement;
      // Skipping one byte instead of the presumed length keeps whatever follows: E4 B8 41 becomes
      // two U+FFFD and an 'A'.
      n = 1;
    } else {
      out += asText(data.first(n));
    }
    data = data.subspan(n);
  }
  return out;
}

Bytes utf8ToUtf16le(std::string_view text) {
  Bytes out;
  // Enough for every input, as no sequence yields more than two bytes out per byte in.
  out.reserve(text.size() * 2);
  auto put = [&](uint16_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  for (ByteView rest = asBytes(text); !rest.empty();) {
    size_t n = sequenceLength(rest);
    char32_t cp = n == 0 ? 0xFFFD : decodeSequence(rest, n);
    rest = rest.subspan(n == 0 ? 1 : n);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
      cp -= 0x10000;
      put(uint16_t(0xD800 | (cp >> 10)));
      put(uint16_t(0xDC00 | (cp & 0x3FF)));
    } else {
      put(uint16_t(cp));
    }
  }
  return out;
}

std::string utf16leToUtf8(ByteView data) {
  std::string out;
  out.reserve(data.size());
  size_t n = data.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = le16(&data[2 * i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = le16(&data[2 * i + 2]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate consumes only its own unit, so after 0xD800 0x0041 the 'A' is still
    // written.
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (data.size() % 2 != 0) appendUtf8(out, 0xFFFD);
  return out;
}
