// The end of a host upgrade: the host has verified and stored the file; the tool now asks it to
// restart (the write-complete notification) and waits for the host's own success report, which
// it sends unsolicited once the new application runs:
//
//   command 0x0A, frame 0x8001, data 01 <application version, 20 bytes, RCU text rule>
//
// Reports are picked out of the service's receive stream by RCUUpgradeCompletion, installed as
// the service's one upgrade-completion watcher while finishRCUUpgrade waits. A report counts
// when it comes from the upgraded host: in the AA56 form by the MAC it carries, in the AA55 form
// (whose header holds no MAC) by the sender's IP.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/error.h"
#include "link/rcu_packet.h"
#include "rcunet/rcu_service.h"

inline constexpr uint16_t kUpgradeReportFrame = 0x8001;
inline constexpr size_t kUpgradeReportBytes = 21;

// True for a well-formed success report from a known sender, whoever sent it.
bool isUpgradeSuccessReport(const RCUPacket& packet);

// The watcher of one upgraded host. offer() (receiveUpgradeCompletion) runs on the service's
// receive task under its lock and never waits: a matching report is queued, a second one while
// the first waits is dropped. Thread-safe.
class RCUUpgradeCompletion : public PacketWatcher {
 public:
  RCUUpgradeCompletion(RCUHost host, MacAddress mac);

  void offer(const RCUPacket& packet) override;

  // Waits for a matching report until `deadline` or a stop request.
  RecvStatus wait(RCUPacket& report, Deadline deadline, std::stop_token ctx);

 private:
  const RCUHost host_;
  const MacAddress mac_;
  Chan<RCUPacket> packets_{1};
};

// Asks `host` to restart and waits for its success report; returns the application version it
// reports. In order: installs the watcher, sends one 0x00 datagram from the service's socket to
// each of the host ports 3341–3345 (30 ms apart), sends the notification (0xB4, data 01, one
// attempt of `notificationWait`; its outcome is only logged), emits "rcu-upgrade-wait" and waits
// at most `reportWait`, counted from just before the notification. On a report the host's
// table entry takes the version ("APP 版本"), the sender's address and form, and is online.
// `label` is "固件" or "配置文件". Errors (all after the host stored the file):
// "%s写入已完成，主机 MAC 无效，运行结果未确认", "已有升级完成通知等待任务",
// "%s写入已完成，准备完成上报接收失败：%w", "%s写入已完成，主机运行结果未确认：%w" (stopped),
// "%s写入已完成，等待升级成功上报超时，…" (no report in time).
Result<std::string> finishRCUUpgrade(RCUService& service, std::stop_token ctx, std::chrono::milliseconds reportWait,
                                     std::chrono::milliseconds notificationWait, std::string_view label,
                                     const RCUHost& host);
