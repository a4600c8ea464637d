/*
 * Shows GTK dialogs on the main thread for callers on other threads, which block until the user
 * answers. A call goes through ask(), which posts a job; the job opens the dialog and files its
 * Pending in open_ under the dialog's address. The response handler takes that entry out again,
 * finishes the promise and releases the dialog, and the caller wakes with the result. closeAll()
 * ends the entries still open with an error and makes jobs that arrive later fail the same way.
 */
#include "shell/native_dialogs.h"

#include <cctype>
#include <filesystem>
#include <future>

#include <gtk/gtk.h>

namespace {

constexpr char kDefaultButton[] = "确定";

GtkMessageType messageType(MessageBoxType type) {
  switch (type) {
    case MessageBoxType::Warning: return GTK_MESSAGE_WARNING;
    case MessageBoxType::Error: return GTK_MESSAGE_ERROR;
    case MessageBoxType::Question: return GTK_MESSAGE_QUESTION;
    case MessageBoxType::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

std::vector<std::string> splitPatterns(std::string_view patterns) {
  std::vector<std::string> out;
  while (!patterns.empty()) {
    size_t semicolon = patterns.find(';');
    // Without a semicolon left, find() gives npos: this takes the whole rest and the next line
    // empties patterns, which ends the loop.
    std::string_view one = patterns.substr(0, semicolon);
    patterns = semicolon == std::string_view::npos ? std::string_view() : patterns.substr(semicolon + 1);
    while (!one.empty() && std::isspace(static_cast<unsigned char>(one.front()))) one.remove_prefix(1);
    while (!one.empty() && std::isspace(static_cast<unsigned char>(one.back()))) one.remove_suffix(1);
    if (!one.empty()) out.emplace_back(one);
  }
  return out;
}

std::string caseInsensitivePattern(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    // isalpha() needs a value in unsigned char's range, and a plain char may be negative. The 0x80
    // limit keeps the bytes of UTF-8 characters as they are under any locale.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) && u < 0x80) {
      out += '[';
      out += char(std::tolower(u));
      out += char(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::string literalLabel(std::string_view label) {
  std::string out;
  for (char c : label) {
    out += c;
    // No byte of a multi-byte UTF-8 character equals '_', so going byte by byte cannot split one.
    if (c == '_') out += '_';
  }
  return out;
}

struct NativeDialogs::Pending {
  std::promise<Result<std::string>> answer;
  bool answered = false;             // main thread (or the destructor, when GTK is gone)
  std::vector<std::string> buttons;  // message box: the label of each response id
  std::string cancelLabel;           // message box: the answer when it is dismissed

  void finish(Result<std::string> result) {
    // A promise takes one value and throws on a second, so the first answer stands and later ones
    // are dropped.
    if (answered) return;
    answered = true;
    answer.set_value(std::move(result));
  }
};

NativeDialogs::~NativeDialogs() {
  for (auto& [dialog, pending] : open_) pending->finish(fail(kWindowClosed));
}

void NativeDialogs::closeAll() {
  closed_ = true;
  // Emptied before the dialogs are destroyed: a response raised meanwhile finds nothing in take()
  // and does nothing.
  auto open = std::move(open_);
  open_.clear();
  for (auto& [dialog, pending] : open) {
    pending->finish(fail(kWindowClosed));
    g_signal_handlers_disconnect_by_data(dialog, this);
    if (GTK_IS_NATIVE_DIALOG(dialog)) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      // The native chooser object is ours to unref, while a message dialog is a toplevel that GTK
      // owns and gtk_widget_destroy() releases.
      g_object_unref(dialog);
    } else {
      gtk_widget_destroy(GTK_WIDGET(dialog));
    }
  }
}

Result<std::string> NativeDialogs::ask(std::function<void(const std::shared_ptr<Pending>&)> show) {
  if (main_.isMainThread()) return fail("界面线程上不能等待对话框");
  // Shared by this call, the posted job and open_, so whichever drops it last frees it.
  auto pending = std::make_shared<Pending>();
  auto answer = pending->answer.get_future();
  bool posted = main_.post([this, pending, show = std::move(show)] {
    // closeAll() may have run between post() and this job. MainThread::close() still runs the
    // queued jobs, and without this check the caller would wait on a dialog opened too late.
    if (closed_) {
      pending->finish(fail(kWindowClosed));
      return;
    }
    show(pending);
  });
  if (!posted) return fail(kWindowClosed);
  return answer.get();
}

Result<std::string> NativeDialogs::chooser(Kind kind, const FileDialogOptions& options) {
  return ask([this, kind, options](const std::shared_ptr<Pending>& pending) { showChooser(kind, options, pending); });
}

Result<std::string> NativeDialogs::openFile(const FileDialogOptions& options) { return chooser(Kind::Open, options); }
Result<std::string> NativeDialogs::saveFile(const FileDialogOptions& options) { return chooser(Kind::Save, options); }
Result<std::string> NativeDialogs::chooseFolder(const FileDialogOptions& options) {
  return chooser(Kind::Folder, options);
}

Result<std::string> NativeDialogs::messageBox(const MessageBoxOptions& options) {
  return ask([this, options](const std::shared_ptr<Pending>& pending) { showMessageBox(options, pending); });
}

void NativeDialogs::showChooser(Kind kind, const FileDialogOptions& options, const std::shared_ptr<Pending>& pending) {
  // By Kind: Open, Save, Folder.
  static constexpr struct {
    GtkFileChooserAction action;
    const char* accept;
  } kKinds[] = {
      {GTK_FILE_CHOOSER_ACTION_OPEN, "打开"},
      {GTK_FILE_CHOOSER_ACTION_SAVE, "保存"},
      {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择"},
  };
  const auto& k = kKinds[int(kind)];
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(options.title.c_str(), parent_, k.action, k.accept, "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  if (!options.defaultDirectory.empty()) gtk_file_chooser_set_current_folder(chooser, options.defaultDirectory.c_str());
  if (kind == Kind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.defaultFilename.empty()) gtk_file_chooser_set_current_name(chooser, options.defaultFilename.c_str());
  } else if (kind == Kind::Open && !options.defaultFilename.empty()) {
    // The chooser wants a full path here: "/data" and "a.hex" give "/data/a.hex".
    std::filesystem::path file = std::filesystem::path(options.defaultDirectory) / options.defaultFilename;
    gtk_file_chooser_set_filename(chooser, file.c_str());
  }
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.displayName.c_str());
    for (const std::string& pattern : splitPatterns(filter.pattern)) {
      gtk_file_filter_add_pattern(f, caseInsensitivePattern(pattern).c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);
  }
  // Filed before the dialog shows, so that its response finds the entry.
  open_[native] = pending;
  g_signal_connect(native, "response", G_CALLBACK(onChooserResponse), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void NativeDialogs::showMessageBox(const MessageBoxOptions& options, const std::shared_ptr<Pending>& pending) {
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             messageType(options.type), GTK_BUTTONS_NONE, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  pending->buttons = options.buttons.empty() ? std::vector<std::string>{kDefaultButton} : options.buttons;
  pending->cancelLabel = options.cancelButton;
  for (size_t i = 0; i < pending->buttons.size(); ++i) {
    // The response id is the button's index, which tells it from GTK's own negative ids. If
    // several labels equal the default one, the last of them becomes the default.
    gtk_dialog_add_button(GTK_DIALOG(dialog), literalLabel(pending->buttons[i]).c_str(), gint(i));
    if (pending->buttons[i] == options.defaultButton) gtk_dialog_set_default_response(GTK_DIALOG(dialog), gint(i));
  }
  open_[dialog] = pending;
  g_signal_connect(dialog, "response", G_CALLBACK(onMessageResponse), this);
  gtk_widget_show(dialog);
}

std::shared_ptr<NativeDialogs::Pending> NativeDialogs::take(void* dialog) {
  auto it = open_.find(dialog);
  if (it == open_.end()) return nullptr;
  // Removing the entry first makes a second response for the same dialog a no-op, so the dialog is
  // released once.
  auto pending = std::move(it->second);
  open_.erase(it);
  return pending;
}

void NativeDialogs::onChooserResponse(void* dialog, int response, void* self) {
  auto pending = static_cast<NativeDialogs*>(self)->take(dialog);
  if (!pending) return;
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  // Cancelling is a success with an empty path, not an error.
  pending->finish(std::move(path));
  g_object_unref(dialog);
}

void NativeDialogs::onMessageResponse(void* dialog, int response, void* self) {
  auto pending = static_cast<NativeDialogs*>(self)->take(dialog);
  if (!pending) return;
  // With two buttons, response 1 picks the second label; GTK_RESPONSE_DELETE_EVENT is -4 and gives
  // cancelLabel.
  bool chosen = response >= 0 && size_t(response) < pending->buttons.size();
  // Escape, or closing the box, answers the cancel button.
  pending->finish(chosen ? pending->buttons[size_t(response)] : pending->cancelLabel);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}
