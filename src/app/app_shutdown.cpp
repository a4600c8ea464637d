// The shut-down sequence and the steps that belong to other areas' components.
#include <thread>

#include "app/app.h"
#include "directnet/direct_network.h"
#include "link/link.h"
#include "rcunet/rcu_service.h"

void App::shutdown() {
  std::call_once(shutdownOnce_, [this] {
    // No new link or task from now on; the running task is told to stop.
    std::shared_ptr<Link> link;
    std::shared_ptr<Signal> finished;
    {
      std::lock_guard lock(mu_);
      shuttingDown_ = true;
      if (cancel_) cancel_();
      link = std::exchange(link_, nullptr);
      finished = finished_;
    }

    // The RCU network winds down on a thread of its own while the link and the task end.
    beginRcuShutdown();
    Signal networkClosed;
    std::jthread networkCloser([this, &networkClosed] {
      closeRcuNetwork();
      networkClosed.raise();
    });

    // Closing the link waits for its receive task; the task is awaited so that it has ended
    // before anything it uses goes away.
    if (link) closeLink(link);
    if (finished) finished->wait();

    // A receive-to-file session still running writes what is queued and ends.
    if (Status stopped = receiveFile_.stop(); !stopped) {
      log("error", "接收文件关闭失败：" + stopped.error().message());
    }

    // The direct network is restored after the RCU network has closed; the journal closes last
    // so that it keeps every component's closing lines.
    networkClosed.wait();
    networkCloser.join();
    restoreDirectNetwork();
    closeJournal();
  });
}

// The RCU service refuses opening, searching and tasks from here on, and its task is told to stop.
void App::beginRcuShutdown() { rcu_->beginShutdown(); }
// Without requiring idle, a close cannot be refused.
void App::closeRcuNetwork() { (void)rcu_->closeConnection(nullptr, false); }

// Returns once the link's receive task has ended.
void App::closeLink(const std::shared_ptr<Link>& link) { link->close(); }

// Under the manager's mu: an active session is restored without force, and the lock file is
// released in any case; a failed restore keeps the backup for the next start.
void App::restoreDirectNetwork() {
  if (Status restored = directNetwork_->restoreAtExit(); !restored) {
    log("error", "退出时恢复直连网卡失败，恢复备份已保留：" + restored.error().message());
  }
}
