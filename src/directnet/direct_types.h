// The records of the direct-network feature: an Ethernet adapter (DirectAdapter), the IPv4
// settings of one adapter (DirectSnapshot with its DirectAddress and DirectGateway lists), the
// feature's state for the page (DirectStatus) and the page's request (DirectConfig), with their
// JSON forms, and the comparison of two snapshots. Plain values; no thread rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// One Ethernet adapter as the page lists it.
struct DirectAdapter {
  std::string ID;           // GUID-shaped, lower case, without braces
  std::string Name;         // connection (interface) name
  std::string Description;  // what the adapter is
  std::string Status;       // "Up", "Disconnected", "Disabled"
  std::vector<std::string> IPs;  // its IPv4 addresses
};

// A manually configured IPv4 address.
struct DirectAddress {
  std::string Address;
  int64_t Prefix = 0;
  bool SkipAsSource = false;
  bool Persistent = false;  // also present in the persistent store

  bool operator==(const DirectAddress&) const = default;
};

// An IPv4 default route.
struct DirectGateway {
  std::string Gateway;  // next hop
  int64_t Metric = 0;
  bool Persistent = false;

  bool operator==(const DirectGateway&) const = default;
};

// The IPv4 settings of one adapter: what is backed up, applied and compared.
struct DirectSnapshot {
  std::string AdapterID;
  std::string Name;
  bool DHCP = false;
  bool DNSAuto = false;  // no static DNS servers are configured
  std::vector<DirectAddress> Addresses;
  std::vector<DirectGateway> Gateways;
  std::vector<std::string> DNS;  // the servers in use now
  // True where the system keeps the adapter's settings in its active store only (Linux
  // without NetworkManager): nothing the helper writes survives a restart, so no entry can
  // be Persistent. Absent (false) on systems with a persistent store.
  bool ActiveOnly = false;
};

// The feature's state for the page.
struct DirectStatus {
  bool Active = false;    // a backup exists
  bool Recovery = false;  // a backup this process did not make, or one that cannot be read
  bool Changed = false;   // the adapter differs from what was applied (or from the original)
  bool Busy = false;      // another instance holds the lock
  std::optional<DirectSnapshot> Original;
  std::optional<DirectSnapshot> Current;
  std::string Message;
};

// The page's request for a direct connection.
struct DirectConfig {
  std::string AdapterID;
  std::string PCIP;
  std::string Mask;
  std::string TargetIP;  // checked, never written to the adapter
};

// Member names as above; decoding matches names without regard to case, and a missing member
// keeps its zero value. A member of the wrong type throws Json::exception.
void to_json(Json& j, const DirectAdapter& a);
void from_json(const Json& j, DirectAdapter& a);
void to_json(Json& j, const DirectAddress& a);
void from_json(const Json& j, DirectAddress& a);
void to_json(Json& j, const DirectGateway& g);
void from_json(const Json& j, DirectGateway& g);
void to_json(Json& j, const DirectSnapshot& s);
void from_json(const Json& j, DirectSnapshot& s);
void to_json(Json& j, const DirectStatus& s);
void from_json(const Json& j, DirectConfig& c);

// True when the two snapshots describe the same settings: the names are ignored, automatic DNS
// servers do not count, and addresses and gateways are compared as sets (sorted by text, then
// metric); the DNS list is compared in its order.
bool directEquivalent(const DirectSnapshot& a, const DirectSnapshot& b);
