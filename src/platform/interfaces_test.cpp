#include "platform/interfaces.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

const NetInterface* named(const std::vector<NetInterface>& list, const std::string& name) {
  for (const NetInterface& i : list) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

TEST(Interfaces, ListsLoopbackWithItsAddressAndMask) {
  auto list = listInterfaces();
  ASSERT_TRUE(list) << list.error().message();
  const NetInterface* lo = named(*list, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_GT(lo->index, 0);
  EXPECT_TRUE(lo->loopback);
  EXPECT_TRUE(lo->up);
  EXPECT_FALSE(lo->broadcast);
  EXPECT_TRUE(lo->hardwareAddress.empty());
  ASSERT_FALSE(lo->addresses.empty());
  EXPECT_EQ(lo->addresses[0].ip.text(), "127.0.0.1");
  EXPECT_EQ(lo->addresses[0].mask.text(), "255.0.0.0");
  EXPECT_EQ(lo->addresses[0].prefixLength(), 8);
  for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].index, (*list)[i].index);
}

// Runs `body` in a child process inside a network namespace of its own, where the test can add
// interfaces without touching the machine's network. Skips when namespaces are not allowed.
void inNewNetworkNamespace(void (*body)()) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to create a network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (see above)";
}

TEST(Interfaces, ReportsFlagsHardwareAddressMasksAndBroadcast) {
  inNewNetworkNamespace([] {
    int rc = std::system(
        "ip link add rcu0 address 02:11:22:33:44:55 type veth peer name rcu1 && "
        "ip addr add 10.20.30.40/24 brd + dev rcu0 && ip addr add 10.99.0.1/32 dev rcu0 && "
        "ip link set rcu1 up && ip link set rcu0 up && ip link set lo up");
    ASSERT_EQ(rc, 0) << "ip failed";
    auto list = listInterfaces();
    ASSERT_TRUE(list) << list.error().message();
    const NetInterface* d = named(*list, "rcu0");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->up);
    EXPECT_TRUE(d->running);
    EXPECT_TRUE(d->broadcast);
    EXPECT_TRUE(d->multicast);
    EXPECT_FALSE(d->loopback);
    EXPECT_FALSE(d->pointToPoint);
    EXPECT_EQ(hexBytes(d->hardwareAddress), "02 11 22 33 44 55");
    ASSERT_EQ(d->addresses.size(), 2u);
    EXPECT_EQ(d->addresses[0].ip.text(), "10.20.30.40");
    EXPECT_EQ(d->addresses[0].mask.text(), "255.255.255.0");
    ASSERT_TRUE(d->addresses[0].broadcast);
    EXPECT_EQ(d->addresses[0].broadcast->text(), "10.20.30.255");
    EXPECT_EQ(d->addresses[1].ip.text(), "10.99.0.1");
    EXPECT_EQ(d->addresses[1].prefixLength(), 32);
  });
}

}  // namespace
