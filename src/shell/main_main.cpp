// rcu-assistant: the desktop tool in its native window, or with --serve the same backend
// serving the page and the bridge on 127.0.0.1 for a browser (protocol: README.md here).
//
// With a command as its first argument (`rcu-assistant burn …`) it runs that one command of the
// command line instead (src/cli/) and exits.
//
// Exit codes: 0 after a normal end (window closed, SIGINT/SIGTERM, TestCloseWindow), 1 when
// the window or the server cannot run, 2 for a bad command line; a command's own (cli/cli.h).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "app/settings.h"
#include "cli/cli.h"
#include "platform/file_limit.h"
#include "platform/files.h"
#include "platform/udp_socket.h"
#include "shell/assets.h"
#include "shell/bridge_server.h"
#include "shell/call_runner.h"
#include "shell/command_line.h"
#include "shell/native_window.h"
#include "shell/page_dialogs.h"
#include "shell/quit_waiter.h"
#include "shell/shell_methods.h"

namespace {

// How long calls still running at the end get to finish.
constexpr std::chrono::seconds kCallGrace{3};

// Serve mode's shell context: events go to every connected page. File choosers are the page's
// own dialogs (PageDialogs), except that an answer the test hooks queued comes first; message
// boxes answer from that queue, so without --test-hooks they answer their cancel button.
class ServeContext : public ShellContext {
 public:
  ServeContext(QueuedDialogs& queued, std::filesystem::path uploadRoot)
      : queued_(queued),
        page_(PageDialogs::Options{
            .uploadRoot = std::move(uploadRoot),
            .emit = [this](std::string_view name, const Json& args) { emitEvent(name, args); },
            .pages = [this] { return pages(); },
            .messageBoxes = &queued,
        }) {}

  void attach(BridgeServer* server) { server_.store(server); }
  PageDialogs& pageDialogs() { return page_; }

  void emitEvent(std::string_view name, const Json& args) override {
    if (BridgeServer* server = server_.load()) server->emit(name, args);
  }
  void emitEventText(std::string_view name, const std::string& args) override {
    if (BridgeServer* server = server_.load()) server->emitText(name, args);
  }
  void emitEventStream(std::string_view name, std::shared_ptr<const EventTextSource> args) override {
    if (BridgeServer* server = server_.load()) server->emitStream(name, std::move(args));
  }
  Result<std::string> openFile(const FileDialogOptions& options) override {
    return queued_.hasPath() ? queued_.openFile(options) : page_.openFile(options);
  }
  Result<std::string> saveFile(const FileDialogOptions& options) override {
    return queued_.hasPath() ? queued_.saveFile(options) : page_.saveFile(options);
  }
  Result<std::string> chooseFolder(const FileDialogOptions& options) override {
    return queued_.hasPath() ? queued_.chooseFolder(options) : page_.chooseFolder(options);
  }
  Result<std::string> messageBox(const MessageBoxOptions& options) override { return queued_.messageBox(options); }

 private:
  size_t pages() const {
    BridgeServer* server = server_.load();
    return server != nullptr ? server->clientCount() : 0;
  }

  QueuedDialogs& queued_;
  std::atomic<BridgeServer*> server_{nullptr};
  PageDialogs page_;  // last: its choosers may still emit through server_ while it closes
};

// Waits for the calls still running. Those that do not end in time still use the objects the
// caller is about to destroy, so the process ends here instead, journal closed.
void awaitCalls(App& app, CallRunner& runner, int code) {
  if (runner.drain(kCallGrace)) return;
  app.closeJournal();
  std::cerr << "rcu-assistant: 仍有调用未结束，直接结束进程" << std::endl;
  std::cout.flush();
  std::_Exit(code);
}

int runServe(App& app, CallRunner& runner, QuitWaiter& quit, const CommandLine& cmd) {
  QueuedDialogs dialogs;
  ServeContext context(dialogs, std::filesystem::path(app.dir()) / "uploads");
  NoWindow window;
  MethodTable shell;
  bindWindowMethods(shell, window);
  bindPageDialogMethods(shell, context.pageDialogs());
  if (cmd.testHooks) {
    bindTestHooks(shell, dialogs,
                  TestHookActions{
                      .closeWindow =
                          [&app, &quit] {
                            if (app.beforeClose()) return false;
                            // The shut-down follows on the main thread; the server, when it
                            // stops, waits for this call's reply and writes it out before
                            // closing the connection.
                            quit.request();
                            return true;
                          },
                      .setUpgradeTiming = [&app](uint16_t tftpPort,
                                                 std::chrono::milliseconds reportWindow) {
                        app.TestUseRCUUpgrade(tftpPort, reportWindow);
                      },
                  });
  }
  app.startup(&context);

  auto server = BridgeServer::start(BridgeServer::Options{
      .port = cmd.port,
      .assets = AssetTable(embeddedAssets()),
      .call = [&](std::string_view method, const Json& args) { return callEither(shell, app.methods(), method, args); },
      .runner = &runner,
  });
  if (!server) {
    std::cerr << "rcu-assistant: " << server.error().message() << std::endl;
    app.shutdown();
    return 1;
  }
  context.attach(server->get());
  std::cout << "listening " << (*server)->url() << std::endl;

  quit.wait();
  context.pageDialogs().closeAll();
  app.shutdown();
  (*server)->stop(kCallGrace);
  context.attach(nullptr);
  awaitCalls(app, runner, 0);
  return 0;
}

int runWindow(App& app, CallRunner& runner, const CommandLine& cmd) {
  MethodTable shell;
  NativeWindow window(AssetTable(embeddedAssets()),
                      WindowHandlers{
                          .startup = [&app](ShellContext* context) { app.startup(context); },
                          .beforeClose = [&app] { return app.beforeClose(); },
                          .shutdown = [&app] { app.shutdown(); },
                          .call = [&](std::string_view method,
                                      const Json& args) { return callEither(shell, app.methods(), method, args); },
                      },
                      runner, cmd.selfTest);
  bindWindowMethods(shell, window);
  int code = 0;
  if (Status ran = window.run(); !ran) {
    std::cerr << ran.error().message() << std::endl;
    code = 1;
  }
  awaitCalls(app, runner, code);
  return code;
}

// Runs one command of the command line. Ctrl-C (SIGINT) and SIGTERM reach the command as
// interrupts, which stop its task as the page's Stop does.
int runCommand(std::span<const std::string_view> args) {
  auto quit = QuitWaiter::create();
  if (!quit) {
    std::cerr << "rcu-assistant: " << quit.error().message() << std::endl;
    return 1;
  }
  Interrupt interrupt;
  std::jthread watcher([&] {
    while ((*quit)->wait() != 0) interrupt.raise();
  });
  auto program = programPath();
  const std::string dir = program ? program->parent_path().string() : std::string(".");
  const std::vector<std::string> words(args.begin(), args.end());
  const int code = runCli(words, CliStreams{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1},
                          dir, interrupt);
  (*quit)->request();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // A reader that went away (a closed pipe on standard output) must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  if (!args.empty() && !args.front().starts_with("-")) return runCommand(args);
  auto cmd = parseCommandLine(args);
  if (!cmd) {
    std::cerr << "rcu-assistant: " << cmd.error().message() << "\n\n" << kUsage << cliCommandSummary();
    return 2;
  }
  if (cmd->help) {
    std::cout << kUsage << cliCommandSummary();
    return 0;
  }
  // The default soft limit (1,024 descriptors) is easily reached by connections to serve mode;
  // nothing here uses select(), so the hard limit is safe.
  raiseOpenFileLimit();

  // Serve mode ends on SIGINT and SIGTERM through its normal shut-down; the window catches them
  // in its own main loop.
  std::unique_ptr<QuitWaiter> quit;
  if (cmd->serve) {
    auto waiter = QuitWaiter::create();
    if (!waiter) {
      std::cerr << "rcu-assistant: " << waiter.error().message() << std::endl;
      return 1;
    }
    quit = std::move(*waiter);
  }

  std::filesystem::path dir = cmd->programDir;
  if (dir.empty()) {
    auto program = programPath();
    if (!program) {
      std::cerr << "rcu-assistant: " << program.error().message() << std::endl;
      return 1;
    }
    dir = program->parent_path();
  }
  std::error_code ec;
  dir = std::filesystem::absolute(dir, ec);

  setUdpLoopbackOnly(cmd->testHooks && !cmd->allowLan);

  CallRunner runner;
  if (cmd->demo) {
    if (Status seeded = seedDemoSettings(dir); !seeded) {
      std::cerr << "rcu-assistant: " << seeded.error().message() << std::endl;
    }
  }
  App app(dir.string());
  app.removeStaleTemporaries();
  app.openJournal();
  int code = cmd->serve ? runServe(app, runner, *quit, *cmd) : runWindow(app, runner, *cmd);
  app.closeJournal();
  return code;
}
