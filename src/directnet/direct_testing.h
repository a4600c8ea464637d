// Test helpers of the direct-network feature: a scripted adapter that stands in for the helper,
// links that are idle or busy on request, and what a test's network namespace holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/temp_dir_testing.h"
#include "directnet/direct_network.h"
#include "directnet/direct_run.h"
#include "platform/process.h"

// One adapter held in memory, changed by "set" as the helper would change a real one.
struct FakeAdapter {
  DirectSnapshot current;
  int elevatedRuns = 0;
  // Elevated runs beyond this many are answered with `refusal` instead of being run (a refused
  // consent prompt); -1 allows every run.
  int allowedElevatedRuns = -1;
  std::string refusal = "网卡操作失败（若出现 UAC 请允许管理员操作）：操作已被用户取消。：exit status 1";
  // Fails the next "set" after applying it (a change that broke off part-way).
  bool failNextSetAfterApplying = false;

  DirectRun runner() {
    return [this](std::string_view action, const Json& argument, bool elevated) -> Result<Json> {
      if (elevated) {
        if (allowedElevatedRuns >= 0 && elevatedRuns >= allowedElevatedRuns) return fail(refusal);
        ++elevatedRuns;
      }
      if (action == "snapshot") {
        if (argument.value("ID", "") != current.AdapterID) return fail(kDirectNoAdapter);
        return Json(current);
      }
      if (action == "set") {
        DirectSnapshot target = argument.at("Snapshot").get<DirectSnapshot>();
        if (target.AdapterID != current.AdapterID) return fail(kDirectNoAdapter);
        target.Name = current.Name;
        current = target;
        if (std::exchange(failNextSetAfterApplying, false)) return fail("New-NetRoute: 拒绝访问");
        return Json(current);
      }
      return fail(kDirectUnknownAction);
    };
  }
};

// Links that the test opens and closes by setting the flags.
struct FakeLinks {
  bool shuttingDown = false;
  bool udpLink = false;
  bool network = false;

  HoldLinks hold() {
    return [this] {
      struct Hold : DirectLinksHold {
        const FakeLinks* links;
        explicit Hold(const FakeLinks* l) : links(l) {}
        bool shuttingDown() const override { return links->shuttingDown; }
        Status idle() const override {
          if (links->udpLink) return fail(kDirectUdpLinkOpen);
          if (links->network) return fail(kDirectNetworkOpen);
          return ok();
        }
      };
      return std::unique_ptr<DirectLinksHold>(new Hold(this));
    };
  }
};

// What `ip -j -n <ns> <args>` lists, as sorted texts: "a.b.c.d/n" per address of an address
// listing, "gateway metric" per route of a route listing.
inline std::vector<std::string> listedInNamespace(const std::string& ns, std::vector<std::string> args,
                                                  bool addressList) {
  args.insert(args.begin(), {"ip", "-j", "-n", ns});
  auto ran = runProcess(args);
  std::vector<std::string> out;
  if (!ran || ran->exitCode != 0) {
    ADD_FAILURE() << "ip failed";
    return out;
  }
  auto parsed = parseJson(ran->out.empty() ? "[]" : ran->out);
  if (!parsed) return {"<bad JSON>"};
  for (const Json& item : *parsed) {
    if (!addressList) {
      out.push_back(item.value("gateway", "-") + " " + std::to_string(item.value("metric", 0)));
      continue;
    }
    for (const Json& info : item.value("addr_info", Json::array())) {
      out.push_back(info.value("local", "") + "/" + std::to_string(info.value("prefixlen", 0)));
    }
  }
  std::ranges::sort(out);
  return out;
}
// eth0's IPv4 addresses in namespace `ns`, sorted.
inline std::vector<std::string> namespaceAddresses(const std::string& ns) {
  return listedInNamespace(ns, {"-4", "addr", "show", "dev", "eth0"}, true);
}
// The IPv4 default routes of namespace `ns` as "gateway metric", sorted.
inline std::vector<std::string> namespaceDefaultRoutes(const std::string& ns) {
  return listedInNamespace(ns, {"-4", "route", "show", "exact", "0.0.0.0/0"}, false);
}
// The one adapter `run` lists (a test's namespace holds exactly one).
inline std::string onlyAdapterID(const DirectRun& run) {
  auto adapters = runDirect<std::vector<DirectAdapter>>(run, "adapters", nullptr, false);
  EXPECT_TRUE(adapters) << adapters.error().message();
  if (!adapters || adapters->size() != 1) {
    ADD_FAILURE() << "expected exactly one adapter";
    return "";
  }
  return (*adapters)[0].ID;
}
// The direct configuration the namespace tests apply to adapter `id`.
inline DirectConfig directConfig(const std::string& id) {
  return {.AdapterID = id, .PCIP = "192.168.160.100", .Mask = "255.255.0.0", .TargetIP = "192.168.160.105"};
}
