// Test helper: runs checks inside a network namespace of their own, where a test may add
// interfaces and send broadcasts without touching the machine's network.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// Runs `setup` (shell commands, e.g. `ip` calls) and then `body` in a child process inside a
// new network namespace; the child's failures fail the calling test. Skips when namespaces
// are not allowed here.
inline void inNewNetworkNamespace(const char* setup, void (*body)()) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    if (std::system(setup) != 0) ::_exit(78);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to create a network namespace";
  ASSERT_NE(WEXITSTATUS(status), 78) << "setting up the namespace failed: " << setup;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (see above)";
}
