#include "base/trim.h"

#include <array>
#include <cstdint>

namespace {

// The UTF-8 encodings of every white-space character.
constexpr std::array<std::string_view, 25> kSpaces = {
    " ", "\t", "\n", "\v", "\f", "\r",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// The length of the white-space character that `text` begins with (ends with, when `atEnd`),
// or 0 when it begins (ends) with anything else.
size_t spaceLength(std::string_view text, bool atEnd) {
  for (std::string_view space : kSpaces) {
    if (atEnd ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

bool isAsciiSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Quick tests that rule out most characters before the table is searched.
bool maySpaceBeginWith(uint8_t c) { return isAsciiSpace(c) || c == 0xC2 || (c >= 0xE1 && c <= 0xE3); }
bool maySpaceEndWith(uint8_t c) { return isAsciiSpace(c) || c >= 0x80; }

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && maySpaceBeginWith(uint8_t(text.front()))) {
    size_t n = spaceLength(text, false);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty() && maySpaceEndWith(uint8_t(text.back()))) {
    size_t n = spaceLength(text, true);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}
