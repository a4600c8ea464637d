// The real program in serve mode: its listening line, the page it serves, the test hooks and
// the ways it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/temp_dir_testing.h"
#include "shell/bridge_client_testing.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child runs
// with the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using bridge_test::WsClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kExitTimeout = std::chrono::seconds(30);

// rcu-assistant started with `args`, its standard output and error read through pipes; with
// `ulimit` (the shell's ulimit options, e.g. "-n 1024") its descriptor limits are set first.
// Always stopped (SIGKILL) by the destructor if it still runs.
class Program {
 public:
  explicit Program(std::vector<std::string> args, const std::string& ulimit = "") {
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child; the copies that dup2
    // makes on 1 and 2 do not carry the flag and survive the exec.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    args.insert(args.begin(), RCU_ASSISTANT_BIN);
    // Put in front of the program's path, so the order of the two inserts matters. The word after
    // the script becomes $0 and the rest "$@": "-n 1024" runs ulimit -n 1024 and then the program
    // with its own arguments. Through exec the program keeps the shell's process ID, so signals,
    // waitpid and /proc still reach it by pid_.
    if (!ulimit.empty()) args.insert(args.begin(), {"/bin/sh", "-c", "ulimit " + ulimit + " && exec \"$@\"", "sh"});
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change from here until the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child now has its own copies of the write ends. If the test kept these open, reading
    // would never meet the end of the output and errorText() would hang.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~Program() {
    // Once the child is reaped its number may belong to another process, hence exited_. A pid of
    // -1 must not get through either: kill(-1) addresses every process the caller may signal.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The next line of standard output, waiting at most `timeout`; "" when none came.
  std::string readLine(std::chrono::steady_clock::duration timeout = kStartTimeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Looks at the buffered text before reading, since one read may bring several lines; what
      // follows the newline stays for the next call.
      if (size_t nl = outText_.find('\n'); nl != std::string::npos) {
        std::string line = outText_.substr(0, nl);
        outText_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd fd{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, where the deadline check decides.
      if (poll(&fd, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(out_, buffer, sizeof buffer);
      // At the end of the output an unfinished last line is not returned; it stays in outText_.
      if (n <= 0) return "";
      outText_.append(buffer, size_t(n));
    }
  }

  // Waits for the exit; the exit status, or -1 (and the process killed) after the timeout.
  int waitExit(std::chrono::steady_clock::duration timeout = kExitTimeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // waitpid has no timeout, so the child is polled every 20 ms. This call also reaps it, which
      // exited_ records for the destructor.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Follows the shell's convention for a death by signal: SIGTERM (15) gives 143, so a
        // program killed by the signal is not mistaken for one that shut down with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reaped at once, so that no zombie remains. The -1 cannot be mixed up with an exit status,
    // which lies between 0 and 255.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exited_ = true;
    return -1;
  }

  // Everything written to standard error (after the exit).
  std::string errorText() {
    // Reads until the write end is closed, so it would block while the program runs. The text is
    // consumed: a second call returns "".
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
  }

  void signal(int sig) { kill(pid_, sig); }

  // The soft and hard limits on open descriptors, from /proc.
  std::pair<std::string, std::string> openFileLimits() const {
    // The limits stay text because a value may read "unlimited". Both are empty when the file or
    // its line cannot be read.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/limits");
    std::string line;
    std::smatch m;
    static const std::regex kLine(R"(^Max open files\s+(\S+)\s+(\S+))");
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, kLine)) return {m[1], m[2]};
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  // Set once waitpid has reaped the child; from then on pid_ must not be signalled.
  bool exited_ = false;
  // Output already read from the pipe but not yet returned as a line.
  std::string outText_;
};

// Port 0 stands for a listening line that was missing or malformed; the tests stop on it.
struct Listening {
  uint16_t port = 0;
  std::string token;
};

// Starts serve mode and reads its one "listening" line.
Listening awaitListening(Program& program) {
  std::string line = program.readLine();
  std::smatch m;
  // regex_match needs the whole line to fit, so extra text before or after the address fails too.
  // The token is exactly 64 lower-case hex digits.
  static const std::regex kLine(R"(listening http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
  EXPECT_TRUE(std::regex_match(line, m, kLine)) << "line: " << line;
  // A failed EXPECT does not leave the function, and the captures must not be used without a
  // match.
  if (m.empty()) return {};
  return {uint16_t(std::stoi(m[1])), m[2]};
}

// Returns null after a failed connection, which the callers turn into a fatal assertion before
// they use the client.
std::unique_ptr<WsClient> connect(const Listening& at) {
  auto client = WsClient::connect(at.port, "/bridge?token=" + at.token);
  EXPECT_TRUE(client.has_value()) << client.error().message();
  return client ? std::move(*client) : nullptr;
}

// Calls `method`, which opens a file chooser, and answers the page dialog it asks for with
// `answer` through DialogAnswer, as the page does; returns the call's reply. The two calls'
// replies and the dialog's events may come in any order.
Json callAnsweringDialog(WsClient& client, int id, const std::string& method, const std::string& answer) {
  // Keeps the two replies apart on one connection: call 6 is answered under 6 and its DialogAnswer
  // under 1006. Callers must keep their own IDs clear of that range.
  const int answerId = id + 1000;
  // Sent without waiting for the reply, which cannot come before the dialog is answered further
  // down.
  if (!client.send(Json{{"id", id}, {"method", method}, {"args", Json::array()}}.dump())) return nullptr;
  Json reply;
  bool answered = false;
  // Runs until both replies are in. Stopping at the first would leave the other in the connection,
  // where the next read would take it for its own.
  while (reply.is_null() || !answered) {
    auto text = client.read();
    if (!text) return nullptr;
    Json frame = Json::parse(*text);
    // Replies carry no "event", so they compare as "" and go on to the ID checks.
    if (frame.value("event", "") == "dialog-request") {
      const Json request = frame.at("args").at(0);
      const Json call = {{"id", answerId}, {"method", "DialogAnswer"}, {"args", {request.at("ID"), answer}}};
      if (!client.send(call.dump())) return nullptr;
    } else if (frame.contains("event")) {
      // Events that are not the dialog's request are kept for the caller instead of being dropped.
      client.events.push_back(std::move(frame));
    } else if (frame.at("id") == answerId) {
      answered = true;
    } else if (frame.at("id") == id) {
      reply = std::move(frame);
    }
  }
  return reply;
}

std::vector<fs::path> journals(const fs::path& dir) {
  std::vector<fs::path> out;
  // With an error code a missing logs folder gives an empty list, not an exception, and the count
  // in the test fails plainly.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir / "logs", ec)) {
    if (entry.path().extension() == ".jsonl") out.push_back(entry.path());
  }
  return out;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ServeProcess, ServesThePageAndRunsTheTestHooksUntilTestCloseWindow) {
  TempDir dir{"rcu-serve-"};
  Program program({"--serve", "--test-hooks", "--program-dir", dir.path().string()});
  Listening at = awaitListening(program);
  ASSERT_NE(at.port, 0);

  auto page = bridge_test::get(at.port, "/?token=" + at.token);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->status, 200u);
  EXPECT_EQ(page->body, readAll(fs::path(RCU_ASSETS_DIR) / "index.html")) << "the page compiled into the program";
  EXPECT_EQ(bridge_test::get(at.port, "/")->status, 403u);

  auto client = connect(at);
  ASSERT_TRUE(client);
  auto ips = client->call(1, "LocalIPs");
  ASSERT_TRUE(ips.has_value()) << ips.error().message();
  EXPECT_EQ(ips->at("result").at(0), "0.0.0.0") << ips->dump();
  EXPECT_EQ(client->call(2, "WindowIsMaximised")->at("result"), false);
  EXPECT_EQ(client->call(3, "WindowGetPosition")->at("result"), (Json{{"X", 0}, {"Y", 0}}));

  // The queue is consulted before the page: the first ChooseFile uses up this path, and the second
  // finds the queue empty and sends a dialog request.
  EXPECT_TRUE(client->call(4, "TestQueueDialog", {"/tmp/firmware.hex"})->at("result").is_null());
  EXPECT_EQ(client->call(5, "ChooseFile")->at("result"), "/tmp/firmware.hex") << "the queued answer";
  EXPECT_EQ(callAnsweringDialog(*client, 6, "ChooseFile", "").at("result"), "")
      << "with an empty queue the page is asked; it cancels";

  auto closing = client->call(7, "TestCloseWindow");
  ASSERT_TRUE(closing.has_value()) << closing.error().message();
  EXPECT_EQ(*closing, (Json{{"id", 7}, {"result", true}})) << "the reply reaches the client first";
  // The next read after the reply must find the connection closed. 1001 is WebSocket's "going
  // away" code, so this was an orderly close and not a dropped connection.
  auto after = client->read();
  ASSERT_FALSE(after.has_value());
  EXPECT_THAT(after.error().message(), StartsWith("closed 1001"));

  // Waiting for the exit first makes sure the journals are counted after the program has finished
  // with them.
  EXPECT_EQ(program.waitExit(), 0) << program.errorText();
  EXPECT_EQ(journals(dir.path()).size(), 1u) << "the session journal in <program-dir>/logs";
}

TEST(ServeProcess, EndsOnSigintAndSigtermThroughTheShutdown) {
  // A new program and folder for each signal, so that exactly one journal is expected each time.
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir dir{"rcu-serve-"};
    Program program({"--serve", "--program-dir", dir.path().string()});
    Listening at = awaitListening(program);
    ASSERT_NE(at.port, 0);
    auto client = connect(at);
    ASSERT_TRUE(client);
    // A completed call shows that the bridge is working before the signal is sent.
    ASSERT_TRUE(client->call(1, "LocalIPs").has_value());

    program.signal(sig);
    auto closed = client->read();
    ASSERT_FALSE(closed.has_value()) << "signal " << sig;
    EXPECT_THAT(closed.error().message(), StartsWith("closed 1001")) << "a page sees the server go away";
    EXPECT_EQ(program.waitExit(), 0) << "signal " << sig << ": " << program.errorText();
    EXPECT_EQ(journals(dir.path()).size(), 1u);
  }
}

TEST(ServeProcess, WithoutTestHooksThereAreNoHooksAndThePageAnswersTheChoosers) {
  TempDir dir{"rcu-serve-"};
  Program program({"--serve", "--port=0", "--program-dir", dir.path().string()});
  Listening at = awaitListening(program);
  ASSERT_NE(at.port, 0);
  auto client = connect(at);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->call(1, "TestCloseWindow")->at("error"), "未知方法：TestCloseWindow");
  // A cancelled and a completed export both reply null, so the saved file is checked separately
  // below.
  EXPECT_EQ(callAnsweringDialog(*client, 2, "ExportLog", "").at("result"), nullptr)
      << "the page's save dialog, cancelled: nothing written";
  const std::string saved = (dir.path() / "log.txt").string();
  EXPECT_EQ(callAnsweringDialog(*client, 3, "ExportLog", saved).at("result"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(saved)) << "saved where the page's dialog said";
  program.signal(SIGTERM);
  EXPECT_EQ(program.waitExit(), 0);
}

TEST(ServeProcess, RaisesItsSoftDescriptorLimitToTheHardLimit) {
  TempDir dir{"rcu-serve-"};
  // -S lowers the soft limit alone and leaves the hard one as it was, which gives the program room
  // to raise it.
  Program program({"--serve", "--program-dir", dir.path().string()}, "-S -n 256");
  // The limits are read after the listening line, when start-up has come far enough to have raised
  // them.
  ASSERT_NE(awaitListening(program).port, 0);
  auto [soft, hard] = program.openFileLimits();
  ASSERT_NE(hard, "");
  if (hard == "256") GTEST_SKIP() << "the hard limit is 256 here: nothing to raise";
  EXPECT_EQ(soft, hard);
  program.signal(SIGTERM);
  EXPECT_EQ(program.waitExit(), 0);
}

TEST(ServeProcess, IdleConnectionsWithoutTheTokenStarveNeitherThePageNorItsSaves) {
  // Twice the program's whole descriptor limit in connections that never send a request.
  constexpr int kLimit = 1024;
  constexpr int kIdle = 2 * kLimit;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // The test holds one descriptor for each idle connection, 2048 in all, and 256 more are set
  // aside for the rest: 2304.
  if (own.rlim_max < kIdle + 256) GTEST_SKIP() << "this test needs " << kIdle + 256 << " descriptors";
  rlimit raised = own;
  raised.rlim_cur = own.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  TempDir dir{"rcu-serve-"};
  // Without -S, ulimit sets the soft and the hard limit, so the program cannot lift itself above
  // 1024 even though the test has raised its own limit.
  Program program({"--serve", "--program-dir", dir.path().string()}, "-n " + std::to_string(kLimit));
  Listening at = awaitListening(program);
  ASSERT_NE(at.port, 0);
  // Keeps the connections open to the end of the test; they have to press on the page, the save
  // and the shut-down alike.
  std::vector<bridge_test::IdleConnection> idle;
  for (int i = 0; i < kIdle; ++i) {
    auto connection = bridge_test::IdleConnection::open(at.port);
    ASSERT_TRUE(connection.has_value()) << i << ": " << connection.error().message();
    idle.push_back(std::move(*connection));
  }

  auto page = bridge_test::get(at.port, "/?token=" + at.token);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->status, 200u);
  auto client = connect(at);
  ASSERT_TRUE(client);
  // Saving has to open a file, which fails in a process that has run out of descriptors.
  auto saved = client->call(1, "SaveSettings", {R"({"Theme":"dark"})"});
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_FALSE(saved->contains("error")) << saved->dump();
  EXPECT_EQ(readAll(dir.path() / "485-settings.json"), R"({"Theme":"dark"})");

  program.signal(SIGTERM);
  EXPECT_EQ(program.waitExit(), 0) << program.errorText();
  EXPECT_EQ(journals(dir.path()).size(), 1u) << "the journal was written";
  setrlimit(RLIMIT_NOFILE, &own);
}

TEST(ServeProcess, ABadCommandLineExitsWithTwoAndSaysWhy) {
  // --port without --serve is refused, so no listening line is awaited.
  Program program({"--port", "8080"});
  EXPECT_EQ(program.waitExit(), 2);
  std::string said = program.errorText();
  EXPECT_THAT(said, HasSubstr("--port 只能与 --serve 一起使用"));
  EXPECT_THAT(said, HasSubstr("usage: rcu-assistant"));
}

}  // namespace
