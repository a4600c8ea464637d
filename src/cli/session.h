// One run of a command: the App on the program folder with its journal open, started with the
// command line's own shell context. The command calls the App's methods by name, exactly as the
// page does, and reads the events the App emits, in order, from a queue.
//
// File choosers answer the paths the command queued beforehand (the file names given on the
// command line), or "cancelled" when none is queued; message boxes answer their cancel button.
//
// Thread rules: events arrive on any thread; call() may run on any thread; next() is for the
// one thread that runs the command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/error.h"
#include "base/json.h"
#include "cli/interrupt.h"
#include "platform/dialogs.h"
#include "platform/shell_context.h"

class CliSession : private ShellContext {
 public:
  using Clock = std::chrono::steady_clock;

  struct Event {
    std::string name;
    Json args;  // a JSON array, one element per listener argument
  };

  // What ended a wait in next().
  enum class Wake { Event, Interrupt, Deadline };

  // Builds the App on `programDir` (settings, profiles, journals, history), removes the
  // temporary files that crashed saves left, opens the journal and starts the App.
  CliSession(const std::string& programDir, Interrupt& interrupt);
  // Runs the App's shut-down (which stops whatever still runs) and closes the journal.
  ~CliSession() override;
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;

  App& app() { return app_; }

  // Calls the App's method `method` with `args` (a JSON array).
  Result<Json> call(std::string_view method, Json args = Json::array());

  // The next file chooser answers `path`.
  void answerNextChooser(std::string path) { dialogs_.queuePath(std::move(path)); }

  // Waits for the next event (into `out`), an interrupt not yet reported, or `deadline`.
  // Interrupts are reported before queued events.
  Wake next(Event& out, std::optional<Clock::time_point> deadline);

 private:
  // ShellContext: events to the queue, dialogs from dialogs_.
  void emitEvent(std::string_view name, const Json& args) override;
  Result<std::string> openFile(const FileDialogOptions& o) override { return dialogs_.openFile(o); }
  Result<std::string> saveFile(const FileDialogOptions& o) override { return dialogs_.saveFile(o); }
  Result<std::string> chooseFolder(const FileDialogOptions& o) override { return dialogs_.chooseFolder(o); }
  Result<std::string> messageBox(const MessageBoxOptions& o) override { return dialogs_.messageBox(o); }

  Interrupt& interrupt_;
  QueuedDialogs dialogs_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> events_;  // guarded by mu_
  int interruptsSeen_ = 0;    // read and written by next() only

  // Last: destroyed first, while the queue it emits into still exists.
  App app_;
};
