/*
 * Binds lambdas of different signatures and calls them by name, checking how arguments are
 * decoded, results encoded and bad calls refused.
 */
#include "app/method_table.h"

#include <gtest/gtest.h>

TEST(MethodTable, DecodesArgumentsAndEncodesResults) {
  MethodTable t;
  t.bind("Add", [](int a, int b) { return a + b; });
  // The reference parameter is decoded into a std::string that lives until the call ends.
  t.bind("Greet", [](const std::string& name) -> Result<std::string> {
    if (name.empty()) return fail("名字为空");
    return "你好 " + name;
  });
  t.bind("Nothing", []() -> Status { return ok(); });
  t.bind("Void", [](bool) {});

  EXPECT_EQ(*t.call("Add", Json::array({2, 3})), 5);
  EXPECT_EQ(*t.call("Add", Json::array({2})), 2) << "a missing argument is default-constructed";
  EXPECT_EQ(*t.call("Greet", Json::array({"张三"})), "你好 张三");
  EXPECT_EQ(t.call("Greet", Json::array({""})).error().message(), "名字为空");
  EXPECT_TRUE(t.call("Nothing", nullptr)->is_null());
  EXPECT_TRUE(t.call("Void", Json::array({true}))->is_null());
}

TEST(MethodTable, RefusesBadCalls) {
  MethodTable t;
  t.bind("Add", [](int a, int b) { return a + b; });
  struct Case {
    const char* name;
    Json args;
    const char* messagePrefix;
  } cases[] = {
      {"Missing", Json::array(), "未知方法：Missing"},
      {"Add", Json::object(), "参数必须是数组"},
      {"Add", Json::array({1, "x"}), "参数 2 格式错误"},
  };
  for (const auto& c : cases) {
    auto r = t.call(c.name, c.args);
    // Stops at an unexpected success, because error() must not be read from a result that holds a
    // value.
    ASSERT_FALSE(r.has_value()) << c.name;
    // Only the prefix is compared, since a decoding error ends with the JSON library's own text.
    EXPECT_TRUE(r.error().message().starts_with(c.messagePrefix)) << r.error().message();
  }
}
