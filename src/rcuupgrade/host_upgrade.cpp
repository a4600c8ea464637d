/*
 * Sends a firmware image or configuration file to an RCU host and follows it until the host
 * reports success. The start functions load the file, compare its MD5 with the one the page chose
 * and hand the service a task, which runs an UpgradeRun. Its stages go in a fixed order, from
 * announcement through transfer and write check to completion, and the first failure ends the run.
 * The run remembers its current step and whether the write was confirmed, which decides how a
 * failure is shown. UpgradeEvents turns steps and byte counts into page events, sent through the
 * service.
 */
#include "rcuupgrade/host_upgrade.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/sinks.h"
#include "link/rcu_commands.h"
#include "platform/route_source.h"
#include "rcuupgrade/tftp.h"
#include "rcuupgrade/upgrade_completion.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using std::chrono::milliseconds;

// Lower limits for the configured Timeout: with a Timeout of 1000 ms the announcement waits 1500
// ms, while TFTP keeps 1000 ms.
constexpr milliseconds kMinAnnounceWait{1500};
constexpr milliseconds kMinTFTPWait{500};
// Fixed, whatever Timeout says, because the host verifies and writes the file before it answers.
constexpr milliseconds kWriteCheckWait{60000};
constexpr milliseconds kNotificationWait{2000};
constexpr uint8_t kAnnounceAccepted = 0;
constexpr uint8_t kWriteVerified = 1;
constexpr double kBytesPerKB = 1024;

// The values are the step numbers the page receives, so reordering them changes the events. The
// enum is unscoped so that they convert to the int that step() takes.
enum Step : int { kAnnounce = 1, kTransfer, kHostCheck, kNotification, kWaitReport, kDone };

// The service's log as the TFTP transfer's log sink.
class ServiceLog : public LogSink {
 public:
  explicit ServiceLog(RCUService& service) : service_(service) {}
  void log(std::string_view kind, std::string_view text) override { service_.log(kind, text); }

 private:
  RCUService& service_;
};

// The page's view of one run: step events with the time since the start, progress events with
// the transfer's rate.
class UpgradeEvents {
 public:
  explicit UpgradeEvents(RCUService& service) : service_(service), start_(Clock::now()) {}

  void step(int step, std::string_view state, const std::string& text) {
    service_.emit("rcu-upgrade-step", Json::array({step, state, text, Seconds(Clock::now() - start_).count()}));
  }

  // Starts the clock for rate and elapsed time. Until this is called, progress() reports both as 0
  // and the remaining time as null.
  void transferStarted() { transferStart_ = Clock::now(); }

  void progress(const std::string& stage, int64_t done, int64_t total) {
    Json figures = Json::object();
    figures["Percent"] = total > 0 ? 100.0 * double(done) / double(total) : 0.0;
    // For example, 512000 of 1024000 bytes after 5 s is 500 KB / 5 s = 100 KB/s, with 500 KB left
    // and so 5 s remaining. The guards on elapsed and rate avoid a division by zero before the
    // first bytes are sent.
    const double elapsed = transferStart_ ? Seconds(Clock::now() - *transferStart_).count() : 0.0;
    const double rate = elapsed > 0 ? double(done) / kBytesPerKB / elapsed : 0.0;
    figures["RateKBps"] = rate;
    figures["ElapsedSeconds"] = elapsed;
    figures["RemainingSeconds"] = rate > 0 ? Json(double(total - done) / kBytesPerKB / rate) : Json();
    service_.emit("rcu-upgrade-progress", Json::array({stage, done, total, std::move(figures)}));
  }

 private:
  RCUService& service_;
  const Clock::time_point start_;
  std::optional<Clock::time_point> transferStart_;
};

// LocalIP when it names one adapter, else the address the system reaches the host from.
Result<Ipv4Address> localAddressFor(const RCUConfig& config, UdpAddress host) {
  if (auto ip = Ipv4Address::parse(config.LocalIP); ip && !ip->isAny()) return *ip;
  return routeSourceAddress(host);
}

// The name the host stores a configuration under: the file's own base name.
std::string baseName(const std::string& path) {
  // Accepts both separators, so "C:\cfg\room.bin" and "/cfg/room.bin" both give "room.bin". A path
  // without a separator is returned whole.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One run of the sequence. A failure is reported at the step where it happened, as a warning
// once the host has confirmed the write.
class UpgradeRun {
 public:
  UpgradeRun(RCUService& service, std::stop_token ctx, const RCUHost& host, const RCUFirmware& file, ByteView bytes,
             uint16_t tftpPort)
      : service_(service),
        ctx_(std::move(ctx)),
        host_(host),
        file_(file),
        bytes_(bytes),
        tftpPort_(tftpPort),
        label_(file.Config ? "配置文件" : "固件"),
        total_(int64_t(bytes.size())),
        events_(service) {}

  Status run() {
    events_.step(kAnnounce, "running", "请求主机进入升级模式，等待主机就绪");
    Status outcome = stages();
    // step_ names the stage that was under way, and written_ turns the error into a warning once
    // the host holds the new file.
    if (!outcome) events_.step(step_, written_ ? "warning" : "error", outcome.error().message());
    return outcome;
  }

 private:
  Status stages() {
    // One copy serves the whole run, so the announcement and the transfer work with the same
    // settings.
    const RCUConfig config = service_.config();
    const auto hostIP = Ipv4Address::parse(host_.IP);
    if (!hostIP) return fail(errorf("主机地址无效：%s", host_.IP));
    auto local = localAddressFor(config, UdpAddress{*hostIP, uint16_t(host_.Port)});
    if (!local) return fail(local.error());
    // Port 0 lets the system choose a free port. The socket must be bound before the announcement,
    // whose payload carries this address and port, and it stays open for the transfer.
    auto bound = UdpSocket::bind(UdpAddress{*local, 0});
    if (!bound) return fail(bound.error());
    const std::unique_ptr<UdpSocket> socket = std::move(*bound);
    const UdpAddress tftpAddress = socket->localAddress();

    service_.log("info", formatMessage("TFTP 本地=%s，主机命令端口=%s:%d，数据端口=%d；文件=%d 字节/%d 块 MD5=%s",
                                       tftpAddress.text(), host_.IP, tftpPort_, kRCUTFTPDataPort, total_,
                                       file_.Blocks, file_.MD5));
    events_.progress("请求主机进入升级模式", 0, total_);
    if (Status announced = announce(config, tftpAddress); !announced) return announced;

    // Moved on only after the host has accepted, so an invalid address, a failed bind or a refusal
    // is still reported at step 1.
    step_ = kTransfer;
    events_.step(kTransfer, "running", "正在传输升级文件");
    if (Status sent = transfer(config, *socket, *hostIP); !sent) return sent;

    events_.progress("传输完成，等待主机校验和保存", total_, total_);
    step_ = kHostCheck;
    events_.step(kHostCheck, "running", "文件传输完成，设备正在校验并写入，请保持供电");
    if (Status checked = writeCheck(); !checked) return checked;

    // Set only after the host has confirmed the write; from here on a failure is a warning, since
    // only the restart or its report is in doubt.
    written_ = true;
    step_ = kNotification;
    events_.step(kNotification, "running", label_ + "写入完成，发送 B4 通知，请求设备复位、重启");
    events_.progress(label_ + "写入完成，正在请求设备复位、重启", total_, total_);
    auto version = finishRCUUpgrade(service_, ctx_, service_.upgradeSettings().reportWindow, kNotificationWait,
                                    label_, host_);
    // finishRCUUpgrade covers both the notification and the wait for the report. Setting the step
    // before looking at its result puts a failure of either at step 5.
    step_ = kWaitReport;
    if (!version) return fail(version.error());

    const std::string text = file_.Config ? "配置文件下发成功，校验保存并重启后已收到主机成功上报，APP 版本：" + *version
                                          : "升级成功，已收到新固件运行成功上报，APP 版本：" + *version;
    events_.step(kDone, "success", text);
    service_.emit("rcu-upgrade-status", Json::array({text}));
    service_.log("info", formatMessage("%s；文件 %s，MD5 %s", text, file_.Path, file_.MD5));
    return ok();
  }

  Status announce(const RCUConfig& config, UdpAddress tftpAddress) {
    const Bytes payload = rcuUpgradePayload(tftpAddress.ip, tftpAddress.port, bytes_);
    const uint8_t command = file_.Config ? rcucmd::kAnnounceConfig : rcucmd::kAnnounceFirmware;
    const milliseconds wait = std::max(milliseconds(config.Timeout), kMinAnnounceWait);
    // The predicate refuses an empty reply, which lets the status check below read the first byte
    // without testing the size.
    auto reply = service_.hostRequest(ctx_, command, rcucmd::kUpgradeReply, payload, wait, host_, 0,
                                      [](ByteView d) { return !d.empty(); });
    if (!reply) return fail(wrapf(reply.error(), "升级启动未确认，未发送文件：%w", reply.error()));
    if ((*reply)[0] != kAnnounceAccepted) return fail(errorf("主机拒绝升级，状态 0x%02X", (*reply)[0]));
    return ok();
  }

  Status transfer(const RCUConfig& config, UdpSocket& socket, Ipv4Address hostIP) {
    // options keeps a pointer to this log, so it has to live until sendRCUTFTP returns.
    ServiceLog log(service_);
    const TFTPOptions options{.dataPort = kRCUTFTPDataPort,
                              .log = &log,
                              .fileName = file_.Config ? baseName(file_.Path) : std::string(kRCUAppFileName)};
    const std::string stage = "传输" + label_;
    // Called right before sending, so the wait for the announcement does not lower the reported
    // rate.
    events_.transferStarted();
    return sendRCUTFTP(
        ctx_, socket, UdpAddress{hostIP, tftpPort_}, bytes_, std::max(milliseconds(config.Timeout), kMinTFTPWait),
        int(config.Retry), [&](int64_t sent) { events_.progress(stage, sent, total_); }, options);
  }

  // Asks the host whether it has verified and stored the file. Both no answer and a bad status
  // return before written_ is set, so they end as an error at step 3 and no restart is requested.
  Status writeCheck() {
    const Bytes check{0x01};
    auto reply = service_.hostRequest(ctx_, rcucmd::kWriteCheck, rcucmd::kWriteCheck, check, kWriteCheckWait, host_,
                                      0, [](ByteView d) { return d.size() == 1; });
    if (!reply) {
      return fail(wrapf(reply.error(), "%s已传输，主机校验结果未确认，未请求重启：%w", label_, reply.error()));
    }
    if ((*reply)[0] != kWriteVerified) return fail(errorf("主机校验失败，状态 0x%02X，未请求重启", (*reply)[0]));
    return ok();
  }

  RCUService& service_;
  const std::stop_token ctx_;
  // The host, the file description and the bytes are borrowed, not copied; the caller must keep
  // them alive until run() returns.
  const RCUHost& host_;
  const RCUFirmware& file_;
  const ByteView bytes_;
  const uint16_t tftpPort_;
  const std::string label_;
  const int64_t total_;
  UpgradeEvents events_;
  // Starts at the announcement so that a failure before the first request already has a step to be
  // shown at.
  int step_ = kAnnounce;
  bool written_ = false;
};

// Loads the file anew, compares it with what the page chose and starts the task.
Status startUpgradeTask(RCUService& service, const std::string& hostID, Result<RCUFile> loaded,
                        const std::string& md5, const char* changedMessage, std::string title) {
  if (!loaded) return fail(loaded.error());
  // An empty MD5 is refused outright. A mismatch means the file on disk is no longer the one the
  // page showed.
  if (md5.empty() || md5 != loaded->firmware.MD5) return fail(Error(changedMessage));
  // The task can outlive this call, so it shares ownership of the loaded file; the run's
  // references and byte view point into that object.
  auto file = std::make_shared<const RCUFile>(std::move(*loaded));
  return service.start(hostID, std::move(title), [&service, file](std::stop_token ctx, const RCUHost& host) {
    // The TFTP port is read when the task runs, not when it is started.
    Status outcome = upgradeHostWithPort(service, ctx, host, file->firmware, file->data,
                                         service.upgradeSettings().tftpPort);
    // Only the failure text is sent here, as stages() has already sent the one for success. A
    // direct caller of upgradeHostWithPort gets a failure through the returned Status alone.
    if (!outcome) service.emit("rcu-upgrade-status", Json::array({outcome.error().message()}));
    return outcome;
  });
}

}  // namespace

// Blocks the calling thread through all stages.
Status upgradeHostWithPort(RCUService& service, std::stop_token ctx, const RCUHost& host, const RCUFirmware& file,
                           ByteView bytes, uint16_t tftpPort) {
  return UpgradeRun(service, std::move(ctx), host, file, bytes, tftpPort).run();
}

Status startRCUUpgrade(RCUService& service, const std::string& hostID, const std::string& path,
                       const std::string& md5) {
  // The file is loaded on the caller's thread before any task starts, so an unreadable or changed
  // file is returned directly as an error.
  return startUpgradeTask(service, hostID, loadRCUFirmware(path), md5, "固件文件已变化，请重新选择并核对",
                          "RCU 主机固件升级");
}

Status startRCUConfigDownload(RCUService& service, const std::string& hostID, const std::string& path,
                              const std::string& md5) {
  return startUpgradeTask(service, hostID, loadRCUConfig(path), md5, "配置文件已变化，请重新选择并核对",
                          "RCU 配置文件下发");
}
