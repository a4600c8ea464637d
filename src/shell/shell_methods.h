// The methods the shell adds to App's for the page: window operations, and in serve mode with
// --test-hooks the test hooks. They travel in the same call protocol as App's methods.
//
//   WindowMinimise()                 → null
//   WindowToggleMaximise()           → null
//   WindowIsMaximised()              → true/false
//   WindowGetPosition()              → {"X": x, "Y": y} (screen pixels, top-left corner)
//   WindowStartMove(button)          → true when a move drag started
//   WindowStartResize(edge, button)  → true when a resize drag started
//   Quit()                           → null; closes the window as its close button does
//                                      (the before-close check may keep it open)
//
// `button` is the pointer event's button (0 = primary, the default; 1 middle, 2 secondary);
// a drag starts only while that button is held, so a late or synthetic call does nothing.
// `edge` is "n", "s", "e", "w", "ne", "nw", "se" or "sw".
//
// Test hooks (serve mode with --test-hooks only):
//   TestQueueDialog(path)       → null; the next open/save/folder dialog answers `path`
//                                  ("" = cancelled)
//   TestQueueMessageBox(label)  → null; the next message box answers the button `label`
//   TestCloseWindow()           → true when the before-close check let the window close (the
//                                  shut-down sequence follows and the process ends), false
//                                  when it kept it open
//   TestRCUUpgrade(tftpPort, reportWindowMs)
//                               → null; RCU host upgrades from now on send to the hosts' TFTP
//                                  service on `tftpPort` (1–65535; a simulator's, instead of 69)
//                                  and wait `reportWindowMs` (100–600000) for the success report
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/method_table.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/dialogs.h"

enum class WindowEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// "n", "ne" … → the edge; nullopt for anything else.
std::optional<WindowEdge> parseWindowEdge(std::string_view name);

struct WindowPosition {
  int x = 0;
  int y = 0;
};

// The window operations behind the Window* methods and Quit. Called from the page's call
// threads; implementations marshal onto their UI thread themselves.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual Status minimise() = 0;
  virtual Status toggleMaximise() = 0;
  virtual Result<bool> isMaximised() = 0;
  virtual Result<WindowPosition> position() = 0;
  virtual Result<bool> startMove(int button) = 0;
  virtual Result<bool> startResize(WindowEdge edge, int button) = 0;
  virtual Status quit() = 0;
};

// Serve mode has no window: the operations do nothing, the window is never maximised and
// stands at 0,0, and no drag ever starts.
class NoWindow : public WindowOps {
 public:
  Status minimise() override { return ok(); }
  Status toggleMaximise() override { return ok(); }
  Result<bool> isMaximised() override { return false; }
  Result<WindowPosition> position() override { return WindowPosition{}; }
  Result<bool> startMove(int) override { return false; }
  Result<bool> startResize(WindowEdge, int) override { return false; }
  Status quit() override { return ok(); }
};

// Binds the window methods to `ops`, which must outlive `table`.
void bindWindowMethods(MethodTable& table, WindowOps& ops);

// What the test hooks do beyond the dialog queue.
struct TestHookActions {
  // Runs the before-close check and, when it allows, starts the shut-down; returns whether the
  // window closes.
  std::function<bool()> closeWindow;
  // Points the RCU host upgrade at `tftpPort` and shortens its report window (checked values).
  std::function<void(uint16_t tftpPort, std::chrono::milliseconds reportWindow)> setUpgradeTiming;
};

// Binds the test hooks. `dialogs` must outlive `table`.
void bindTestHooks(MethodTable& table, QueuedDialogs& dialogs, TestHookActions actions);

// Calls `method` from `first` when it has it, else from `second` (which answers unknown names
// with its error).
Result<Json> callEither(const MethodTable& first, const MethodTable& second, std::string_view method,
                        const Json& args);
