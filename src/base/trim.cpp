#include "base/trim.h"

#include <cstdint>

namespace {

bool isAsciiSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the 1 to 3 bytes of `c` are the UTF-8 encoding of a white-space character. Tested
// byte by byte rather than against a table: texts often end in Chinese characters, whose
// bytes would be compared with every multi-byte space.
bool isSpace(std::string_view c) {
  auto at = [&](size_t i) { return uint8_t(c[i]); };
  switch (c.size()) {
    case 1:
      return isAsciiSpace(at(0));
    case 2:  // U+0085, U+00A0
      return at(0) == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0);
    case 3:
      switch (at(0)) {
        case 0xE1:  // U+1680
          return at(1) == 0x9A && at(2) == 0x80;
        case 0xE2:  // U+2000–U+200A, U+2028, U+2029, U+202F; U+205F
          if (at(1) == 0x80) return (at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF;
          return at(1) == 0x81 && at(2) == 0x9F;
        case 0xE3:  // U+3000
          return at(1) == 0x80 && at(2) == 0x80;
      }
  }
  return false;
}

// The length of the white-space character that `text` begins with (ends with, when `atEnd`),
// or 0 when it begins (ends) with anything else.
size_t spaceLength(std::string_view text, bool atEnd) {
  for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (isSpace(atEnd ? text.substr(text.size() - n) : text.substr(0, n))) return n;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (size_t n = spaceLength(text, false)) text.remove_prefix(n);
  while (size_t n = spaceLength(text, true)) text.remove_suffix(n);
  return text;
}

size_t leadingSpaceLength(std::string_view text) { return spaceLength(text, false); }
