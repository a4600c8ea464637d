/*
 * Carries an upgrade from the written file to a confirmed restart. finishRCUUpgrade installs a
 * watcher at the service, sends the opening datagrams, then the restart notification, and finally
 * blocks on the watcher's queue. The service hands received packets to offer, which filters them
 * and queues a match, so a report that comes early is kept until the wait begins; installing first
 * is therefore essential. The notification's reply affects only log text and an event field, while
 * the host's own report completes the upgrade and refreshes its table entry.
 */
#include "rcuupgrade/upgrade_completion.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/cancel.h"
#include "link/rcu_commands.h"
#include "platform/ipv4.h"
#include "base/rcu_text.h"
#include "rcunet/search_targets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kReportOk = 1;
constexpr uint8_t kNotificationAcknowledged = 1;
constexpr std::chrono::milliseconds kPreparationGap{30};
constexpr char kAppVersionKey[] = "APP 版本";

// Removes the watcher when the wait ends, whichever way.
class WatcherInstallation {
 public:
  WatcherInstallation(RCUService& service, const PacketWatcher* watcher) : service_(service), watcher_(watcher) {}
  ~WatcherInstallation() { service_.removeUpgradeCompletion(watcher_); }
  WatcherInstallation(const WatcherInstallation&) = delete;
  WatcherInstallation& operator=(const WatcherInstallation&) = delete;

 private:
  RCUService& service_;
  const PacketWatcher* watcher_;
};

// Clamped at zero, since the deadline may have passed while the notification waited for its reply:
// 90 s less 3 s gives 87.0, 90 s less 95 s gives 0.0.
double secondsLeft(Deadline deadline) {
  return std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
}

// The host's datagrams after its restart may come before the tool has sent anything to it
// since; a datagram to each of its ports first opens the way back through the PC's firewall
// and NAT state.
Status sendPreparation(RCUService& service, std::stop_token ctx, const RCUHost& host, std::string_view label) {
  std::shared_ptr<UdpSocket> socket = service.socket();
  if (!socket) return ok();
  const auto ip = Ipv4Address::parse(host.IP);
  constexpr uint8_t kOpener[1] = {0x00};
  for (uint16_t port = kHostPortFirst; port <= kHostPortLast; ++port) {
    if (Status running = checkStop(ctx); !running) return running;
    // An address that did not parse fails on the first port, before a datagram goes out, and gets
    // the same wrapping as a send error.
    Status sent = ip ? service.send(*socket, UdpAddress{*ip, port}, kOpener)
                     : Status(fail(errorf("主机地址无效：%s", host.IP)));
    if (!sent) return fail(wrapf(sent.error(), "%s写入已完成，准备完成上报接收失败：%w", label, sent.error()));
    // The pause also follows the last port, so five ports at 30 ms take at least 150 ms before the
    // notification.
    if (!sleepFor(kPreparationGap, ctx)) return fail(cancelledError());
  }
  return ok();
}

}  // namespace

bool isUpgradeSuccessReport(const RCUPacket& packet) {
  // The size test comes before data[0] is read, so an empty packet is rejected without touching
  // its data.
  return packet.cmd == rcucmd::kUpgradeReply && packet.frame == kUpgradeReportFrame &&
         packet.data.size() == kUpgradeReportBytes && packet.data[0] == kReportOk && !packet.peer.ip.isAny() &&
         packet.peer.port != 0;
}

RCUUpgradeCompletion::RCUUpgradeCompletion(RCUHost host, MacAddress mac) : host_(std::move(host)), mac_(mac) {}

void RCUUpgradeCompletion::offer(const RCUPacket& packet) {
  if (!isUpgradeSuccessReport(packet)) return;
  const bool fromHost = packet.head == kHeadAA56 ? packet.mac == mac_ : packet.peer.ip.text() == host_.IP;
  if (fromHost) (void)packets_.trySend(packet);
}

RecvStatus RCUUpgradeCompletion::wait(RCUPacket& report, Deadline deadline, std::stop_token ctx) {
  return packets_.receiveUntil(report, deadline, ctx);
}

Result<std::string> finishRCUUpgrade(RCUService& service, std::stop_token ctx, std::chrono::milliseconds reportWait,
                                     std::chrono::milliseconds notificationWait, std::string_view label,
                                     const RCUHost& host) {
  const std::optional<MacAddress> mac = parseMacText(host.MAC);
  if (!mac) return fail(errorf("%s写入已完成，主机 MAC 无效，运行结果未确认", label));
  auto watcher = std::make_shared<RCUUpgradeCompletion>(host, *mac);
  // The guard below is created only after a successful install, so a refused call leaves the other
  // task's watcher in place. It is declared after the shared pointer and so is destroyed first,
  // removing the watcher while it still exists.
  if (!service.installUpgradeCompletion(watcher)) return fail(Error("已有升级完成通知等待任务"));
  WatcherInstallation installed(service, watcher.get());
  auto stopped = [&](const Error& cause) {
    return fail(wrapf(cause, "%s写入已完成，主机运行结果未确认：%w", label, cause));
  };

  if (Status prepared = sendPreparation(service, ctx, host, label); !prepared) {
    // A stop still needs the text about the unconfirmed result; other preparation errors already
    // carry their label and text.
    return isCancelled(prepared.error()) ? stopped(prepared.error()) : fail(prepared.error());
  }

  const Deadline deadline = Clock::now() + reportWait;
  service.log("info", formatMessage("主机校验写入成功，向 %s:%d 发送 B4 复位通知，随后等待主机成功上报", host.IP, host.Port));
  service.emit("rcu-upgrade-status", Json::array({std::string(label) + "写入完成，发送 B4 通知请求设备复位、重启"}));

  const Bytes notification{0x01};
  // The check accepts only a one-byte reply, which is what makes reading (*reply)[0] below valid.
  auto reply = service.hostRequest(ctx, rcucmd::kWriteComplete, rcucmd::kWriteComplete, notification,
                                   notificationWait, host, 0, [](ByteView d) { return d.size() == 1; });
  // A stop can coincide with a reply that did arrive; then there is no error to pass on, so a
  // cancellation error is made.
  if (ctx.stop_requested()) return stopped(reply ? cancelledError() : reply.error());
  const bool acknowledged = reply && (*reply)[0] == kNotificationAcknowledged;
  if (!reply) {
    service.log("info", "B4 传输结束通知应答未确认，继续等待主机升级成功上报：" + reply.error().message());
  } else if (acknowledged) {
    service.log("info", "B4 已应答，等待主机升级成功上报");
  } else {
    service.log("info", formatMessage("B4 回复状态 0x%02X，继续等待主机升级成功上报", (*reply)[0]));
  }

  service.emit("rcu-upgrade-wait", Json::array({secondsLeft(deadline), acknowledged}));
  service.emit("rcu-upgrade-status",
               Json::array({std::string(label) + "写入完成，等待主机启动并主动上报升级成功（最多 90 秒）"}));

  RCUPacket report;
  switch (watcher->wait(report, deadline, ctx)) {
    case RecvStatus::Ok:
      break;
    case RecvStatus::Stopped:
      return stopped(cancelledError());
    case RecvStatus::Timeout:
    case RecvStatus::Closed:
      return fail(errorf("%s写入已完成，等待升级成功上报超时，主机运行结果未确认。请观察 RCU 运行指示灯，并重新搜索主机核对 APP 版本",
                         label));
  }

  const std::string version = rcuText(ByteView(report.data).subspan(1));
  service.log("info", formatMessage("收到主机升级成功上报：%s frame=0x8001 APP=%s", report.peer.text(), version));
  service.updateHost(host.ID, [&](RCUHost& entry) {
    entry.Info[kAppVersionKey] = version;
    // A report in the AA56 form is matched by MAC, so its address may differ from the one the
    // upgrade used; the entry follows the sender.
    entry.IP = report.peer.ip.text();
    entry.Port = report.peer.port;
    entry.Protocol = formatMessage("AA%02X", report.head);
    entry.Project = report.project;
    entry.Online = true;
    entry.Missed = 0;
  });
  return version;
}
