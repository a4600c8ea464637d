#include <gtest/gtest.h>

#include <algorithm>

#include "platform/interfaces.h"

namespace {

// Windows names its loopback adapter in the system's language: it is found by its type.
TEST(Interfaces, ListsLoopbackWithItsAddressAndMask) {
  auto list = listInterfaces();
  ASSERT_TRUE(list) << list.error().message();
  auto lo = std::find_if(list->begin(), list->end(), [](const NetInterface& i) { return i.loopback; });
  ASSERT_NE(lo, list->end());
  EXPECT_FALSE(lo->name.empty());
  EXPECT_GT(lo->index, 0);
  EXPECT_TRUE(lo->up);
  EXPECT_FALSE(lo->broadcast);
  EXPECT_TRUE(lo->hardwareAddress.empty());
  ASSERT_FALSE(lo->addresses.empty());
  EXPECT_EQ(lo->addresses[0].ip.text(), "127.0.0.1");
  EXPECT_EQ(lo->addresses[0].mask.text(), "255.0.0.0");
  EXPECT_FALSE(lo->addresses[0].broadcast);
  for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].index, (*list)[i].index);
  // A broadcast interface's broadcast address is its network's last address.
  for (const NetInterface& i : *list) {
    for (const InterfaceAddress& a : i.addresses) {
      if (!a.broadcast) continue;
      EXPECT_EQ(a.broadcast->value(), a.ip.value() | ~a.mask.value()) << i.name;
    }
  }
}

}  // namespace
