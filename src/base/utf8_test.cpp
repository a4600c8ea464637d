/*
 * Runs toValidUtf8 over a table of inputs and compares each result with the expected bytes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, KeepsWellFormedTextAndReplacesEachBadByte) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"log.example", "log.example"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},  // 中, U+1F600
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8" "a", "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},  // cut sequence: one per byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"", ""},
  };
  // The case's input is streamed in hex because malformed bytes would be unreadable in a failure
  // message; a mismatch does not stop the later cases.
  for (const Case& c : cases) {
    EXPECT_EQ(toValidUtf8(asBytes(c.in)), c.want) << hexBytes(asBytes(c.in));
  }
}
