#include "directnet/netadm/adapter_id.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/digest.h"

namespace {

// Name-based (MD5) UUIDs live in a namespace of their own so that they cannot collide with
// IDs made from the same bytes for another purpose.
constexpr std::string_view kIDNamespace = "vxa-rcu-assistant/ethernet-adapter/";

}  // namespace

std::optional<std::string> adapterIDFromMac(std::string_view mac) {
  if (mac.size() != 17) return std::nullopt;
  std::array<uint8_t, 6> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = hexDigitValue(mac[i * 3]);
    const int low = hexDigitValue(mac[i * 3 + 1]);
    if (high < 0 || low < 0 || (i < 5 && mac[i * 3 + 2] != ':')) return std::nullopt;
    bytes[i] = uint8_t(high << 4 | low);
  }
  std::string name(kIDNamespace);
  name.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::array<uint8_t, 16> id = md5(asBytes(name));
  id[6] = uint8_t((id[6] & 0x0F) | 0x30);  // version 3: name-based, MD5
  id[8] = uint8_t((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex;
  for (uint8_t b : id) hex += fmt::format("{:02x}", b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}
