#include "shell/quit_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The pipe's write end for the handler; -1 while no QuitWaiter exists.
std::atomic<int> gSignalPipe{-1};

void onSignal(int sig) {
  int saved = errno;
  int fd = gSignalPipe.load();
  unsigned char byte = static_cast<unsigned char>(sig);
  // A full pipe already holds a wake-up: losing this byte loses nothing.
  if (fd >= 0) {
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

Result<std::unique_ptr<QuitWaiter>> QuitWaiter::create() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(systemError("pipe", errno));
  // wait() blocks on the read end; only the handler's writes must never block.
  fcntl(fds[0], F_SETFL, 0);
  gSignalPipe = fds[1];
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    if (sigaction(sig, &action, nullptr) != 0) {
      int err = errno;
      gSignalPipe = -1;
      close(fds[0]);
      close(fds[1]);
      return fail(systemError("sigaction", err));
    }
  }
  return std::unique_ptr<QuitWaiter>(new QuitWaiter(fds[0], fds[1]));
}

QuitWaiter::~QuitWaiter() {
  for (int sig : kSignals) std::signal(sig, SIG_DFL);
  gSignalPipe = -1;
  close(readFd_);
  close(writeFd_);
}

void QuitWaiter::request() {
  unsigned char zero = 0;
  [[maybe_unused]] ssize_t n = write(writeFd_, &zero, 1);
}

int QuitWaiter::wait() {
  for (;;) {
    // Waiting in poll() rather than in read() lets sanitizers that defer signal handlers run
    // them during the wait.
    pollfd fd{readFd_, POLLIN, 0};
    if (poll(&fd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;  // cannot wait any more: treat it as a request to end
    }
    unsigned char byte = 0;
    ssize_t n = read(readFd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}
