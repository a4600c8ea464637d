/*
 * Checks parseCommandLine with argument lists as a shell would split them, without the program
 * name. One test reads back the fields of accepted lines; the other compares the full error text
 * of refused ones, so a change of wording in the parser has to be made here too.
 */
#include "shell/command_line.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// Lets the tests pass a braced list, which a span parameter would not take directly. The views
// point into string literals, so they stay valid throughout.
Result<CommandLine> parse(std::vector<std::string_view> args) { return parseCommandLine(args); }

TEST(CommandLine, ReadsTheModesAndTheirOptions) {
  auto window = parse({});
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(window->serve);
  EXPECT_EQ(window->programDir, "");

  // Mixes both ways of giving a value: the port as the next argument, the folder after "=".
  auto serve = parse({"--serve", "--port", "8080", "--program-dir=/tmp/rcu", "--test-hooks", "--allow-lan"});
  ASSERT_TRUE(serve.has_value()) << serve.error().message();
  EXPECT_TRUE(serve->serve);
  EXPECT_EQ(serve->port, 8080);
  EXPECT_EQ(serve->programDir, "/tmp/rcu");
  EXPECT_TRUE(serve->testHooks);
  EXPECT_TRUE(serve->allowLan);

  auto anyPort = parse({"--serve"});
  ASSERT_TRUE(anyPort.has_value());
  EXPECT_EQ(anyPort->port, 0) << "--serve without --port takes any free port";

  auto selfTest = parse({"--self-test", "--program-dir", "d"});
  ASSERT_TRUE(selfTest.has_value());
  EXPECT_TRUE(selfTest->selfTest);
  EXPECT_FALSE(selfTest->demo);

  // The demo switch is accepted in either mode.
  for (auto args : {std::vector<std::string_view>{"--demo"}, std::vector<std::string_view>{"--serve", "--demo"}}) {
    auto demo = parse(args);
    ASSERT_TRUE(demo.has_value()) << demo.error().message();
    EXPECT_TRUE(demo->demo);
  }

  EXPECT_TRUE(parse({"--help"})->help);
  // The value is checked while the arguments are read, before help is considered.
  EXPECT_FALSE(parse({"--port", "x", "--help"}).has_value()) << "a bad value fails even with --help";
}

TEST(CommandLine, RefusesWhatDoesNotFit) {
  // Each row breaks one rule, so the expected message doesn't depend on which check runs first.
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  } cases[] = {
      {{"--frobnicate"}, "未知参数：--frobnicate"},
      {{"serve"}, "未知参数：serve"},
      {{"--serve", "--port"}, "--port 缺少取值"},
      {{"--serve", "--port", "65536"}, "端口无效：65536（应为 0 到 65535）"},
      {{"--serve", "--port", "-1"}, "端口无效：-1（应为 0 到 65535）"},
      {{"--serve", "--port=80x"}, "端口无效：80x（应为 0 到 65535）"},
      {{"--serve", "--program-dir="}, "--program-dir 不能为空"},
      {{"--serve=yes"}, "--serve 不带取值"},
      {{"--port", "8080"}, "--port 只能与 --serve 一起使用"},
      {{"--test-hooks"}, "--test-hooks 只能与 --serve 一起使用"},
      {{"--serve", "--allow-lan"}, "--allow-lan 只能与 --test-hooks 一起使用"},
      {{"--serve", "--self-test"}, "--self-test 只用于窗口模式，不能与 --serve 一起使用"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed.has_value()) << c.error;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace
