/*
 * Converts the service's records to and from JSON or text and checks settings and host addresses
 * before they reach the network. Decoding applies no ranges, so settings must pass
 * validateRCUConfig() before use. A host has two JSON writers, to_json() and appendHostJson(),
 * that have to produce the same text: a member added to one must be added to the other, there in
 * its sorted place.
 */
#include "rcunet/rcu_types.h"

#include <fmt/format.h>

#include <iterator>

#include "platform/ipv4.h"

namespace {

// Checked as unsigned: a negative value is out of every range.
bool inRange(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

}  // namespace

void from_json(const Json& j, RCUConfig& c) {
  readMember(j, "LocalIP", c.LocalIP);
  readMember(j, "TargetIP", c.TargetIP);
  readMember(j, "SaveDir", c.SaveDir);
  // Read into 64 bits so that an oversized port survives to be refused: 65536 cut to 16 bits would
  // be 0, which validation accepts.
  readMember(j, "LocalPort", c.LocalPort);
  readMember(j, "Project", c.Project);
  readMember(j, "Timeout", c.Timeout);
  readMember(j, "Retry", c.Retry);
  readMember(j, "SearchSeconds", c.SearchSeconds);
}

Status validateRCUConfig(const RCUConfig& c) {
  // Comes first so that a bad target gets its own message even when other settings are wrong too.
  if (!c.TargetIP.empty() && !Ipv4Address::parse(c.TargetIP)) return fail(kTargetNotIPv4);
  const bool valid = Ipv4Address::parse(c.LocalIP).has_value() && inRange(c.LocalPort, 0, 65535) &&
                     inRange(c.Project, 0, 65535) && inRange(c.Timeout, 20, 60000) && inRange(c.Retry, 0, 10) &&
                     inRange(c.SearchSeconds, 2, 3600);
  if (!valid) return fail(kBadNetworkParams);
  return ok();
}

void to_json(Json& j, const RCUHost& h) {
  // Member by member: the page's list of a large LAN converts thousands of hosts, and the
  // brace form builds every member twice.
  j = Json::object();
  j["ID"] = h.ID;
  j["IP"] = h.IP;
  j["MAC"] = h.MAC;
  j["Protocol"] = h.Protocol;
  j["Project"] = h.Project;
  j["Port"] = h.Port;
  j["Online"] = h.Online;
  j["Missed"] = h.Missed;
  j["Info"] = h.Info;
}

void appendHostJson(std::string& out, const RCUHost& h) {
  // The members in toJson's (byte) order; Info's keys are in that order already.
  out += "{\"ID\":";
  appendJsonString(out, h.ID);
  out += ",\"IP\":";
  appendJsonString(out, h.IP);
  out += ",\"Info\":{";
  bool first = true;
  for (const auto& [key, value] : h.Info) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonString(out, key);
    out.push_back(':');
    appendJsonString(out, value);
  }
  out += "},\"MAC\":";
  appendJsonString(out, h.MAC);
  fmt::format_to(std::back_inserter(out), ",\"Missed\":{},\"Online\":{},\"Port\":{},\"Project\":{},\"Protocol\":", h.Missed,
                 h.Online, h.Port, h.Project);
  appendJsonString(out, h.Protocol);
  out.push_back('}');
}

uint8_t requestHead(const RCUHost& host) { return host.Protocol == "AA55" ? kHeadAA55 : kHeadAA56; }

Result<UdpAddress> hostAddress(const RCUHost& host) {
  auto ip = Ipv4Address::parse(host.IP);
  // The range test must precede the narrowing below: 65537 would become port 1. A default record,
  // with Port 0, is refused as well.
  if (!ip || host.Port <= 0 || host.Port > 0xFFFF) return fail(errorf("主机地址无效：%s:%d", host.IP, host.Port));
  return UdpAddress{*ip, uint16_t(host.Port)};
}

void to_json(Json& j, const RCUAdapter& a) { j = Json{{"Name", a.Name}, {"IP", a.IP}}; }

std::string macText(const MacAddress& m) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", m[0], m[1], m[2], m[3], m[4], m[5]);
}

std::optional<MacAddress> parseMacText(std::string_view text) {
  // Six pairs and five colons.
  if (text.size() != 17) return std::nullopt;
  MacAddress mac{};
  for (size_t i = 0; i < mac.size(); ++i) {
    // A pair and its colon take three characters: the last pair, i = 5, sits at 15 and 16, the end
    // of the 17 characters.
    const size_t at = i * 3;
    if (i > 0 && text[at - 1] != ':') return std::nullopt;
    const int high = hexDigitValue(text[at]);
    const int low = hexDigitValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "1A" gives 1 << 4 | 10 = 26.
    mac[i] = uint8_t(high << 4 | low);
  }
  return mac;
}
