// Waits for the end of a serve-mode run: SIGINT or SIGTERM, or a request from inside the
// program (the TestCloseWindow hook), so that the shut-down sequence runs on the waiting
// thread like any other code.
//
// The signals are caught by a handler that only writes the signal's number into a pipe (the
// self-pipe pattern): they may arrive on any thread, including threads that libraries start
// before main() with every signal unblocked.
//
// One QuitWaiter per process. request() is thread-safe; wait() is for one thread.
#pragma once

#include <memory>

#include "base/error.h"

class QuitWaiter {
 public:
  // Installs the handlers for SIGINT and SIGTERM.
  static Result<std::unique_ptr<QuitWaiter>> create();
  // Restores the default handlers.
  ~QuitWaiter();
  QuitWaiter(const QuitWaiter&) = delete;
  QuitWaiter& operator=(const QuitWaiter&) = delete;

  // Makes wait() return 0 (now or when it is next called).
  void request();

  // Waits for SIGINT, SIGTERM or request(); returns the signal's number, or 0 for a request.
  int wait();

 private:
  QuitWaiter(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
  const int readFd_;
  const int writeFd_;
};
