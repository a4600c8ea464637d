// Native dialogs: open, save and folder choosers and message boxes. The window shell implements
// them with the desktop's dialogs; serve mode and tests use QueuedDialogs. A cancelled chooser
// is no error: it returns an empty path.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

struct FileFilter {
  std::string displayName;  // "固件文件"
  std::string pattern;      // "*.hex;*.ihex;*.bin;*.dat"
};

struct FileDialogOptions {
  std::string title;
  std::string defaultDirectory;
  std::string defaultFilename;
  std::vector<FileFilter> filters;
};

enum class MessageBoxType { Info, Warning, Error, Question };

struct MessageBoxOptions {
  MessageBoxType type = MessageBoxType::Info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // labels, in order
  std::string defaultButton;
  std::string cancelButton;  // the answer when the box is dismissed
};

// Implementations may be called from any thread; calls may block until the user answers.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Result<std::string> openFile(const FileDialogOptions& options) = 0;
  virtual Result<std::string> saveFile(const FileDialogOptions& options) = 0;
  virtual Result<std::string> chooseFolder(const FileDialogOptions& options) = 0;
  // Returns the label of the chosen button.
  virtual Result<std::string> messageBox(const MessageBoxOptions& options) = 0;
};

// Dialogs answered from queues filled beforehand (tests, and serve mode's test hooks).
// An empty queue answers like a user who cancels: an empty path, or the cancel button.
// Every request is kept so that tests can check titles, names and filters. Thread-safe.
class QueuedDialogs : public Dialogs {
 public:
  struct Request {
    std::string kind;  // "open", "save", "folder" or "message"
    FileDialogOptions file;
    MessageBoxOptions message;
  };

  // The next open/save/folder dialog answers `path` ("" = cancel).
  void queuePath(std::string path);
  // The next chooser fails with `error`.
  void queuePathError(Error error);
  // The next message box answers `label`.
  void queueButton(std::string label);
  // Whether an answer for a chooser is queued.
  bool hasPath() const;

  std::vector<Request> requests() const;

  Result<std::string> openFile(const FileDialogOptions& options) override;
  Result<std::string> saveFile(const FileDialogOptions& options) override;
  Result<std::string> chooseFolder(const FileDialogOptions& options) override;
  Result<std::string> messageBox(const MessageBoxOptions& options) override;

 private:
  Result<std::string> nextPath(const char* kind, const FileDialogOptions& options);

  mutable std::mutex mu_;
  std::deque<Result<std::string>> paths_;  // guarded by mu_
  std::deque<std::string> buttons_;        // guarded by mu_
  std::vector<Request> requests_;          // guarded by mu_
};
