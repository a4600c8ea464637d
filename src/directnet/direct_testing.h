// Test helpers of the direct-network feature: a scripted adapter that stands in for the helper,
// and links that are idle or busy on request.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/temp_dir_testing.h"
#include "directnet/direct_network.h"
#include "directnet/direct_run.h"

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
