/*
 * Answers dialogs from two first-in, first-out queues, one shared by the three choosers and one
 * for message boxes. A call records its request and takes the front answer under the same lock, so
 * concurrent dialogs cannot receive the same entry.
 */
#include "platform/dialogs.h"

void QueuedDialogs::queuePath(std::string path) {
  std::lock_guard lock(mu_);
  paths_.emplace_back(std::move(path));
}

bool QueuedDialogs::hasPath() const {
  std::lock_guard lock(mu_);
  return !paths_.empty();
}

void QueuedDialogs::queuePathError(Error error) {
  std::lock_guard lock(mu_);
  paths_.emplace_back(std::unexpected(std::move(error)));
}

void QueuedDialogs::queueButton(std::string label) {
  std::lock_guard lock(mu_);
  buttons_.push_back(std::move(label));
}

// Returns a copy, so the caller can go through it while other threads open dialogs.
std::vector<QueuedDialogs::Request> QueuedDialogs::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

Result<std::string> QueuedDialogs::nextPath(const char* kind, const FileDialogOptions& options) {
  std::lock_guard lock(mu_);
  // Recorded before the queue is looked at, so a cancelled or failing chooser leaves its request
  // too.
  requests_.push_back(Request{kind, options, {}});
  if (paths_.empty()) return std::string();
  Result<std::string> answer = std::move(paths_.front());
  paths_.pop_front();
  return answer;
}

Result<std::string> QueuedDialogs::openFile(const FileDialogOptions& options) { return nextPath("open", options); }
Result<std::string> QueuedDialogs::saveFile(const FileDialogOptions& options) { return nextPath("save", options); }
Result<std::string> QueuedDialogs::chooseFolder(const FileDialogOptions& options) {
  return nextPath("folder", options);
}

Result<std::string> QueuedDialogs::messageBox(const MessageBoxOptions& options) {
  std::lock_guard lock(mu_);
  requests_.push_back(Request{"message", {}, options});
  // The label is returned as queued, without checking it against the offered buttons.
  if (buttons_.empty()) return options.cancelButton;
  std::string label = std::move(buttons_.front());
  buttons_.pop_front();
  return label;
}
