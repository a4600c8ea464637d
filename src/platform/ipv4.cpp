/*
 * Converts addresses between text, four network-order bytes and a host-order number; the number is
 * built with shifts, so the machine's byte order does not matter.
 */
#include "platform/ipv4.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif
#include <fmt/format.h>

#include <cstring>

std::optional<Ipv4Address> Ipv4Address::parse(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  Ipv4Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    // A mapped address keeps its IPv4 part in the last four of its sixteen bytes.
    std::memcpy(a.bytes.data(), &v6.s6_addr[12], 4);
    return a;
  }
  return std::nullopt;
}

Ipv4Address Ipv4Address::fromValue(uint32_t value) {
  return {{uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}};
}

uint32_t Ipv4Address::value() const {
  // Widening first keeps a byte of 128 or more from being shifted into the sign bit of an int.
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

std::string Ipv4Address::text() const { return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]); }

std::string UdpAddress::text() const { return fmt::format("{}:{}", ip.text(), port); }
