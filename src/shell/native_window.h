// The desktop window (WebKitGTK 4.1 + GTK 3): one undecorated window whose web view shows the
// embedded page from rcu://app/, carries the page's calls and the backend's events, and offers
// the window operations and the desktop's dialogs. The page draws its own title bar, window
// buttons and edge grips; the drags they start go through startMove/startResize.
//
// Transport (README.md beside this file): the page posts each call frame as JSON text to the
// script message handler "rcu"; the promise that postMessage returns resolves with the reply
// frame's JSON text. Each call runs on a thread of the CallRunner. Events are batched
// (event_batch.h) and delivered at most once per kEventFlushInterval.
//
// Closing: the window's close (Quit, or the window manager's close) runs the before-close
// handler on a worker thread (it may show a message box); when it lets the window close, the
// main loop ends, open dialogs end with "窗口已关闭", and the shut-down handler runs. SIGINT
// and SIGTERM end the loop without asking.
//
// Self-test (--self-test): a script in the page calls methods through the real transport,
// counts a burst of events and leaves a file dialog open; the shell prints what it saw as lines "self-test: …" on standard
// output, and a line "close" (or the end) of standard input closes the window through the
// normal path. The window test drives the program this way under Xvfb.
//
// Thread rules: construct and run() on the thread that becomes GTK's main thread. The
// ShellContext and WindowOps methods may be called from any thread (they fail with
// "窗口已关闭" once the window has closed). The object must outlive the calls it started.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/shell_context.h"
#include "shell/assets.h"
#include "shell/call_frame.h"
#include "shell/call_runner.h"
#include "shell/shell_methods.h"

struct WindowHandlers {
  // Before the page loads, with the window as the shell context.
  std::function<void(ShellContext*)> startup;
  // When the window is asked to close, on a worker thread: true keeps it open.
  std::function<bool()> beforeClose;
  // Once the window has closed, on the main thread.
  std::function<void()> shutdown;
  // One call of the page; any thread, may block.
  CallFn call;
};

class NativeWindow : public ShellContext, public WindowOps {
 public:
  static constexpr char kTitle[] = "澄汐RCU主机助手";
  static constexpr int kWidthPx = 1360;
  static constexpr int kHeightPx = 900;
  static constexpr int kMinWidthPx = 780;
  static constexpr int kMinHeightPx = 630;
  static constexpr std::chrono::milliseconds kEventFlushInterval{16};  // one frame at 60 Hz

  NativeWindow(AssetTable assets, WindowHandlers handlers, CallRunner& runner, bool selfTest);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Opens the window and runs until it has closed and the shut-down handler has returned.
  // Fails before anything starts when no display can be opened. Call once.
  Status run();

  // ShellContext.
  void emitEvent(std::string_view name, const Json& args) override;
  void emitEventText(std::string_view name, const std::string& args) override;
  void emitEventStream(std::string_view name, std::shared_ptr<const EventTextSource> args) override;
  Result<std::string> openFile(const FileDialogOptions& options) override;
  Result<std::string> saveFile(const FileDialogOptions& options) override;
  Result<std::string> chooseFolder(const FileDialogOptions& options) override;
  Result<std::string> messageBox(const MessageBoxOptions& options) override;

  // WindowOps.
  Status minimise() override;
  Status toggleMaximise() override;
  Result<bool> isMaximised() override;
  Result<WindowPosition> position() override;
  Result<bool> startMove(int button) override;
  Result<bool> startResize(WindowEdge edge, int button) override;
  Status quit() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
