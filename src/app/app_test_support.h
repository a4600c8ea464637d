// Helpers for tests of the App and of the areas that bind methods on it: an App on a fresh
// program folder, shown by a shell double whose dialogs answer from queues and which keeps
// every event. Not part of the product.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "platform/shell_context.h"

// A shell context for tests: dialogs from QueuedDialogs, events kept in order. Thread-safe.
class TestShell : public ShellContext {
 public:
  struct Event {
    std::string name;
    Json args;
  };

  QueuedDialogs dialogs;

  Result<std::string> openFile(const FileDialogOptions& o) override { return dialogs.openFile(o); }
  Result<std::string> saveFile(const FileDialogOptions& o) override { return dialogs.saveFile(o); }
  Result<std::string> chooseFolder(const FileDialogOptions& o) override { return dialogs.chooseFolder(o); }
  Result<std::string> messageBox(const MessageBoxOptions& o) override { return dialogs.messageBox(o); }

  void emitEvent(std::string_view name, const Json& args) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back(Event{std::string(name), args});
    }
    cv_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The events named `name`, in order.
  std::vector<Json> eventArgs(std::string_view name) const {
    std::vector<Json> out;
    std::lock_guard lock(mu_);
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.args);
    }
    return out;
  }

  // The Text of every "log" line of `kind`, in order.
  std::vector<std::string> logTexts(std::string_view kind) const {
    std::vector<std::string> out;
    for (const Json& args : eventArgs("log")) {
      if (args.at(0).at("Kind") == kind) out.push_back(args.at(0).at("Text").get<std::string>());
    }
    return out;
  }

  // Waits until some event satisfies `match`; false when `timeout` runs out first.
  bool waitFor(const std::function<bool(const Event&)>& match,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (match(e)) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;  // guarded by mu_
};

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TestDir {
 public:
  TestDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rcu-app-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An App on a fresh program folder, started with a TestShell. Without a journal unless the
// test opens one (app.openJournal() or app.TestUseJournal(...)) before start().
struct TestApp {
  TestDir dir;
  TestShell shell;
  App app{dir.path().string()};

  void start() { app.startup(&shell); }
  Result<Json> call(std::string_view method, Json args = Json::array()) {
    return app.methods().call(method, args);
  }
};

// Reaches into the App's serial tool state, for tests that need a task in the slot.
class AppTestPeer {
 public:
  // Registers a running task as Start would: `cancel` stops it, `finished` is raised at its end.
  static void occupyTaskSlot(App& app, std::function<void()> cancel, std::shared_ptr<Signal> finished) {
    std::lock_guard lock(app.mu_);
    app.cancel_ = std::move(cancel);
    app.finished_ = std::move(finished);
  }
  // Clears the slot, as the task does at its end.
  static void releaseTaskSlot(App& app) {
    std::lock_guard lock(app.mu_);
    app.cancel_ = nullptr;
    app.finished_ = nullptr;
  }
  // The receive-data recorder, which the serial link feeds.
  static ReceiveFile& receiveFile(App& app) { return app.receiveFile_; }
  static bool shuttingDown(App& app) {
    std::lock_guard lock(app.mu_);
    return app.shuttingDown_;
  }
  // Installs the RCU service's side of the host exclusion, as the service does at start.
  static void setHostExclusion(App& app, HostExclusion* exclusion) { app.hostExclusion_ = exclusion; }
};
