/*
 * Runs the program as a child process for a test and gathers its two outputs in strings. The
 * constructor spawns it with one pipe per output and an empty input. Only pump reads the pipes,
 * and waitForOutput and waitExit call it until their deadline, so out_ and err_ grow only while
 * one of these two waits runs.
 */
#include "cli/cli_process_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

extern char** environ;

CliProcess::CliProcess(std::vector<std::string> args, std::vector<std::string> env) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copies do not inherit close-on-exec, so the program keeps descriptors 1 and 2 while
  // the pipe ends themselves vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  args.insert(args.begin(), RCU_ASSISTANT_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The inherited entries go behind the caller's, so a lookup from the front meets the caller's
  // first.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The -1 keeps signal, waitExit and the destructor from calling kill, which would take -1 as
  // "every process".
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While a write end stayed open here, read would never report the end of the output.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

CliProcess::~CliProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

bool CliProcess::pump(std::chrono::milliseconds wait) {
  // poll ignores a negative descriptor, so one pipe can be closed while the other is still read.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  if (poll(fds, 2, int(wait.count())) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[8192];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    int& fd = i == 0 ? outFd_ : errFd_;
    if (n <= 0) {
      close(fd);
      fd = -1;
    } else {
      (i == 0 ? out_ : err_).append(buffer, size_t(n));
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

bool CliProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(100)))) return false;
  }
  return true;
}

void CliProcess::signal(int signal) {
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

int CliProcess::waitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  // Reading comes first because a program blocked on a full pipe would never exit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && pump(std::chrono::milliseconds(100))) {
  }
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // A death by signal gives 128 plus its number: SIGTERM (15) becomes 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(20000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  exited_ = true;
  return -1;
}

std::vector<std::string> CliProcess::outLines() const {
  std::vector<std::string> lines;
  std::istringstream in(out_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Json CliProcess::lastJson() const {
  const auto lines = outLines();
  if (lines.empty()) return Json();
  // The first parse has exceptions switched off and only tests the line.
  return Json::parse(lines.back(), nullptr, false).is_discarded() ? Json() : Json::parse(lines.back());
}
