// Trimming white space as Unicode defines it (the rule of Go's strings.TrimSpace, which the
// devices' tools follow). Safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <string_view>

// `text` without the white space at both of its ends: blank, tab, line feed, vertical tab,
// form feed, carriage return and the Unicode spaces U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 (the ideographic space of Chinese texts).
// Bytes that are not UTF-8 are never white space, so they end the trimming.
std::string_view trimSpace(std::string_view text);

// The length in bytes of the white-space character (as above) that `text` begins with, or 0
// when it begins with anything else. Stepping through a text with it takes one pass.
size_t leadingSpaceLength(std::string_view text);
