// The shut-down sequence and the steps that belong to other areas' components.
#include <thread>

#include "app/app.h"
#include "link/link.h"
#include "rcunet/rcu_service.h"

void App::shutdown() {
  std::call_once(shutdownOnce_, [this] {
    // 1. No new link or task from now on; the running task is told to stop.
    std::shared_ptr<Link> link;
    std::shared_ptr<Signal> finished;
    {
      std::lock_guard lock(mu_);
      shuttingDown_ = true;
      if (cancel_) cancel_();
      link = std::exchange(link_, nullptr);
      finished = finished_;
    }

    // 2. and 3. The RCU network winds down beside the link and the task.
    beginRcuShutdown();
    Signal networkClosed;
    std::jthread networkCloser([this, &networkClosed] {
      closeRcuNetwork();
      networkClosed.raise();
    });

    // 4. and 5.
    if (link) closeLink(link);
    if (finished) finished->wait();

    // 6.
    if (Status stopped = receiveFile_.stop(); !stopped) {
      log("error", "接收文件关闭失败：" + stopped.error().message());
    }

    // 7. to 9. The journal closes last so that it keeps every component's closing lines.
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

// The direct-network area takes these over. At exit: under the manager's mu, restore an active
// session without force (logging "退出时恢复直连网卡失败，恢复备份已保留：…" on failure) and
// release the lock file. Before closing: the close check, true keeping the window open.
void App::restoreDirectNetwork() {}
bool App::beforeCloseDirect() { return false; }
