#include "platform/route_source.h"

#include <gtest/gtest.h>

TEST(RouteSourceAddress, LoopbackDestinationsAreReachedFromLoopback) {
  for (const char* to : {"127.0.0.1", "127.45.6.7"}) {
    auto source = routeSourceAddress(UdpAddress{*Ipv4Address::parse(to), 69});
    ASSERT_TRUE(source.has_value()) << source.error().message();
    EXPECT_TRUE(source->isLoopback()) << to << " from " << source->text();
    EXPECT_FALSE(source->isAny());
  }
}
