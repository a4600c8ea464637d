// Helpers for tests of the App and of the areas that bind methods on it: an App on a fresh
// program folder, shown by a shell double whose dialogs answer from queues and which keeps
// every event. Not part of the product.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "base/recording_events_testing.h"
#include "base/temp_dir_testing.h"
#include "platform/shell_context.h"

// A shell context for tests: dialogs from QueuedDialogs, events kept in order. Thread-safe.
class TestShell : public ShellContext, public RecordingEvents {
 public:
  QueuedDialogs dialogs;

  Result<std::string> openFile(const FileDialogOptions& o) override { return dialogs.openFile(o); }
  Result<std::string> saveFile(const FileDialogOptions& o) override { return dialogs.saveFile(o); }
  Result<std::string> chooseFolder(const FileDialogOptions& o) override { return dialogs.chooseFolder(o); }
  Result<std::string> messageBox(const MessageBoxOptions& o) override { return dialogs.messageBox(o); }

  void emitEvent(std::string_view name, const Json& args) override { event(name, args); }

  // The Text of every "log" line of `kind`, in order.
  std::vector<std::string> logTexts(std::string_view kind) const { return lineTexts("log", kind); }
};

// An App on a fresh program folder, started with a TestShell. Without a journal unless the
// test opens one (app.openJournal() or app.TestUseJournal(...)) before start().
struct TestApp {
  TempDir dir{"rcu-app-test-"};
  TestShell shell;
  App app{dir.path().string()};

  void start() { app.startup(&shell); }
  Result<Json> call(std::string_view method, Json args = Json::array()) {
    return app.methods().call(method, args);
  }
};

// A sleep inhibitor that hands out counted locks: how many are held now, the most held at
// once, and the reasons asked for. Thread-safe.
class CountingInhibitor : public SleepInhibitor {
 public:
  Result<std::unique_ptr<SleepLock>> keepAwake(std::string_view why) override {
    std::lock_guard lock(mu_);
    whys_.emplace_back(why);
    maxHeld_ = std::max(maxHeld_, ++held_);
    return std::unique_ptr<SleepLock>(std::make_unique<Lock>(*this));
  }
  int held() const {
    std::lock_guard lock(mu_);
    return held_;
  }
  int maxHeld() const {
    std::lock_guard lock(mu_);
    return maxHeld_;
  }
  std::vector<std::string> whys() const {
    std::lock_guard lock(mu_);
    return whys_;
  }

 private:
  struct Lock : SleepLock {
    explicit Lock(CountingInhibitor& owner) : owner_(owner) {}
    ~Lock() override {
      std::lock_guard lock(owner_.mu_);
      --owner_.held_;
    }
    CountingInhibitor& owner_;
  };
  mutable std::mutex mu_;
  int held_ = 0;                   // guarded by mu_
  int maxHeld_ = 0;                // guarded by mu_
  std::vector<std::string> whys_;  // guarded by mu_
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
  // The RCU network service, for tests that change its settings.
  static RCUService& rcuService(App& app) { return *app.rcu_; }
  // Starts an RCU service task as RCURead and RCUUpgrade do, kept awake until it ends.
  static Status startRcuTaskAwake(App& app, std::string_view why, const std::function<Status()>& start) {
    return app.startRcuTaskAwake(why, start);
  }
  // Installs the RCU service's side of the host exclusion, as the service does at start.
  static void setHostExclusion(App& app, HostExclusion* exclusion) { app.hostExclusion_ = exclusion; }
};
