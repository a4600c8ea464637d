#include "rcunet/host_list_text.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using Hosts = std::vector<std::shared_ptr<const RCUHost>>;

std::shared_ptr<const RCUHost> host(std::string id, bool online, std::string room) {
  return std::make_shared<const RCUHost>(RCUHost{.ID = id, .IP = "10.0.0.9", .MAC = id, .Protocol = "AA55",
                                                 .Project = 1, .Port = 3341, .Online = online,
                                                 .Info = {{"房号", room}, {"备注", "<a & \"b\">\u2028"}}});
}

// What the page must receive: the list as a Json value, written by the one JSON writer.
std::string expected(const Hosts& hosts) {
  Json list = Json::array();
  for (const auto& h : hosts) list.push_back(*h);
  return toJson(list);
}

// Each list is checked against a fresh writing, so a reused text that went stale shows.
TEST(HostListTextTest, EveryListIsWhatTheJsonWriterMakesOfIt) {
  HostListText writer;
  const auto a = host("00:00:00:00:00:0A", true, "101");
  const auto b = host("00:00:00:00:00:0B", true, "102");
  const auto c = host("00:00:00:00:00:0C", false, "103");
  const std::vector<Hosts> rounds = {
      {},
      {a, b, c},
      {a, b, c},                                  // nothing changed
      {a, host("00:00:00:00:00:0B", false, "102"), c},  // b went offline: a new record
      {host("00:00:00:00:00:0A", true, "101"), c},      // an equal copy of a; b gone
      {c, b, a},                                  // another order; b back as it was first seen
      {a, a},                                     // one ID twice (the table never does this)
  };
  for (size_t i = 0; i < rounds.size(); ++i) EXPECT_EQ(writer.write(rounds[i]), expected(rounds[i])) << "round " << i;
}

}  // namespace
