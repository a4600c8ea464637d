/*
 * Runs a child process over three pipes. The input is written in full before posix_spawnp launches
 * the child with its pipe ends as descriptors 0, 1 and 2. The parent then closes its copies of
 * those ends, drains both outputs and only afterwards collects the exit status. Each pipe end is
 * owned by a UniqueFd, so the early returns close whatever is open.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

extern char** environ;

namespace {

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held so far and takes ownership of `fd`; without an argument the object
  // ends up empty.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Status makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  // Close-on-exec keeps the child from inheriting the original pipe ends; a stray copy of its
  // input's write end would hide the end of the input from it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("pipe", errno));
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return ok();
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal: ") + ::strsignal(WTERMSIG(status));
  return "unknown exit";
}

}  // namespace

Result<ProcessOutput> runProcess(const std::vector<std::string>& argv, std::string_view input) {
  if (argv.empty()) return fail("start: no program");
  UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  for (auto [r, w] : {std::pair{&inRead, &inWrite}, {&outRead, &outWrite}, {&errRead, &errWrite}}) {
    if (Status made = makePipe(*r, *w); !made) return fail(made.error());
  }

  // The input goes into the pipe before the child starts, so that writing it can neither block
  // on the child nor raise SIGPIPE when the child never reads it.
  ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
  // Nothing reads the pipe yet, so input above its capacity needs a larger pipe; when the kernel
  // refuses, the call fails with EFBIG before a child exists.
  if (input.size() > size_t(::fcntl(inWrite.get(), F_GETPIPE_SZ)) &&
      ::fcntl(inWrite.get(), F_SETPIPE_SZ, int(input.size())) < 0) {
    return fail(systemError("start " + argv[0] + ": input", EFBIG));
  }
  for (size_t written = 0; written < input.size();) {
    ssize_t n = ::write(inWrite.get(), input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("start " + argv[0] + ": input", errno));
    written += size_t(n);
  }
  inWrite.reset();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack the close-on-exec flag, so they survive into the program.
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) return fail(systemError("start " + argv[0], spawned));
  inRead.reset();
  // With a write end still open in the parent, reading the outputs would never reach their end.
  outWrite.reset();
  errWrite.reset();

  // Both outputs are drained together, so that a child filling one pipe never waits on us.
  ProcessOutput result;
  while (outRead.valid() || errRead.valid()) {
    // poll skips entries with descriptor -1: slot 0 is a filler that lets the indexes equal the
    // stream numbers, and a finished stream drops out the same way.
    pollfd fds[3] = {{-1, 0, 0}, {outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto [fd, text, index] : {std::tuple{&outRead, &result.out, 1}, {&errRead, &result.err, 2}}) {
      // Hang-up and error events lead to a read as well, which delivers the remaining bytes before
      // it returns 0.
      if (fds[index].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, size_t(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd->reset();
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (result.exitCode != 0) result.status = exitText(status);
  return result;
}
