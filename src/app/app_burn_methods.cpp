// The page's methods of bootloader burning: Preview, Start and Stop, and the task's run with its
// "device", "progress" and "finished" events.
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/settings.h"
#include "base/cancel.h"
#include "bootloader/burn.h"
#include "bootloader/firmware_image.h"
#include "link/host_exclusion.h"
#include "link/link.h"

namespace {

constexpr char kOpenLinkFirst[] = "请先打开连接";
constexpr char kTaskRunning[] = "已有任务在运行";

// The task's "device" and "progress" events.
class EventReporter : public BurnReporter {
 public:
  explicit EventReporter(EventSink& events) : events_(events) {}
  void deviceFound(const Device& device) override { events_.event("device", Json::array({device})); }
  void progress(const Device& device, int percent, std::string_view phase) override {
    events_.event("progress", Json::array({device, percent, phase}));
  }
  void searchStep(const SearchStep& step) override { events_.event("search-progress", Json::array({step})); }

 private:
  EventSink& events_;
};

// How a task ended, for the page to show it as a success or a failure without reading its text:
// "done", "stopped" or "failed".
const char* outcomeName(const BurnOutcome& outcome) {
  if (outcome.status) return "done";
  return isCancelled(outcome.status.error()) ? "stopped" : "failed";
}

// The device profiles of the program folder, as the burning task asks for them.
ProfileLoader profilesIn(const std::string& dir) {
  return [dir]() -> Result<ProfileLookup> {
    auto doc = loadProfiles(dir);
    if (!doc) return fail(doc.error());
    std::vector<Profile> profiles = doc->Profiles.value_or(std::vector<Profile>{});
    return ProfileLookup([profiles = std::move(profiles)](int kind) -> Result<UpgradeProfile> {
      for (const Profile& p : profiles) {
        if (p.DeviceType != kind) continue;
        if (Status valid = validateProfile(p); !valid) return fail(valid.error());
        return UpgradeProfile{p.DataLength, p.BlockLength};
      }
      return fail(errorf("请先配置设备类型 0x%02X 的升级参数", kind));
    });
  };
}

}  // namespace

void App::bindBurnMethods() {
  methods_.bind("Preview", [](std::string path, std::string binStart, int dataLength) -> Result<Image> {
    return Preview(path, binStart, dataLength);
  });

  methods_.bind("Start", [this](Task task) -> Status {
    std::jthread previous;  // the last task's thread, joined once mu_ is released
    std::lock_guard lock(mu_);
    if (shuttingDown_) return fail(kShuttingDown);
    if (!link_) return fail(kOpenLinkFirst);
    if (cancel_) return fail(kTaskRunning);

    auto plan = planBurn(std::move(task), link_->isUdp(), profilesIn(dir_));
    if (!plan) return fail(plan.error());

    // The RCU service's host exclusion: a host it works on is not burnt through, and the host
    // burnt through is kept from its tasks until the end of this one.
    HostExclusion* exclusion = link_->isUdp() ? hostExclusion_ : nullptr;
    if (exclusion != nullptr) {
      if (Status claimed = exclusion->claimExternalHost(link_->remoteIP()); !claimed) return claimed;
    }

    std::string action = plan->task.Action;
    auto finished = std::make_shared<Signal>();
    previous = std::move(burnTask_);
    burnTask_ = std::jthread([this, plan = std::move(*plan), link = link_, sn = sn_, exclusion,
                              finished](std::stop_token stop) mutable {
      EventReporter reporter(*this);
      const std::string title(actionTitle(plan.task.Action));
      std::unique_ptr<SleepLock> awake = isUpgradeAction(plan.task.Action) ? keepAwake("正在烧写设备固件") : nullptr;
      Job job(std::move(plan.task), plan.addressing, std::move(link), *this, reporter, sn);
      const BurnOutcome outcome = runBurn(job, plan.targets, stop);
      awake.reset();

      std::lock_guard lock(mu_);
      logBurnEnd(*this, title, outcome);
      // Released before "finished", so that a page reacting to it finds the host free.
      if (exclusion != nullptr) exclusion->releaseExternalHost();
      event("finished", Json::array({outcome.message, outcomeName(outcome)}));
      sn_ = job.sn();
      cancel_ = nullptr;
      taskAction_.clear();
      finished_ = nullptr;
      finished->raise();
    });
    cancel_ = [stop = burnTask_.get_stop_source()]() mutable { stop.request_stop(); };
    taskAction_ = std::move(action);
    finished_ = std::move(finished);
    return ok();
  });

  methods_.bind("Stop", [this]() {
    std::lock_guard lock(mu_);
    if (!cancel_) return;
    log("info", "收到停止任务请求，等待当前通信退出");
    cancel_();
  });
}
