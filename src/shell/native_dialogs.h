// The desktop's dialogs for the native window: GTK file choosers (open, save, folder) and
// message boxes with custom buttons, modal over the window.
//
// Thread rules: the Dialogs methods are called from the page's call threads; each shows its
// dialog on the main thread and waits for the user's answer. Calling them on the main thread
// fails (waiting there would freeze the window). setParent() and closeAll() run on the main
// thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "shell/main_thread.h"

typedef struct _GtkWindow GtkWindow;

// The failure of a dialog or window operation once the window has closed.
inline constexpr char kWindowClosed[] = "窗口已关闭";

// "*.hex;*.BIN" → {"*.hex", "*.BIN"}: the patterns of a filter, blanks around them dropped.
std::vector<std::string> splitPatterns(std::string_view patterns);

// A glob that matches letters in either case ("*.hex" → "*.[hH][eE][xX]"): firmware files
// come from Windows machines as often as not with upper-case extensions.
std::string caseInsensitivePattern(std::string_view pattern);

// A button label shown as it is: GTK reads "_" as a mnemonic marker, so it is doubled.
std::string literalLabel(std::string_view label);

class NativeDialogs : public Dialogs {
 public:
  explicit NativeDialogs(MainThread& main) : main_(main) {}
  ~NativeDialogs() override;

  // The window the dialogs are modal over (main thread).
  void setParent(GtkWindow* parent) { parent_ = parent; }

  // Ends every open dialog with the error "窗口已关闭" and refuses new ones (main thread).
  void closeAll();

  Result<std::string> openFile(const FileDialogOptions& options) override;
  Result<std::string> saveFile(const FileDialogOptions& options) override;
  Result<std::string> chooseFolder(const FileDialogOptions& options) override;
  Result<std::string> messageBox(const MessageBoxOptions& options) override;

  struct Pending;

 private:
  enum class Kind { Open, Save, Folder };

  Result<std::string> chooser(Kind kind, const FileDialogOptions& options);
  // Waits for the answer of a dialog that `show` opens on the main thread.
  Result<std::string> ask(std::function<void(const std::shared_ptr<Pending>&)> show);

  void showChooser(Kind kind, const FileDialogOptions& options, const std::shared_ptr<Pending>& pending);
  void showMessageBox(const MessageBoxOptions& options, const std::shared_ptr<Pending>& pending);
  // Takes a dialog's pending answer out of the open set (nullptr when it is not there).
  std::shared_ptr<Pending> take(void* dialog);

  // GTK "response" handlers; `self` is the NativeDialogs.
  static void onChooserResponse(void* dialog, int response, void* self);
  static void onMessageResponse(void* dialog, int response, void* self);

  MainThread& main_;
  // Main thread only.
  GtkWindow* parent_ = nullptr;
  bool closed_ = false;
  std::map<void*, std::shared_ptr<Pending>> open_;  // by dialog object
};
