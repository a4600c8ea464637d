// The burning task as the serial tool's buttons start it: the checks of a request (planBurn) and
// the task's run (runBurn): a search or Boot search, the upgrade of each chosen device or of a
// group, or one of the bootloader's single commands.
//
// The App owns the task slot, the link and the events: it calls planBurn under its lock, runs
// runBurn on the task's thread and ends the task with endBurn under its lock again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sinks.h"
#include "bootloader/job.h"
#include "bootloader/task.h"
#include "link/link.h"

// The upgrade parameters of one device type (from the App's device profiles).
struct UpgradeProfile {
  int dataLength = 0;   // firmware bytes per write frame
  int blockLength = 0;  // bytes per verify block
};

// The profile of a device type: the profile, or the message that refuses the type (no profile,
// or one that breaks the profile rules).
using ProfileLookup = std::function<Result<UpgradeProfile>(int kind)>;
// Reads the device profiles; called only for upgrade and group requests, after their device
// checks. Its error is the request's error.
using ProfileLoader = std::function<Result<ProfileLookup>()>;

// A checked request, ready to run.
struct BurnPlan {
  Task task;
  Addressing addressing;
  std::vector<UpgradeTarget> targets;  // upgrade: one per device; group: one for the type
};

// Start's checks of a request on an open link, in order: the hex fields, the address range, the
// baud/time-out/repeat ranges, the pass-through settings and single commands on a UDP link, the
// action, and for upgrade and group the devices, their profiles and images. The first failure is
// returned with the page's message; nothing is sent or changed. (The task slot, the shut-down
// flag and the host exclusion are the App's.)
Result<BurnPlan> planBurn(Task task, bool udp, const ProfileLoader& profiles);

struct BurnOptions {
  static constexpr std::chrono::seconds kSearchWindow{60};
  // How long a search or Boot search runs; tests shorten it.
  std::chrono::milliseconds searchWindow = kSearchWindow;
};

// The result of a task's run.
struct BurnOutcome {
  Status status;        // the action's error, or the cancellation error when the task was stopped
  std::string message;  // "任务完成", "任务已停止", "命令已发送（未等待设备确认）" or the error's text
};

// Runs the task on the calling thread: logs "<title>任务开始", runs the action, and returns the
// closing message. `stop` cancels it; the job's sequence number runs on and is read afterwards.
BurnOutcome runBurn(Job& job, const std::vector<UpgradeTarget>& targets, std::stop_token stop,
                    const BurnOptions& options = {});

// The task's closing log lines: the message as an "error" line when the task failed (not when it
// was stopped), then "<title>：<message>".
void logBurnEnd(LogSink& log, std::string_view title, const BurnOutcome& outcome);
