/*
 * Converts between the text of nmcli and the types of this module, in both directions. For
 * reading, nmcliFields splits the output into a map, and parseNmProfile builds an NmProfile from
 * it with the list and route parsers. For writing, nmIPv4Settings merges a wanted snapshot with
 * the current profile into name/value pairs. Routes are kept as their original text, so what is
 * not understood in them still survives the round trip.
 */
#include "directnet/netadm/nmcli_output.h"

#include <charconv>

#include "base/trim.h"
#include "platform/ipv4.h"

namespace {

bool isIPv4(std::string_view text) { return text.find(':') == std::string_view::npos && Ipv4Address::parse(text); }

std::optional<int64_t> integer(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "24x" stops before the x and gives nullopt, as does "".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The views point into `text`, so its storage must outlive the result.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!(text = trimSpace(text)).empty()) {
    const size_t end = std::min(text.find(' '), text.size());
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> nmcliFields(std::string_view out) {
  std::map<std::string, std::string> fields;
  while (!out.empty()) {
    const size_t end = std::min(out.find('\n'), out.size());
    const std::string_view line = out.substr(0, end);
    // A last line without '\n' has end == size; the cap keeps remove_prefix from running past the
    // end.
    out.remove_prefix(std::min(end + 1, out.size()));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    // Only the first colon splits, so a value may hold colons itself. emplace keeps the first
    // value when a name comes twice.
    fields.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return fields;
}

std::vector<std::string> nmcliNumbered(const std::map<std::string, std::string>& fields, std::string_view name) {
  std::vector<std::string> values;
  for (size_t i = 1;; ++i) {
    // Looking up by number keeps numeric order, where the map would sort "[10]" before "[2]". The
    // first gap ends the list.
    auto found = fields.find(std::string(name) + "[" + std::to_string(i) + "]");
    if (found == fields.end()) return values;
    values.push_back(found->second);
  }
}

std::vector<std::string> nmcliList(std::string_view value) {
  std::vector<std::string> entries;
  while (!value.empty()) {
    const size_t end = std::min(value.find(','), value.size());
    if (std::string_view entry = trimSpace(value.substr(0, end)); !entry.empty()) entries.emplace_back(entry);
    value.remove_prefix(std::min(end + 1, value.size()));
  }
  return entries;
}

NmRoute parseNmRoute(std::string_view entry) {
  NmRoute route;
  route.text = std::string(trimSpace(entry));
  const std::vector<std::string_view> parts = words(route.text);
  size_t at = 0;
  if (at < parts.size()) route.destination = std::string(parts[at++]);
  if (at < parts.size() && isIPv4(parts[at])) {
    if (parts[at] != "0.0.0.0") route.nextHop = std::string(parts[at]);
    ++at;
  }
  if (at < parts.size()) {
    if (auto metric = integer(parts[at])) {
      route.metric = *metric;
      ++at;
    }
  }
  for (; at < parts.size(); ++at) {
    // Compared as text; tables 0 and 254 count as the main one. Other attributes are passed over
    // and remain only in route.text.
    if (parts[at].starts_with("table=") && parts[at] != "table=0" && parts[at] != "table=254") route.mainTable = false;
  }
  return route;
}

std::vector<DirectGateway> NmProfile::defaultRoutes() const {
  std::vector<DirectGateway> gateways;
  if (!gateway.empty()) gateways.push_back({.Gateway = gateway, .Metric = effectiveMetric(), .Persistent = true});
  for (const NmRoute& route : routes) {
    if (route.destination != "0.0.0.0/0" || !route.mainTable) continue;
    gateways.push_back({.Gateway = route.nextHop.empty() ? "0.0.0.0" : route.nextHop,
                        .Metric = route.metric >= 0 ? route.metric : effectiveMetric(),
                        .Persistent = true});
  }
  return gateways;
}

Result<NmProfile> parseNmProfile(const std::map<std::string, std::string>& fields) {
  auto field = [&](const char* name) {
    auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  };
  auto bad = [](std::string_view what, std::string_view value) {
    return fail(formatMessage("NetworkManager 配置无法识别：%s：%s", what, value));
  };
  NmProfile profile;
  profile.method = field("ipv4.method");
  // Output without this field is an error, so an empty map is not mistaken for a profile without
  // settings.
  if (profile.method.empty()) return bad("ipv4.method", "");
  for (const std::string& entry : nmcliList(field("ipv4.addresses"))) {
    const size_t slash = entry.find('/');
    auto prefix = slash == std::string::npos ? std::optional<int64_t>(32) : integer(entry.substr(slash + 1));
    const std::string address = entry.substr(0, slash);
    if (!isIPv4(address) || !prefix) return bad("ipv4.addresses", entry);
    profile.addresses.push_back({.Address = address, .Prefix = *prefix, .SkipAsSource = false, .Persistent = true});
  }
  profile.gateway = std::string(trimSpace(field("ipv4.gateway")));
  if (!profile.gateway.empty() && !isIPv4(profile.gateway)) return bad("ipv4.gateway", profile.gateway);
  if (const std::string metric = field("ipv4.route-metric"); !metric.empty()) {
    auto value = integer(trimSpace(metric));
    if (!value) return bad("ipv4.route-metric", metric);
    profile.routeMetric = *value;
  }
  // Unlike the other lists, routes cannot fail the parse.
  for (const std::string& entry : nmcliList(field("ipv4.routes"))) profile.routes.push_back(parseNmRoute(entry));
  for (const std::string& server : nmcliList(field("ipv4.dns"))) {
    if (!isIPv4(server)) return bad("ipv4.dns", server);
    profile.dns.push_back(server);
  }
  return profile;
}

std::vector<std::pair<std::string, std::string>> nmIPv4Settings(const DirectSnapshot& target, bool persistentOnly,
                                                                const NmProfile& current) {
  std::vector<std::string> addresses;
  for (const DirectAddress& a : target.Addresses) {
    if (a.Persistent || !persistentOnly) addresses.push_back(a.Address + "/" + std::to_string(a.Prefix));
  }
  // A profile names one gateway of its own (allowed only beside addresses), at its route
  // metric; the other default routes are routes of the profile. The original's form comes back
  // when it had one.
  std::string gateway;
  std::vector<std::string> routes;
  for (const NmRoute& route : current.routes) {
    // Default routes of the main table are dropped because target.Gateways supplies them below;
    // one in another table is kept.
    if (route.destination != "0.0.0.0/0" || !route.mainTable) routes.push_back(route.text);
  }
  for (const DirectGateway& g : target.Gateways) {
    if (!g.Persistent && persistentOnly) continue;
    if (gateway.empty() && !addresses.empty() && g.Gateway != "0.0.0.0" && g.Metric == current.effectiveMetric()) {
      gateway = g.Gateway;
    } else {
      routes.push_back("0.0.0.0/0 " + g.Gateway + " " + std::to_string(g.Metric));
    }
  }
  // DHCP wins even when addresses are present.
  const std::string method = target.DHCP ? "auto" : addresses.empty() ? "disabled" : "manual";
  // All five names are returned, with empty values too, so that old settings are replaced and not
  // left standing.
  return {{"ipv4.method", method},
          {"ipv4.addresses", joined(addresses, ", ")},
          {"ipv4.gateway", gateway},
          {"ipv4.routes", joined(routes, ", ")},
          {"ipv4.dns", target.DNSAuto ? std::string() : joined(target.DNS, ",")}};
}
