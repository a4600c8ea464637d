// The task runner: one host task at a time, its closing text and "rcu-finished".
#include <exception>
#include <utility>

#include "base/cancel.h"
#include "rcunet/rcu_service.h"

namespace {

constexpr char kChooseHost[] = "请选择 RCU 主机";
constexpr char kHostInPassThrough[] = "该 RCU 正在进行 UDP 透传烧录，请结束后再操作";

}  // namespace

Status RCUService::start(const std::string& hostID, std::string title, Work work) {
  std::lock_guard lock(mu_);
  if (!conn_ || closing_ || shuttingDown_) return fail(kRCUNotOpen);
  if (jobCancel_) return fail(kRCUTaskRunning);
  auto host = hosts_.find(hostID);
  if (host == hosts_.end()) return fail(kChooseHost);
  if (!externalHost_.empty() && host->second->IP == externalHost_) return fail(kHostInPassThrough);

  // The previous task cleared jobCancel_ in its last section under mu_: only its return is left.
  if (jobThread_.joinable()) jobThread_.join();
  std::stop_source cancel;
  jobCancel_ = cancel;
  jobDone_ = std::make_shared<Signal>();
  busyHost_ = host->second->IP;
  jobThread_ = std::thread(&RCUService::runTask, this, cancel, jobDone_, *host->second, std::move(title), std::move(work));
  return ok();
}

void RCUService::runTask(std::stop_source cancel, std::shared_ptr<Signal> done, RCUHost host, std::string title,
                         Work work) {
  // The start and end of a task reach the journal's file at once: a crash loses neither.
  logLine("info", host.IP + "：" + title + "开始", SessionLog::Flush::Now);
  Status outcome = ok();
  try {
    outcome = work(cancel.get_token(), host);
  } catch (const std::exception& e) {
    // The task must still end and report, or the page would wait for it forever.
    outcome = fail(Error(e.what()));
  }

  std::string text;
  if (cancel.stop_requested()) {
    text = kRCUStopped;
    if (!outcome && !isCancelled(outcome.error())) text += "；" + outcome.error().message();
  } else if (!outcome) {
    text = outcome.error().message();
    log("error", text);
  } else {
    text = kRCUTaskDone;
  }
  cancel.request_stop();
  logLine("info", title + "：" + text, SessionLog::Flush::Now);

  std::lock_guard lock(mu_);
  emit("rcu-finished", Json::array({text}));
  jobCancel_.reset();
  busyHost_.clear();
  done->raise();
}
