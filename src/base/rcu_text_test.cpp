/*
 * Runs rcuText over a table of fields and compares each result with the expected bytes, covering
 * the cut at zero, GBK decoding, trimming and the fallback to raw bytes.
 */
#include "base/rcu_text.h"

#include <gtest/gtest.h>

TEST(RcuText, CutsAtZeroDecodesGbkAndTrims) {
  // Fields with an embedded zero pass an explicit length, since a string_view built from a bare
  // literal would end at that zero.
  struct Case {
    std::string_view name, field, want;
  } cases[] = {
      {"cut at the first zero", std::string_view("abc\0def", 7), "abc"},
      {"no zero takes every byte", "room-0815", "room-0815"},
      {"only zeros", std::string_view("\0\0\0", 3), ""},
      {"empty", "", ""},
      {"blanks trimmed, inner kept", std::string_view(" \t a b \r\n\0 x", 12), "a b"},
      {"GBK decoded", std::string_view("\xB7\xBF\xBC\xE4 808\0\0", 9), "房间 808"},
      {"GBK ideographic spaces trimmed", "\xA1\xA1\xB7\xBF\xBC\xE4\xA1\xA1", "房间"},
      // Not GBK (a lead byte without its trail): the bytes are kept, so UTF-8 text survives.
      {"UTF-8 field kept as it is", std::string_view(" \xE4\xB8\xAD \0", 6), "中"},
      {"undecodable bytes kept and trimmed", " \xFF ok ", "\xFF ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(rcuText(asBytes(c.field)), c.want) << c.name;
}
