/*
 * Tests the tables that map method names and JSON arguments onto window, dialog and upgrade
 * operations. Each test binds a fresh table to fakes or lambdas, calls it by name as a front end
 * would, then checks both the returned value or error and what reached the fake. Binding must come
 * before calling, and the fakes must outlive the table calls because the tests read their state
 * afterwards. Rejected arguments must leave that state untouched.
 */
#include "shell/shell_methods.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Records the operations it is asked for.
class RecordingWindow : public WindowOps {
 public:
  Status minimise() override { return record("minimise"); }
  Status toggleMaximise() override { return record("toggleMaximise"); }
  // Queries are not recorded, so their rows in the case table expect an empty trace.
  Result<bool> isMaximised() override { return maximised; }
  // Two different values, one negative, would expose swapped coordinates or a lost sign.
  Result<WindowPosition> position() override { return WindowPosition{-12, 34}; }
  Result<bool> startMove(int button) override {
    record("move " + std::to_string(button));
    return true;
  }
  Result<bool> startResize(WindowEdge edge, int button) override {
    // The edge is logged as its enum number, so "se" with the default button becomes "resize 6 0".
    record("resize " + std::to_string(int(edge)) + " " + std::to_string(button));
    return true;
  }
  Status quit() override { return record("quit"); }

  // Returns success so that the Status overrides can log and answer in one expression.
  Status record(std::string what) {
    calls.push_back(std::move(what));
    return ok();
  }

  bool maximised = true;
  std::vector<std::string> calls;
};

TEST(ShellMethods, WindowMethodsReachTheWindowWithCheckedArguments) {
  RecordingWindow window;
  MethodTable table;
  bindWindowMethods(table, window);

  struct Case {
    const char* method;
    Json args;
    // Stays null both for methods that return nothing and for failing rows, where it is not
    // compared.
    Json result;          // when it succeeds
    // A null pointer here marks the row as a success case.
    const char* error;    // else the start of its error
    const char* recorded;  // what the window saw, "" for nothing
  } cases[] = {
      {"WindowMinimise", Json::array(), nullptr, nullptr, "minimise"},
      {"WindowToggleMaximise", nullptr, nullptr, nullptr, "toggleMaximise"},
      {"WindowIsMaximised", Json::array(), true, nullptr, ""},
      {"WindowGetPosition", Json::array(), Json{{"X", -12}, {"Y", 34}}, nullptr, ""},
      {"WindowStartMove", Json::array(), true, nullptr, "move 0"},
      {"WindowStartMove", Json::array({2}), true, nullptr, "move 2"},
      {"WindowStartMove", Json::array({5}), nullptr, "无效的鼠标按键：5", ""},
      {"WindowStartMove", Json::array({"0"}), nullptr, "参数 1 格式错误", ""},
      {"WindowStartResize", Json::array({"se"}), true, nullptr, "resize 6 0"},
      {"WindowStartResize", Json::array({"w", 0}), true, nullptr, "resize 3 0"},
      {"WindowStartResize", Json::array({"middle"}), nullptr, "未知的窗口边缘：middle", ""},
      {"WindowStartResize", Json::array({"n", -1}), nullptr, "无效的鼠标按键：-1", ""},
      {"Quit", Json::array(), nullptr, nullptr, "quit"},
  };
  for (const Case& c : cases) {
    // Without this reset, front() below would return the call left by an earlier row.
    window.calls.clear();
    auto result = table.call(c.method, c.args);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << c.method << ": " << result.error().message();
      EXPECT_EQ(*result, c.result) << c.method;
    } else {
      ASSERT_FALSE(result.has_value()) << c.method << " " << c.args.dump();
      EXPECT_TRUE(result.error().message().starts_with(c.error)) << result.error().message();
    }
    // Checked for failing rows too: button 5 must be refused before startMove runs, leaving calls
    // empty.
    EXPECT_EQ(window.calls.empty() ? "" : window.calls.front(), std::string(c.recorded)) << c.method;
  }
}

TEST(ShellMethods, EdgesAreTheEightCompassNames) {
  const char* names[] = {"n", "s", "e", "w", "ne", "nw", "se", "sw"};
  // Pins the enum order as well as the spelling: index 6 is "se", the number the resize row above
  // relies on.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(parseWindowEdge(names[i]), WindowEdge(i)) << names[i];
  // Matching is exact: upper case, full words, reversed letters and extra letters all give
  // nullopt.
  for (const char* bad : {"", "N", "north", "en", "nse"}) EXPECT_EQ(parseWindowEdge(bad), std::nullopt) << bad;
}

TEST(ShellMethods, TestHooksFeedTheDialogQueueAndAskBeforeClosing) {
  QueuedDialogs dialogs;
  bool allow = false;
  int asked = 0;
  MethodTable table;
  // Captures by reference, so changing allow later alters the answer without binding again.
  bindTestHooks(table, dialogs, {.closeWindow = [&] {
                                   ++asked;
                                   return allow;
                                 },
                                 .setUpgradeTiming = [](uint16_t, std::chrono::milliseconds) {}});

  // Answers are queued before any dialog opens; the first path then goes to openFile.
  ASSERT_TRUE(table.call("TestQueueDialog", Json::array({"/tmp/fw.hex"})).has_value());
  ASSERT_TRUE(table.call("TestQueueDialog", Json::array({""})).has_value());
  ASSERT_TRUE(table.call("TestQueueMessageBox", Json::array({"恢复"})).has_value());
  EXPECT_EQ(*dialogs.openFile({}), "/tmp/fw.hex");
  EXPECT_EQ(*dialogs.saveFile({}), "") << "an empty path answers as cancelled";
  // The queued message box answer is the label of the button to press.
  EXPECT_EQ(*dialogs.messageBox({.buttons = {"恢复", "取消"}, .cancelButton = "取消"}), "恢复");

  EXPECT_EQ(*table.call("TestCloseWindow", nullptr), false);
  allow = true;
  EXPECT_EQ(*table.call("TestCloseWindow", nullptr), true);
  // Two calls, two questions: the refusal is not remembered.
  EXPECT_EQ(asked, 2);
}

TEST(ShellMethods, UpgradeTimingHookTakesOnlyUsableValues) {
  QueuedDialogs dialogs;
  std::vector<std::pair<uint16_t, std::chrono::milliseconds>> set;
  MethodTable table;
  bindTestHooks(table, dialogs,
                {.closeWindow = [] { return false; },
                 .setUpgradeTiming = [&](uint16_t port, std::chrono::milliseconds window) { set.emplace_back(port, window); }});

  ASSERT_TRUE(table.call("TestRCUUpgrade", Json::array({40069, 1500})).has_value());
  // Each row breaks one argument: port 0, port 65536 (which would wrap to 0 in uint16_t), windows
  // of 99 and 600001 ms, and a port given as a string.
  for (const Json& bad : {Json::array({0, 1500}), Json::array({65536, 1500}), Json::array({69, 99}),
                          Json::array({69, 600001}), Json::array({"69", 1500})}) {
    EXPECT_FALSE(table.call("TestRCUUpgrade", bad).has_value()) << bad.dump();
  }
  // One entry means only the valid call reached the callback; the assertion also guards the
  // indexing below.
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].first, 40069);
  EXPECT_EQ(set[0].second, std::chrono::milliseconds(1500));
}

TEST(ShellMethods, ShellMethodsComeFirstAndUnknownNamesFailClearly) {
  MethodTable shell;
  MethodTable app;
  // Both tables bind "Quit" with different replies, so the returned text shows which one ran.
  shell.bind("Quit", [] { return std::string("shell"); });
  app.bind("Quit", [] { return std::string("app"); });
  app.bind("Ports", [] { return std::string("ports"); });
  EXPECT_EQ(*callEither(shell, app, "Quit", nullptr), "shell");
  // Absent from the shell table, so the lookup falls through to the app table.
  EXPECT_EQ(*callEither(shell, app, "Ports", nullptr), "ports");
  EXPECT_EQ(callEither(shell, app, "Nope", nullptr).error().message(), "未知方法：Nope");
}

}  // namespace
