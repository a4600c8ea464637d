// IPv4 addresses and UDP endpoints as plain values: parse, format, compare.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Ipv4Address {
  std::array<uint8_t, 4> bytes{};  // network order: bytes[0] is the first dotted number

  // Dotted decimal ("192.168.1.10", no leading zeros, no blanks) or the IPv4-mapped IPv6
  // form ("::ffff:192.168.1.10"); anything else gives nullopt.
  static std::optional<Ipv4Address> parse(std::string_view text);
  // From a 32-bit value in host order (0xC0A8010A = 192.168.1.10).
  static Ipv4Address fromValue(uint32_t value);

  static constexpr Ipv4Address any() { return {}; }
  static constexpr Ipv4Address loopback() { return {{127, 0, 0, 1}}; }
  static constexpr Ipv4Address broadcast() { return {{255, 255, 255, 255}}; }

  // "192.168.1.10".
  std::string text() const;
  // The address as a 32-bit value in host order.
  uint32_t value() const;
  // In 127.0.0.0/8.
  bool isLoopback() const { return bytes[0] == 127; }
  // 0.0.0.0.
  bool isAny() const { return value() == 0; }

  auto operator<=>(const Ipv4Address&) const = default;
};

// An IPv4 address and a UDP port.
struct UdpAddress {
  Ipv4Address ip;
  uint16_t port = 0;

  // "192.168.1.50:3341".
  std::string text() const;

  auto operator<=>(const UdpAddress&) const = default;
};
