/*
 * Checks listInterfaces against the real system: first the loopback device as the machine has it,
 * then a veth pair built with known settings in a separate network namespace. The second test runs
 * in a child process, whose exit code carries failed checks back to the parent.
 */
#include "platform/interfaces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/netns_testing.h"

namespace {

// The pointer leads into `list` and must not be used after that vector is replaced or changed.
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
  // The kernel reports zero bytes for lo, which listInterfaces turns into an empty address.
  EXPECT_TRUE(lo->hardwareAddress.empty());
  ASSERT_FALSE(lo->addresses.empty());
  EXPECT_EQ(lo->addresses[0].ip.text(), "127.0.0.1");
  EXPECT_EQ(lo->addresses[0].mask.text(), "255.0.0.0");
  EXPECT_EQ(lo->addresses[0].prefixLength(), 8);
  // Strictly rising indexes also prove that no device is listed twice.
  for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].index, (*list)[i].index);
}

TEST(Interfaces, ReportsFlagsHardwareAddressMasksAndBroadcast) {
  inNewNetworkNamespace(
      "ip link add rcu0 address 02:11:22:33:44:55 type veth peer name rcu1 && "
      "ip addr add 10.20.30.40/24 brd + dev rcu0 && ip addr add 10.99.0.1/32 dev rcu0 && "
      "ip link set rcu1 up && ip link set rcu0 up && ip link set lo up",
      [] {
        // The kernel reports the veth's carrier (running) a moment after the link is up, later
        // still on a busy machine: wait for it.
        auto list = listInterfaces();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A failed listing or a missing device ends the wait at once, and the checks below report
        // it.
        while (list && named(*list, "rcu0") != nullptr && !named(*list, "rcu0")->running &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          list = listInterfaces();
        }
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
