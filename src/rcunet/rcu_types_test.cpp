/*
 * Tests the record conversions and the settings check without opening a socket. The validation
 * test runs a table of small changes to one valid record and compares the exact message, which
 * also pins the order of the checks. The others decode settings from JSON text, turn MAC texts
 * both ways and compare a host's JSON with the member names the page reads.
 */
#include "rcunet/rcu_types.h"

#include <gtest/gtest.h>

namespace {

// TargetIP stays empty and LocalPort and Project stay 0, all of which validation accepts; the
// fields set here are those whose zero or empty value would be refused.
RCUConfig validConfig() {
  RCUConfig c;
  c.LocalIP = "0.0.0.0";
  c.Timeout = 500;
  c.Retry = 3;
  c.SearchSeconds = 10;
  return c;
}

TEST(RCUConfigTest, ValidationTakesTheChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(RCUConfig&)> change;
    const char* error;  // nullptr: accepted
  };
  const std::vector<Case> cases{
      {"defaults of the page", [](RCUConfig&) {}, nullptr},
      {"directed search", [](RCUConfig& c) { c.TargetIP = "192.168.1.50"; }, nullptr},
      {"bounds", [](RCUConfig& c) {
         // Timeout sits at its lower bound here and the others at their upper; the next case swaps
         // the ends for Timeout, SearchSeconds and Retry.
         c.LocalPort = 65535; c.Project = 65535; c.Timeout = 20; c.Retry = 10; c.SearchSeconds = 3600;
       }, nullptr},
      {"upper bounds of the waits", [](RCUConfig& c) { c.Timeout = 60000; c.SearchSeconds = 2; c.Retry = 0; }, nullptr},
      {"target not IPv4", [](RCUConfig& c) { c.TargetIP = "host.local"; }, kTargetNotIPv4},
      {"target checked before the rest", [](RCUConfig& c) { c.TargetIP = "1.2.3"; c.Timeout = 0; }, kTargetNotIPv4},
      {"local IP empty", [](RCUConfig& c) { c.LocalIP = ""; }, kBadNetworkParams},
      {"local IP text", [](RCUConfig& c) { c.LocalIP = "localhost"; }, kBadNetworkParams},
      {"negative port", [](RCUConfig& c) { c.LocalPort = -1; }, kBadNetworkParams},
      {"port too big", [](RCUConfig& c) { c.LocalPort = 65536; }, kBadNetworkParams},
      {"project too big", [](RCUConfig& c) { c.Project = 65536; }, kBadNetworkParams},
      {"timeout too short", [](RCUConfig& c) { c.Timeout = 19; }, kBadNetworkParams},
      {"timeout too long", [](RCUConfig& c) { c.Timeout = 60001; }, kBadNetworkParams},
      {"retries", [](RCUConfig& c) { c.Retry = 11; }, kBadNetworkParams},
      {"negative retries", [](RCUConfig& c) { c.Retry = -1; }, kBadNetworkParams},
      {"interval too short", [](RCUConfig& c) { c.SearchSeconds = 1; }, kBadNetworkParams},
      {"interval too long", [](RCUConfig& c) { c.SearchSeconds = 3601; }, kBadNetworkParams},
  };
  for (const Case& c : cases) {
    // A fresh valid record for each case, so a refusal can come only from that case's own change.
    RCUConfig config = validConfig();
    c.change(config);
    Status s = validateRCUConfig(config);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.has_value()) << c.name << ": " << s.error().message();
    } else {
      // ASSERT rather than EXPECT: the next line reads error(), which exists only on a failed
      // status.
      ASSERT_FALSE(s.has_value()) << c.name;
      EXPECT_EQ(s.error().message(), c.error) << c.name;
    }
  }
}

TEST(RCUConfigTest, DecodesThePagesRecordWithoutRegardToCase) {
  const Json j = Json::parse(R"({"localip":"0.0.0.0","TargetIP":"","SaveDir":"D:\\logs","LocalPort":3341,
      "project":4660,"Timeout":500,"RETRY":3,"SearchSeconds":10})");
  const RCUConfig c = j.get<RCUConfig>();
  EXPECT_EQ(c.LocalIP, "0.0.0.0");
  EXPECT_EQ(c.SaveDir, "D:\\logs");
  EXPECT_EQ(c.LocalPort, 3341);
  EXPECT_EQ(c.Project, 4660);
  EXPECT_EQ(c.Retry, 3);
  EXPECT_EQ(c.SearchSeconds, 10);
  EXPECT_TRUE(validateRCUConfig(c).has_value());

  // A missing member stays zero and fails the range check instead of taking a default.
  const RCUConfig partial = Json::parse(R"({"LocalIP":"0.0.0.0"})").get<RCUConfig>();
  EXPECT_EQ(validateRCUConfig(partial).error().message(), kBadNetworkParams);
  // A quoted number is not converted: the wrong type throws while decoding, before validation
  // could see it.
  EXPECT_THROW((void)Json::parse(R"({"LocalPort":"3341"})").get<RCUConfig>(), Json::exception);
}

TEST(RCUTypesTest, MacTexts) {
  EXPECT_EQ(macText({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00:1A:2B:3C:4D:5E");
  // Mixed case is accepted on input, while macText() writes upper case only.
  EXPECT_EQ(parseMacText("00:1a:2B:3c:4D:5e"), (MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  // The dashed text and the one ending in "5G" have the right 17 characters, so they get past the
  // length check and fail on the separator and the last digit; the other texts fail on length
  // alone.
  for (const char* bad : {"", "00:1A:2B:3C:4D", "00:1A:2B:3C:4D:5E:6F", "00-1A-2B-3C-4D-5E", "00:1A:2B:3C:4D:5G",
                          "001A2B3C4D5E"}) {
    EXPECT_FALSE(parseMacText(bad).has_value()) << bad;
  }
}

TEST(RCUTypesTest, HostJsonCarriesThePagesFieldNames) {
  RCUHost h{.ID = "00:1A:2B:3C:4D:5E", .IP = "192.168.1.50", .MAC = "00:1A:2B:3C:4D:5E", .Protocol = "AA56",
            .Project = 7, .Port = 3341, .Online = true, .Missed = 0, .Info = {{"房号", "1203"}}};
  const Json j = h;
  // Compared as parsed values, so member order and line breaks in the expected text do not matter.
  EXPECT_EQ(j, Json::parse(R"({"ID":"00:1A:2B:3C:4D:5E","IP":"192.168.1.50","MAC":"00:1A:2B:3C:4D:5E",
      "Protocol":"AA56","Project":7,"Port":3341,"Online":true,"Missed":0,"Info":{"房号":"1203"}})"));
}

}  // namespace
