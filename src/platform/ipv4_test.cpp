/*
 * Checks Ipv4Address with a table of accepted and rejected texts, then its conversions between
 * number and text, its range tests and its ordering.
 */
#include "platform/ipv4.h"

#include <gtest/gtest.h>

namespace {

TEST(Ipv4AddressParse, AcceptsDottedAndMappedFormsOnly) {
  struct Case {
    const char* text;
    // nullopt marks a text that parse must reject.
    std::optional<std::array<uint8_t, 4>> bytes;
  };
  using B = std::array<uint8_t, 4>;
  const Case cases[] = {
      {"192.168.1.50", B{192, 168, 1, 50}},
      {"0.0.0.0", B{0, 0, 0, 0}},
      {"255.255.255.255", B{255, 255, 255, 255}},
      {"::ffff:10.1.2.3", B{10, 1, 2, 3}},
      {"::FFFF:127.0.0.1", B{127, 0, 0, 1}},
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"::1", std::nullopt},
      {"fe80::1", std::nullopt},
      {"host.example", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = Ipv4Address::parse(c.text);
    // Stops at the first disagreement, so that `*c.bytes` below is read only when it holds a
    // value.
    ASSERT_EQ(a.has_value(), c.bytes.has_value());
    if (a) {
      EXPECT_EQ(a->bytes, *c.bytes);
    }
  }
}

TEST(Ipv4Address, FormatsValuesAndLoopbackRange) {
  Ipv4Address a = Ipv4Address::fromValue(0xC0A8010A);
  EXPECT_EQ(a.text(), "192.168.1.10");
  EXPECT_EQ(a.value(), 0xC0A8010Au);
  EXPECT_EQ((UdpAddress{a, 3341}.text()), "192.168.1.10:3341");
  EXPECT_TRUE(Ipv4Address::parse("127.255.0.9")->isLoopback());
  EXPECT_FALSE(Ipv4Address::parse("128.0.0.1")->isLoopback());
  EXPECT_TRUE(Ipv4Address::any().isAny());
  EXPECT_LT(*Ipv4Address::parse("9.255.255.255"), *Ipv4Address::parse("10.0.0.0"));
}

}  // namespace
