// The records of the RCU network service that cross to the page: the settings of an opening
// (RCUConfig), a discovered host (RCUHost) and a selectable local address (RCUAdapter), with
// their JSON forms and the MAC text rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "link/rcu_packet.h"

// The settings given to RCUOpen. The integers stay as the page sent them until
// validateRCUConfig() has accepted them.
struct RCUConfig {
  std::string LocalIP;       // "0.0.0.0" = every adapter
  std::string TargetIP;      // empty, or the one address searched (directed search)
  std::string SaveDir;       // the history folder of read-outs; not used by the service
  int64_t LocalPort = 0;     // 0 … 65535, 0 = any free port
  int64_t Project = 0;       // 0 … 65535, written into every search and request
  int64_t Timeout = 0;       // 20 … 60000 ms, per-attempt reply wait of request
  int64_t Retry = 0;         // 0 … 10 extra attempts of request
  int64_t SearchSeconds = 0; // 2 … 3600 s between search rounds
};
// Member names are matched without regard to case; a missing member keeps its zero value.
void from_json(const Json& j, RCUConfig& c);

inline constexpr char kTargetNotIPv4[] = "定向搜索地址须为 IPv4 地址";
inline constexpr char kBadNetworkParams[] = "请检查网络地址、端口、项目编码和超时参数";

// The checks of RCUOpen's first two steps, in their order.
Status validateRCUConfig(const RCUConfig& c);

// One discovered host: the key of the host table and what the page shows of it.
struct RCUHost {
  std::string ID;        // MAC text when known, else "IP:port" of the sender
  std::string IP;        // sender address, dotted
  std::string MAC;       // "00:1A:2B:3C:4D:5E", empty when unknown
  std::string Protocol;  // "AA55" or "AA56": the head requests to this host get
  uint16_t Project = 0;  // project field of the host's reply header
  int Port = 0;          // sender UDP port
  bool Online = false;   // answered the last or the current search round
  int Missed = 0;        // search rounds since the last answer
  std::map<std::string, std::string> Info;  // decoded host information items

  bool operator==(const RCUHost&) const = default;
};
void to_json(Json& j, const RCUHost& h);
// Appends the host as compact JSON text: the same text as toJson of its Json form, written
// straight from the record (the page's list of a large LAN holds thousands of hosts).
void appendHostJson(std::string& out, const RCUHost& h);

// The head of the tool's packets to `host`: 0x55 when its Protocol is "AA55", else 0x56.
uint8_t requestHead(const RCUHost& host);
// Where `host` is reached: its IP and Port; "主机地址无效：%s:%d" when they are not usable.
Result<UdpAddress> hostAddress(const RCUHost& host);

// A local address the page offers for LocalIP.
struct RCUAdapter {
  std::string Name;
  std::string IP;
};
void to_json(Json& j, const RCUAdapter& a);

// "00:1A:2B:3C:4D:5E" for six bytes.
std::string macText(const MacAddress& mac);
// The six bytes of a MAC text (upper- or lower-case hex pairs joined by ":"); nullopt for
// anything else, an empty text included.
std::optional<MacAddress> parseMacText(std::string_view text);
