/*
 * Converts the feature's records to and from JSON and decides whether two snapshots mean the same
 * settings. Each decoder first checks the shape of its value and then reads member by member into
 * the record it was given; the lists inside a snapshot go through the converters of their
 * elements. DirectStatus is only encoded and DirectConfig only decoded. The comparison works on
 * normalized copies, so neither argument is changed.
 */
#include "directnet/direct_types.h"

#include <algorithm>
#include <tuple>

namespace {

// As Go's decoder: an object or null decodes into a record, anything else is an error.
void expectObject(const Json& j, const char* what) {
  if (!j.is_object() && !j.is_null()) {
    // A type_error is a Json::exception, so runDirect's catch turns it into an ordinary error
    // result.
    throw Json::type_error::create(302, std::string("cannot decode ") + j.type_name() + " into " + what, &j);
  }
}

}  // namespace

void to_json(Json& j, const DirectAdapter& a) {
  j = Json{{"ID", a.ID}, {"Name", a.Name}, {"Description", a.Description}, {"Status", a.Status}, {"IPs", a.IPs}};
}

void from_json(const Json& j, DirectAdapter& a) {
  expectObject(j, "DirectAdapter");
  readMember(j, "ID", a.ID);
  readMember(j, "Name", a.Name);
  readMember(j, "Description", a.Description);
  readMember(j, "Status", a.Status);
  readMember(j, "IPs", a.IPs);
}

void to_json(Json& j, const DirectAddress& a) {
  j = Json{{"Address", a.Address}, {"Prefix", a.Prefix}, {"SkipAsSource", a.SkipAsSource}, {"Persistent", a.Persistent}};
}

void from_json(const Json& j, DirectAddress& a) {
  expectObject(j, "DirectAddress");
  readMember(j, "Address", a.Address);
  readMember(j, "Prefix", a.Prefix);
  readMember(j, "SkipAsSource", a.SkipAsSource);
  readMember(j, "Persistent", a.Persistent);
}

void to_json(Json& j, const DirectGateway& g) {
  j = Json{{"Gateway", g.Gateway}, {"Metric", g.Metric}, {"Persistent", g.Persistent}};
}

void from_json(const Json& j, DirectGateway& g) {
  expectObject(j, "DirectGateway");
  readMember(j, "Gateway", g.Gateway);
  readMember(j, "Metric", g.Metric);
  readMember(j, "Persistent", g.Persistent);
}

void to_json(Json& j, const DirectSnapshot& s) {
  j = Json{{"AdapterID", s.AdapterID}, {"Name", s.Name},         {"DHCP", s.DHCP},
           {"DNSAuto", s.DNSAuto},     {"Addresses", s.Addresses}, {"Gateways", s.Gateways},
           {"DNS", s.DNS}};
  // Written only when true; a decoder that finds no such member leaves the field false, so both
  // values survive a round trip.
  if (s.ActiveOnly) j["ActiveOnly"] = true;
}

void from_json(const Json& j, DirectSnapshot& s) {
  expectObject(j, "DirectSnapshot");
  readMember(j, "AdapterID", s.AdapterID);
  readMember(j, "Name", s.Name);
  readMember(j, "DHCP", s.DHCP);
  readMember(j, "DNSAuto", s.DNSAuto);
  readMember(j, "Addresses", s.Addresses);
  readMember(j, "Gateways", s.Gateways);
  readMember(j, "DNS", s.DNS);
  readMember(j, "ActiveOnly", s.ActiveOnly);
}

void to_json(Json& j, const DirectStatus& s) {
  // Original and Current start as null so that both members are present even when the optional is
  // empty; the lines below replace them when there is a snapshot.
  j = Json{{"Active", s.Active},     {"Recovery", s.Recovery}, {"Changed", s.Changed},
           {"Busy", s.Busy},         {"Original", nullptr},    {"Current", nullptr},
           {"Message", s.Message}};
  if (s.Original) j["Original"] = *s.Original;
  if (s.Current) j["Current"] = *s.Current;
}

void from_json(const Json& j, DirectConfig& c) {
  expectObject(j, "DirectConfig");
  readMember(j, "AdapterID", c.AdapterID);
  readMember(j, "PCIP", c.PCIP);
  readMember(j, "Mask", c.Mask);
  readMember(j, "TargetIP", c.TargetIP);
}

namespace {

DirectSnapshot normalized(DirectSnapshot s) {
  s.Name.clear();
  // With automatic DNS the servers in use can differ without a change of settings, so they are
  // dropped. The DNSAuto flag stays and is still compared.
  if (s.DNSAuto) s.DNS.clear();
  std::ranges::sort(s.Addresses, {}, &DirectAddress::Address);
  std::ranges::sort(s.Gateways, [](const DirectGateway& x, const DirectGateway& y) {
    return std::tie(x.Gateway, x.Metric) < std::tie(y.Gateway, y.Metric);
  });
  return s;
}

}  // namespace

// ActiveOnly takes no part in the result, while the Persistent flags do, through the element
// types' operator==. A repeated entry counts too, since it makes one list longer than the other.
bool directEquivalent(const DirectSnapshot& a, const DirectSnapshot& b) {
  const DirectSnapshot x = normalized(a);
  const DirectSnapshot y = normalized(b);
  return x.AdapterID == y.AdapterID && x.DHCP == y.DHCP && x.DNSAuto == y.DNSAuto && x.Addresses == y.Addresses &&
         x.Gateways == y.Gateways && x.DNS == y.DNS;
}
