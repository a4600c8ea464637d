// NetworkManager's IPv4 settings as `nmcli --terse --escape no` prints them: the "show" form,
// one "FIELD:value" line per field (the value runs to the end of the line, unescaped), with
// multi-valued device fields numbered ("IP4.DNS[1]", "IP4.DNS[2]", …) and the lists of a
// profile on one line (", " between entries). Pure functions; no thread rules.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "directnet/direct_types.h"

// The fields of a "show" output by name; lines without a field name are skipped.
std::map<std::string, std::string> nmcliFields(std::string_view out);

// The values of a numbered field ("IP4.DNS" → the values of "IP4.DNS[1]", "IP4.DNS[2]" …) in
// their order.
std::vector<std::string> nmcliNumbered(const std::map<std::string, std::string>& fields, std::string_view name);

// The entries of a list value ("10.1.0.2/24, 172.16.5.9/16"), trimmed; none for "".
std::vector<std::string> nmcliList(std::string_view value);

// One entry of "ipv4.routes": "destination[/prefix] [next-hop] [metric] [attribute=value …]".
struct NmRoute {
  std::string destination;  // with its prefix, as printed
  std::string nextHop;      // "" when the route has none
  int64_t metric = -1;      // -1: the profile's route metric applies
  bool mainTable = true;    // false when a "table" attribute puts it elsewhere
  std::string text;         // the entry as printed, which nmcli reads back unchanged
};
NmRoute parseNmRoute(std::string_view entry);

// NetworkManager's route metric of an Ethernet profile whose "ipv4.route-metric" is -1.
inline constexpr int64_t kNmEthernetRouteMetric = 100;

// The IPv4 part of a connection profile (`connection show` with the ipv4.* fields below).
struct NmProfile {
  std::string method;                   // "auto", "manual", "disabled", "link-local", "shared"
  std::vector<DirectAddress> addresses;  // all Persistent
  std::string gateway;                  // "" when none
  int64_t routeMetric = -1;
  std::vector<NmRoute> routes;
  std::vector<std::string> dns;

  // The metric of the profile's own gateway and of routes without one.
  int64_t effectiveMetric() const { return routeMetric >= 0 ? routeMetric : kNmEthernetRouteMetric; }
  // Its IPv4 default routes of the main table (the gateway first, then "0.0.0.0/0" routes;
  // a route without next hop has the gateway "0.0.0.0"), all Persistent.
  std::vector<DirectGateway> defaultRoutes() const;
};

// The fields `nmcli connection show` is asked for, in the order of that call's -f argument.
inline constexpr char kNmProfileFields[] = "ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.route-metric,ipv4.routes,ipv4.dns";

// The profile in `fields`; an entry that is no IPv4 text is an error.
Result<NmProfile> parseNmProfile(const std::map<std::string, std::string>& fields);

// The "ipv4.*" values that give a profile the addresses, default routes, DHCP and DNS of
// `target`, keeping the routes of `current` that are no default routes. `persistentOnly`
// leaves out the entries that are not Persistent (what the profile keeps across restarts).
// As name/value pairs in the order nmcli should set them.
std::vector<std::pair<std::string, std::string>> nmIPv4Settings(const DirectSnapshot& target, bool persistentOnly,
                                                                const NmProfile& current);
