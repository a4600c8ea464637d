#include "base/trim.h"

#include <gtest/gtest.h>

TEST(TrimSpace, TrimsAsciiAndUnicodeSpacesAtBothEnds) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\fabc \t", "abc"},
      {"a b", "a b"},                                            // inner blanks stay
      {"\xE3\x80\x80\xE4\xB8\xAD\xE3\x80\x80", "\xE4\xB8\xAD"},  // ideographic spaces around 中
      {"\xC2\xA0x\xE2\x80\xA9", "x"},                            // NBSP, paragraph separator
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},                  // zero-width space is no space
      {" \xFF\xFE ", "\xFF\xFE"},                                // bytes that are not UTF-8 stay
      {"\xA1\xA1", "\xA1\xA1"},                                  // GBK's ideographic space undecoded
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax\xE2\x81\x9F\xE2\x80\xAF\xC2\x85", "x"},  // the other spaces
      {"\xE2\x80\x8Cx\xE2\x81\x9E", "\xE2\x80\x8Cx\xE2\x81\x9E"},  // U+200C, U+205E are none
      {"\xE4\xB8\xAD\xC2\xA0", "\xE4\xB8\xAD"},                  // after a Chinese character
      {"\x80\xA0", "\x80\xA0"},                                  // a continuation byte alone
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}
