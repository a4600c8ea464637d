// The one backend object: it owns the serial tool's state and the components of the run, binds
// the page's methods, and carries the log lines and events of every component to the page and
// to the session journal.
//
// Life: the program's entry builds the App with the program folder, opens the journal, hands
// the shell context to startup() and runs the window; the window's close asks beforeClose(),
// then shutdown() winds everything down in a fixed order; closeJournal() ends the run.
//
// Thread rules: every page method (methods()) may run on any thread, several at once. event()
// and log() take no lock of the App and may be called from any thread, also while the caller
// holds mu_. openJournal(), TestUseJournal(), setEmit() and startup() run before the page can
// call anything; shutdown() runs its sequence once, whoever calls it.
//
// Lock order: the direct-network manager's mu → the recorder's control lock → mu_ → the RCU
// service's control → its mu.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/method_table.h"
#include "base/chan.h"
#include "base/json.h"
#include "base/sinks.h"
#include "directnet/direct_run.h"
#include "journal/receive_file.h"
#include "journal/session_log.h"
#include "platform/dialogs.h"
#include "platform/shell_context.h"
#include "platform/sleep_inhibitor.h"

// The serial tool's open serial or UDP connection and what it was opened with (link/).
class Link;
struct Config;
// The exclusion between UDP pass-through burning and the RCU service's host tasks (link/).
class HostExclusion;
// The RCU network service (rcunet/).
class RCUService;
// The read sessions and the history of read-outs (rculog/).
struct RCULogs;
// The direct-network manager and its operations (directnet/).
class DirectManager;
class DirectNetwork;

class App : public LogSink, public EventSink {
 public:
  using EmitFunction = std::function<void(std::string_view name, const Json& args)>;

  // `programDir` is the folder beside the program: settings, profiles, logs, rcu-logs.
  explicit App(std::string programDir);
  // Runs shutdown() when it has not run, then closes the journal.
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // At start-up: opens the session journal in <dir>/logs. On failure the App runs without
  // a journal and journalOpenError() keeps the reason.
  void openJournal();
  // The same with a journal made elsewhere (tests hand in journals that fail).
  void TestUseJournal(std::unique_ptr<SessionLog> journal);

  // At start-up: removes the temporary files that saves cut short by a crash or a kill left in
  // the program folder and the history folder. Files of saves that may still be under way in
  // another instance are left alone.
  void removeStaleTemporaries();

  // The start-up handler: keeps `ctx` (events, dialogs) and installs the journal's error
  // handler, which emits "自动日志保存失败：…" lines straight to the page. `ctx` must outlive
  // shutdown().
  void startup(ShellContext* ctx);

  // The before-close handler: true keeps the window open (an active direct connection that
  // could not be restored), false lets it close.
  bool beforeClose();

  // The shut-down sequence, in its fixed order; runs once, later calls return at once (after
  // the first has finished). Reports nothing but its two possible "error" lines.
  void shutdown();

  // Closes the journal, writing out what is queued. Harmless when none is open or it is closed.
  void closeJournal();

  // Installs an event sink that replaces the window shell's delivery (tests, tools).
  void setEmit(EmitFunction emit);

  // Replaces the direct-network manager by one that runs `run` and keeps its files under
  // `configRoot` (tests). Before the page runs.
  void TestUseDirectNetwork(DirectRun run, std::filesystem::path configRoot);

  // Points RCU host upgrades at the hosts' TFTP service on `tftpPort` and waits `reportWindow`
  // for their success report (tests against a simulator; the product keeps 69 and 90 s).
  void TestUseRCUUpgrade(uint16_t tftpPort, std::chrono::milliseconds reportWindow);

  // Replaces the system's sleep inhibitor (tests). Before the page runs.
  void TestUseSleepInhibitor(std::unique_ptr<SleepInhibitor> inhibitor);

  // The page's methods by name.
  const MethodTable& methods() const { return methods_; }

  // The dialogs of the shell context; before startup(), dialogs that answer as cancelled.
  Dialogs& dialogs();

  const std::string& dir() const { return dir_; }
  const std::string& journalOpenError() const { return journalOpenError_; }

  // EventSink: to the installed emit function, else through the shell to the page. Never fails.
  void event(std::string_view name, Json args) override;
  void eventText(std::string_view name, std::string args) override;
  void eventStream(std::string_view name, std::shared_ptr<const EventTextSource> args) override;

  // LogSink: one line of the serial tool's communication log. Records it in the journal (the
  // first failed record in the run is announced once as "完整会话日志写入失败：…") and emits
  // it as the event "log" with {Kind, Text, Time}, whether or not the journal took it.
  void log(std::string_view kind, std::string_view text) override;

 private:
  friend class AppTestPeer;  // app_testing.h

  // Each area binds its page methods in a file of its own (app_<area>_methods.cpp) through one
  // bind function declared here and called from the constructor.
  void bindCoreMethods();  // app_core_methods.cpp: ports, addresses, dialogs, settings, journal
  void bindLinkMethods();  // app_link_methods.cpp: Connect, Disconnect, Raw
  void bindBurnMethods();  // app_burn_methods.cpp: Preview, Start, Stop
  void bindRcuMethods();   // app_rcu_methods.cpp: the RCU network, its hosts and device tasks
  void bindLogMethods();   // app_log_methods.cpp: RCURead, sessions, history, import and export
  void bindUpgradeMethods();  // app_upgrade_methods.cpp: RCU host upgrade files and upgrades
  void bindDirectMethods();  // app_direct_methods.cpp: the direct-network adapter
  void bindRegisterMethods();  // app_register_methods.cpp: registers, fields, device control
  void bindSerialHostMethods();  // app_serial_host_methods.cpp: SerialHostOperation
  void bindStateMethods();  // app_state_methods.cpp: the serial tool's state for a (re)started page

  // Shut-down steps of components that other areas own (app_shutdown.cpp).
  void beginRcuShutdown();                            // the service refuses new work; its task stops
  void closeRcuNetwork();                             // closeConnection of the RCU service
  static void closeLink(const std::shared_ptr<Link>& link);  // close, waits for its receive task
  void restoreDirectNetwork();                        // restore an active session, release the lock
  bool beforeCloseDirect();                           // the direct-network close check (app_direct_methods.cpp)

  // Keeping the computer awake during long work (app_awake.cpp): burning, a host upgrade, a
  // log read. A lock for `why`, or null when none could be had: the work goes on without it,
  // and the first failure of the run is said on standard error.
  std::unique_ptr<SleepLock> keepAwake(std::string_view why);
  // Runs `start`, which starts a task of the RCU service, keeping the computer awake until
  // that task ends (its "rcu-finished" event); `start`'s result.
  Status startRcuTaskAwake(std::string_view why, const std::function<Status()>& start);
  // Drops that lock; called by event() for "rcu-finished".
  void releaseRcuTaskAwake();

  // The "log" event payload for a line made now.
  static Json logLine(std::string_view kind, std::string_view text);

  // The history folder of saved read-outs, as RCUDirectory gives it (app_log_methods.cpp).
  std::filesystem::path historyFolder() const;

  // Constant after construction.
  const std::string dir_;
  MethodTable methods_;

  // Set once by startup() before the page runs; read from any thread.
  std::atomic<ShellContext*> ctx_{nullptr};
  // Set by setEmit() before the page runs.
  EmitFunction emit_;

  std::mutex mu_;
  bool shuttingDown_ = false;            // guarded by mu_
  std::shared_ptr<Link> link_;           // guarded by mu_
  std::shared_ptr<const Config> linkConfig_;  // guarded by mu_: what link_ was opened with
  uint8_t sn_ = 0;                       // guarded by mu_
  std::function<void()> cancel_;         // guarded by mu_: present while a serial tool task runs
  std::string taskAction_;               // guarded by mu_: that task's action
  std::shared_ptr<Signal> finished_;     // guarded by mu_: raised when that task has ended
  // The RCU service's side of the host exclusion; set before the page runs, null while there is
  // no service (every host may then be burnt through).
  HostExclusion* hostExclusion_ = nullptr;

  // Set before the page runs, never replaced (closing keeps the object); SessionLog is
  // thread-safe.
  std::unique_ptr<SessionLog> journal_;
  std::string journalOpenError_;
  std::once_flag journalErrorOnce_;

  ReceiveFile receiveFile_;  // own locks
  // Made by bindLogMethods(), kept for the whole run; own locks. Before rcu_, so that it outlives
  // the read task, which fills its session table.
  std::shared_ptr<RCULogs> rcuLogs_;
  // Made by bindRcuMethods(), kept for the whole run; own locks. Also hostExclusion_.
  std::unique_ptr<RCUService> rcu_;
  // Made by bindDirectMethods(), kept for the whole run (TestUseDirectNetwork replaces them
  // before the page runs); own lock, taken before mu_.
  std::unique_ptr<DirectManager> direct_;
  std::unique_ptr<DirectNetwork> directNetwork_;

  // Set before the page runs (TestUseSleepInhibitor replaces it); thread-safe.
  std::unique_ptr<SleepInhibitor> inhibitor_ = logindInhibitor();
  std::once_flag inhibitorErrorOnce_;
  std::mutex awakeMu_;                    // taken by event(): never held while calling out
  std::unique_ptr<SleepLock> rcuAwake_;  // guarded by awakeMu_

  std::once_flag shutdownOnce_;
  // Answers every dialog as cancelled while no shell context exists.
  QueuedDialogs noDialogs_;

  // Guarded by mu_: the last burning task's thread. Last, so that it is joined before any other
  // member goes away.
  std::jthread burnTask_;
};
