/*
 * Binds the shell's window operations and test hooks into a MethodTable, so that a call by name
 * ends in a WindowOps, QueuedDialogs or TestHookActions call. Arguments with a limited range are
 * checked in the binding first, and a bad one comes back as an error without the operation being
 * started. callEither() then joins two such tables into one lookup.
 */
#include "shell/shell_methods.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

namespace {

constexpr int kMaxButton = 4;  // a pointer event's button numbers run from 0 to 4
// The report windows a test may set: long enough for a simulated restart, short of the product's.
constexpr int64_t kMinReportWindowMs = 100;
constexpr int64_t kMaxReportWindowMs = 600000;

// Both ends are valid: 0 and 4 pass, -1 and 5 are refused.
Status checkButton(int button) {
  if (button < 0 || button > kMaxButton) return fail(formatMessage("无效的鼠标按键：%d", button));
  return ok();
}

}  // namespace

std::optional<WindowEdge> parseWindowEdge(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, WindowEdge>, 8> kEdges{{
      {"n", WindowEdge::North},
      {"s", WindowEdge::South},
      {"e", WindowEdge::East},
      {"w", WindowEdge::West},
      {"ne", WindowEdge::NorthEast},
      {"nw", WindowEdge::NorthWest},
      {"se", WindowEdge::SouthEast},
      {"sw", WindowEdge::SouthWest},
  }};
  // The match is exact and case-sensitive: "ne" is found, while "NE" and "" give nullopt.
  for (const auto& [text, edge] : kEdges) {
    if (text == name) return edge;
  }
  return std::nullopt;
}

void bindWindowMethods(MethodTable& table, WindowOps& ops) {
  table.bind("WindowMinimise", [&ops] { return ops.minimise(); });
  table.bind("WindowToggleMaximise", [&ops] { return ops.toggleMaximise(); });
  table.bind("WindowIsMaximised", [&ops] { return ops.isMaximised(); });
  table.bind("WindowGetPosition", [&ops]() -> Result<Json> {
    auto at = ops.position();
    if (!at) return fail(at.error());
    return Json{{"X", at->x}, {"Y", at->y}};
  });
  table.bind("WindowStartMove", [&ops](int button) -> Result<bool> {
    if (auto checked = checkButton(button); !checked) return fail(checked.error());
    return ops.startMove(button);
  });
  table.bind("WindowStartResize", [&ops](const std::string& edgeName, int button) -> Result<bool> {
    // The edge is checked before the button, so a call with both wrong reports the edge.
    auto edge = parseWindowEdge(edgeName);
    if (!edge) return fail(formatMessage("未知的窗口边缘：%s", edgeName));
    if (auto checked = checkButton(button); !checked) return fail(checked.error());
    return ops.startResize(*edge, button);
  });
  table.bind("Quit", [&ops] { return ops.quit(); });
}

void bindTestHooks(MethodTable& table, QueuedDialogs& dialogs, TestHookActions actions) {
  table.bind("TestQueueDialog", [&dialogs](const std::string& path) { dialogs.queuePath(path); });
  table.bind("TestQueueMessageBox", [&dialogs](const std::string& label) { dialogs.queueButton(label); });
  // The action is moved into the closure, so the table keeps it alive after `actions` is gone;
  // `dialogs` is held by reference.
  table.bind("TestCloseWindow", [closeWindow = std::move(actions.closeWindow)] { return closeWindow(); });
  table.bind("TestRCUUpgrade", [set = std::move(actions.setUpgradeTiming)](int64_t tftpPort, int64_t reportWindowMs) -> Status {
    // The port arrives as 64 bits and is checked before it is narrowed: 65537 is refused here,
    // where the cast to uint16_t would turn it into 1. The window's limits of 100 and 600000 ms
    // are themselves allowed.
    if (tftpPort < 1 || tftpPort > 65535 || reportWindowMs < kMinReportWindowMs || reportWindowMs > kMaxReportWindowMs) {
      return fail(formatMessage("测试参数无效：端口 %d，上报等待 %d ms", tftpPort, reportWindowMs));
    }
    set(uint16_t(tftpPort), std::chrono::milliseconds(reportWindowMs));
    return ok();
  });
}

Result<Json> callEither(const MethodTable& first, const MethodTable& second, std::string_view method,
                        const Json& args) {
  // A name bound in both tables goes to `first`, so the order of the arguments decides which one
  // wins.
  if (first.has(method)) return first.call(method, args);
  return second.call(method, args);
}
