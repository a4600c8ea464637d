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
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}
