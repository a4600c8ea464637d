/*
 * Pins down which differences between snapshots count as a change of settings, and how the records
 * look as JSON. The comparison cases each alter one thing in a fresh copy of a common static
 * snapshot and compare it with an unaltered one. The remaining tests cover a round trip, null
 * lists and the exact text of a status.
 */
#include "directnet/direct_types.h"

#include <gtest/gtest.h>

namespace {

DirectSnapshot staticSnapshot() {
  DirectSnapshot s;
  s.AdapterID = "0a1b2c3d-0000-3000-8000-00000000abcd";
  s.Name = "Ethernet";
  s.Addresses = {{"192.168.1.20", 24, false, true}, {"10.0.0.5", 8, false, true}};
  s.Gateways = {{"192.168.1.1", 10, true}, {"192.168.1.1", 5, true}};
  s.DNS = {"192.168.1.1", "8.8.8.8"};
  return s;
}

TEST(DirectEquivalent, NormalisesBeforeComparing) {
  struct Case {
    const char* name;
    void (*change)(DirectSnapshot&);
    bool equivalent;
  };
  const Case cases[] = {
      {"renamed connection", [](DirectSnapshot& s) { s.Name = "以太网 2"; }, true},
      {"addresses listed in another order",
       [](DirectSnapshot& s) { std::swap(s.Addresses[0], s.Addresses[1]); }, true},
      {"gateways listed in another order", [](DirectSnapshot& s) { std::swap(s.Gateways[0], s.Gateways[1]); }, true},
      {"automatic DNS servers do not count",
       [](DirectSnapshot& s) { s.DNSAuto = true; }, false},  // DNSAuto itself differs
      {"DNS order matters", [](DirectSnapshot& s) { std::swap(s.DNS[0], s.DNS[1]); }, false},
      {"prefix", [](DirectSnapshot& s) { s.Addresses[0].Prefix = 16; }, false},
      {"persistence of an address", [](DirectSnapshot& s) { s.Addresses[1].Persistent = false; }, false},
      {"skip as source", [](DirectSnapshot& s) { s.Addresses[1].SkipAsSource = true; }, false},
      {"metric", [](DirectSnapshot& s) { s.Gateways[0].Metric = 11; }, false},
      {"adapter ID is exact text", [](DirectSnapshot& s) { s.AdapterID[0] = 'A'; }, false},
      {"DHCP", [](DirectSnapshot& s) { s.DHCP = true; }, false},
      {"missing gateway", [](DirectSnapshot& s) { s.Gateways.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    DirectSnapshot changed = staticSnapshot();
    c.change(changed);
    EXPECT_EQ(directEquivalent(staticSnapshot(), changed), c.equivalent) << c.name;
    // Compared the other way round as well, since the answer must not depend on which snapshot
    // comes first.
    EXPECT_EQ(directEquivalent(changed, staticSnapshot()), c.equivalent) << c.name;
  }

  // With automatic DNS on both sides the servers in use do not matter.
  DirectSnapshot a = staticSnapshot(), b = staticSnapshot();
  // The flag has to be set on both sides; set on one side alone it makes the snapshots differ, as
  // the table's DNS case shows.
  a.DNSAuto = b.DNSAuto = true;
  b.DNS = {"1.1.1.1"};
  EXPECT_TRUE(directEquivalent(a, b));
}

TEST(DirectTypes, SnapshotRoundTripsAndAbsentListsAreEmpty) {
  const DirectSnapshot s = staticSnapshot();
  // Equality is judged by directEquivalent, so this does not check that Name and ActiveOnly
  // survive the trip.
  EXPECT_TRUE(directEquivalent(Json(s).get<DirectSnapshot>(), s));

  // Windows' ConvertTo-Json writes null for an empty list and members in any case.
  auto parsed = parseJson(R"({"adapterid":"x","DHCP":true,"DNSAuto":true,"Addresses":null,"Gateways":null,"DNS":null})");
  ASSERT_TRUE(parsed);
  DirectSnapshot fromScript = parsed->get<DirectSnapshot>();
  EXPECT_EQ(fromScript.AdapterID, "x");
  EXPECT_TRUE(fromScript.Addresses.empty());
  // The expected value sets just the ID and the two flags, leaving its lists empty, so the null
  // lists of the script's reply must have decoded as empty ones.
  DirectSnapshot empty;
  empty.AdapterID = "x";
  empty.DHCP = empty.DNSAuto = true;
  EXPECT_TRUE(directEquivalent(fromScript, empty));
}

TEST(DirectTypes, StatusCarriesNullSnapshots) {
  DirectStatus status;
  status.Busy = true;
  status.Message = "m";
  // The whole text is compared, which fixes three things at once: members come out sorted by name,
  // false flags are written rather than left out, and a missing snapshot appears as null.
  EXPECT_EQ(toJson(Json(status)),
            R"({"Active":false,"Busy":true,"Changed":false,"Current":null,"Message":"m","Original":null,"Recovery":false})");
}

}  // namespace
