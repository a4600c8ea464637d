/*
 * Compares single fields and one whole line with their exact expected text.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

TEST(Csv, QuotesOnlyFieldsThatNeedIt) {
  struct Case {
    std::string_view field, want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" leading blank", "\" leading blank\""},
      {"trailing blank ", "trailing blank "},
      {"中文，全角逗号", "中文，全角逗号"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendCsvField(out, c.field);
    EXPECT_EQ(out, c.want) << c.field;
  }
  std::string line;
  // The empty last field still gets its separator, so a comma stands right before the line feed.
  appendCsvLine(line, {"1", "a,b", ""});
  EXPECT_EQ(line, "1,\"a,b\",\n");
}
