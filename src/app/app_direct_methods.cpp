// The page's methods of the direct-network adapter: DirectNetworkStatus, DirectNetworkAdapters,
// DirectNetworkPreview, DirectNetworkApply and DirectNetworkRestore, and the close check that
// keeps the window open while a direct configuration of this process is not restored.
#include <memory>
#include <mutex>
#include <string>

#include "app/app.h"
#include "directnet/direct_network.h"
#include "link/link.h"
#include "rcunet/rcu_service.h"

namespace {

constexpr char kUnrestoredTitle[] = "直连网卡尚未恢复";
constexpr char kUnrestoredQuestion[] = "\n恢复成功后才能退出。是否确认恢复进入直连前的配置？";
constexpr char kRestoreButton[] = "恢复原配置";
constexpr char kStayButton[] = "留在工具";
constexpr char kRestoreFailedTitle[] = "恢复失败";
constexpr char kRestoreFailedNote[] = "\n备份已保留，请重试。";

// The App's lock and the RCU service's control lock, with what was found under them.
class AppLinksHold : public DirectLinksHold {
 public:
  AppLinksHold(std::unique_lock<std::mutex> app, std::unique_lock<std::mutex> control, bool shuttingDown, Status idle)
      : app_(std::move(app)), control_(std::move(control)), shuttingDown_(shuttingDown), idle_(std::move(idle)) {}
  bool shuttingDown() const override { return shuttingDown_; }
  Status idle() const override { return idle_; }

 private:
  std::unique_lock<std::mutex> app_;
  std::unique_lock<std::mutex> control_;
  const bool shuttingDown_;
  const Status idle_;
};

}  // namespace

void App::bindDirectMethods() {
  TestUseDirectNetwork({}, {});

  methods_.bind("DirectNetworkStatus", [this] { return directNetwork_->status(); });
  methods_.bind("DirectNetworkAdapters", [this] { return directNetwork_->adapters(); });
  methods_.bind("DirectNetworkPreview", [this](std::string adapterID) { return directNetwork_->preview(adapterID); });
  methods_.bind("DirectNetworkApply", [this](DirectConfig config) { return directNetwork_->apply(config); });
  methods_.bind("DirectNetworkRestore", [this](bool force) { return directNetwork_->restore(force); });
}

void App::TestUseDirectNetwork(DirectRun run, std::filesystem::path configRoot) {
  directNetwork_.reset();
  direct_ = std::make_unique<DirectManager>(std::move(run), std::move(configRoot));
  // directLinksIdle: a UDP link of the serial tool, or the RCU network open or busy.
  directNetwork_ = std::make_unique<DirectNetwork>(*direct_, [this]() -> std::unique_ptr<DirectLinksHold> {
    std::unique_lock app(mu_);
    std::unique_lock control = rcu_->holdControl();
    Status idle = ok();
    if (link_ && link_->isUdp()) {
      idle = fail(kDirectUdpLinkOpen);
    } else if (rcu_->active()) {
      idle = fail(kDirectNetworkOpen);
    }
    return std::make_unique<AppLinksHold>(std::move(app), std::move(control), shuttingDown_, std::move(idle));
  });
}

bool App::beforeCloseDirect() {
  if (!directNetwork_->session()) return false;

  // Everything that uses the adapter ends first.
  (void)methods_.call("Stop", Json::array());
  (void)methods_.call("RCUStop", Json::array());
  {
    std::shared_ptr<Link> closed;  // dropped after mu_: its destruction waits for its watcher, which takes mu_
    std::lock_guard lock(mu_);
    if (link_ && link_->isUdp()) {
      link_->close();
      closed = std::move(link_);
      event("connection", Json::array({false}));
    }
  }
  (void)rcu_->closeConnection(nullptr, false);

  Status restored = directNetwork_->restore(false);
  if (restored) return false;
  auto answer = dialogs().messageBox({.type = MessageBoxType::Warning,
                                      .title = kUnrestoredTitle,
                                      .message = restored.error().message() + kUnrestoredQuestion,
                                      .buttons = {kRestoreButton, kStayButton},
                                      .defaultButton = kStayButton,
                                      .cancelButton = kStayButton});
  if (!answer || *answer != kRestoreButton) return true;
  Status forced = directNetwork_->restore(true);
  if (forced) return false;
  (void)dialogs().messageBox(
      {.type = MessageBoxType::Error, .title = kRestoreFailedTitle, .message = forced.error().message() + kRestoreFailedNote});
  return true;
}
