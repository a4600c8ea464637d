// The page's methods of the application core: serial ports, local addresses, the firmware file
// dialog, the log export, settings, profiles, the journal's description and the recorder.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/ports.h"
#include "app/settings.h"
#include "base/cancel.h"
#include "base/time_format.h"
#include "platform/files.h"
#include "platform/interfaces.h"
#include "platform/serial_port.h"

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

Result<std::vector<PortOption>> ports() {
  auto listed = listSerialPorts();
  if (!listed) return fail(listed.error());
  const char* extra = std::getenv(kExtraPortsVariable);
  return withExtraPorts(sortPorts(*listed), extra != nullptr ? extra : "");
}

// "0.0.0.0" (every interface) first, then every IPv4 address in the system's order, loopback
// included. Without readable interfaces only "0.0.0.0".
std::vector<std::string> localIPs() {
  std::vector<std::string> out{"0.0.0.0"};
  auto interfaces = listInterfaces();
  if (!interfaces) return out;
  for (const auto& interface : *interfaces) {
    for (const auto& address : interface.addresses) out.push_back(address.ip.text());
  }
  return out;
}

Result<std::string> chooseFirmwareFile(Dialogs& dialogs) {
  return dialogs.openFile(FileDialogOptions{
      .title = "选择固件文件",
      .filters = {{"固件文件", "*.hex;*.ihex;*.bin;*.dat"}},
  });
}

// Saves the page's communication log as UTF-8 text with a byte order mark.
Status exportLog(Dialogs& dialogs, const std::string& text) {
  auto path = dialogs.saveFile(FileDialogOptions{
      .title = "导出通信日志",
      .defaultFilename = "serial-" + fileStamp() + ".txt",
      .filters = {{"文本日志", "*.txt"}},
  });
  if (!path) return fail(path.error());
  if (path->empty()) return ok();
  return writeFile(*path, kUtf8Bom + text, 0600);
}

}  // namespace

void App::bindCoreMethods() {
  methods_.bind("Ports", [] { return ports(); });
  methods_.bind("LocalIPs", [] { return localIPs(); });
  methods_.bind("ChooseFile", [this] { return chooseFirmwareFile(dialogs()); });
  methods_.bind("ExportLog", [this](const std::string& text) { return exportLog(dialogs(), text); });

  methods_.bind("LoadSettings", [this] { return loadSettings(dir_); });
  methods_.bind("SaveSettings", [this](const std::string& text) { return saveSettings(dir_, text); });
  methods_.bind("Profiles", [this] {
    Status problem = ok();
    auto doc = loadProfiles(dir_, &problem);
    if (!problem) log("error", "设备配置文件不可用，暂用默认配置：" + problem.error().message());
    return doc;
  });
  methods_.bind("SaveProfiles", [this](const ProfileDoc& doc) { return saveProfiles(dir_, doc); });

  methods_.bind("SessionLogInfo", [this] {
    if (!journal_) return "完整会话日志不可用：" + journalOpenError_;
    return formatMessage("完整会话日志：%s（保存全部原始 TX/RX 与流程；窗口滚动移除不影响此文件）", journal_->path());
  });

  // Switching the recorder holds its control lock throughout, and the App's lock around the
  // checks so that shut-down cannot begin between the last check and the new session.
  methods_.bind("SetReceiveFile", [this](bool enable) -> Result<std::string> {
    auto control = receiveFile_.lockControl();
    {
      std::lock_guard lock(mu_);
      if (shuttingDown_) return fail(kShuttingDown);
    }
    Status stopped = receiveFile_.stopLocked();
    if (!enable) {
      if (!stopped) return fail(stopped.error());
      return std::string();
    }
    auto path = dialogs().saveFile(FileDialogOptions{
        .title = "保存串口原始接收数据（已有文件追加）",
        .defaultFilename = "receive-" + fileStamp() + ".txt",
        .filters = {{"接收数据", "*.txt;*.bin"}, {"所有文件", "*.*"}},
    });
    if (!path || path->empty()) return path;
    std::lock_guard lock(mu_);
    if (shuttingDown_) return fail(kShuttingDown);
    if (Status prepared = ReceiveFile::prepare(*path); !prepared) return fail(prepared.error());
    receiveFile_.startLocked(ReceiveFile::appendTo(*path), [this](const Error& error) {
      event("receive-file-error", Json::array({error.message()}));
      log("error", "接收文件保存失败：" + error.message());
    });
    return path;
  });
}
