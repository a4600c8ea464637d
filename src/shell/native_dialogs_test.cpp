/*
 * Checks the text helpers behind the dialogs, which need neither a display nor a main loop.
 */
#include "shell/native_dialogs.h"

#include <gtest/gtest.h>

namespace {

TEST(NativeDialogs, FilterPatternsMatchExtensionsInEitherCase) {
  // Blanks on either side of a pattern go, and the semicolon at the end adds no empty entry.
  EXPECT_EQ(splitPatterns("*.hex;*.ihex; *.bin ;*.dat;"),
            (std::vector<std::string>{"*.hex", "*.ihex", "*.bin", "*.dat"}));
  EXPECT_EQ(splitPatterns(""), std::vector<std::string>{});
  EXPECT_EQ(caseInsensitivePattern("*.hex"), "*.[hH][eE][xX]");
  EXPECT_EQ(caseInsensitivePattern("fw-1?.B1n"), "[fF][wW]-1?.[bB]1[nN]");
  EXPECT_EQ(caseInsensitivePattern("*.日志"), "*.日志") << "only ASCII letters have cases here";
}

TEST(NativeDialogs, ButtonLabelsShowUnderscoresAsTheyAre) {
  EXPECT_EQ(literalLabel("恢复_网卡"), "恢复__网卡");
  EXPECT_EQ(literalLabel("取消"), "取消");
}

}  // namespace
