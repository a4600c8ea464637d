// The page's methods of the serial tool's link: Connect, Disconnect and Raw, the watcher of
// every opened link, and the "connection" event.
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/cancel.h"
#include "base/trim.h"
#include "link/link.h"

namespace {

constexpr char kWaitForTaskEnd[] = "请等待上一个任务完全结束后重连";
constexpr char kCloseLinkFirst[] = "请先关闭当前连接";
constexpr char kChooseMode[] = "请选择串口或 UDP";
constexpr char kStopTaskFirst[] = "请先停止当前任务";
constexpr char kIncompleteHex[] = "请输入完整的十六进制字节，例如 01 0A FF";
constexpr char kRawNeedsSerial[] = "自定义命令需要已打开的串口";

// Far more than one line of hex that a device could take, small enough to parse at once.
constexpr size_t kMaxRawTextBytes = 65536;
constexpr char kRawTooLong[] = "自定义命令过长（超过 %d 字节），请分段发送";

// The bytes of a custom command as the user types it ("0x01,0x0A;ff", "01 0A FF"): "0x", "0X",
// "," and ";" are removed in one pass from left to right, then every white-space character; the
// rest must be whole hexadecimal byte pairs, at least one.
Result<Bytes> parseRawHex(std::string_view text) {
  if (text.size() > kMaxRawTextBytes) return fail(errorf(kRawTooLong, kMaxRawTextBytes));
  std::string stripped;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;
    } else if (text[i] != ',' && text[i] != ';') {
      stripped += text[i];
    }
  }
  std::string digits;
  for (std::string_view rest = stripped; !rest.empty();) {
    if (size_t space = leadingSpaceLength(rest)) {
      rest.remove_prefix(space);
    } else {
      digits += rest.front();
      rest.remove_prefix(1);
    }
  }
  if (digits.empty() || digits.size() % 2 != 0) return fail(kIncompleteHex);
  Bytes bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hexDigitValue(digits[i]);
    const int low = hexDigitValue(digits[i + 1]);
    if (high < 0 || low < 0) return fail(kIncompleteHex);
    bytes.push_back(uint8_t(high << 4 | low));
  }
  return bytes;
}

}  // namespace

void App::bindLinkMethods() {
  methods_.bind("Connect", [this](Config config) -> Status {
    std::lock_guard lock(mu_);
    if (shuttingDown_) return fail(kShuttingDown);
    if (cancel_) return fail(kWaitForTaskEnd);
    if (link_) return fail(kCloseLinkFirst);
    if (config.mode != kModeSerial && config.mode != kModeUdp) return fail(kChooseMode);
    auto opened = openLink(*this, {[this](ByteView chunk) { receiveFile_.record(chunk); }}, config);
    if (!opened) return fail(opened.error());
    link_ = *opened;
    linkConfig_ = std::make_shared<const Config>(config);
    log("info", formatMessage("通信已连接：模式=%s 串口=%s 波特率=%d 本地=%s:%d 目标=%s:%d", config.mode, config.port,
                              config.appBaud, config.localIP, config.localPort, config.remoteIP, config.remotePort));
    event("connection", Json::array({true}));

    // The watcher: a receive task that ended while the link is still ours ended by a read error
    // (its "接收中断：…" line is already logged), so the link is closed here and the task using
    // it stopped.
    link_->watch([this](Link& ended) {
      std::shared_ptr<Link> released;  // dropped after mu_ is released; may end the link here
      std::lock_guard lock(mu_);
      if (link_.get() != &ended) return;  // closed by Disconnect, shut-down or the direct network
      if (cancel_) cancel_();
      ended.close();
      released = std::move(link_);
      event("connection", Json::array({false}));
    });
    return ok();
  });

  methods_.bind("Disconnect", [this]() -> Status {
    std::shared_ptr<Link> closed;  // dropped after mu_: its destruction waits for its watcher, which takes mu_
    std::lock_guard lock(mu_);
    if (cancel_) return fail(kStopTaskFirst);
    if (!link_) return ok();
    link_->close();
    closed = std::move(link_);
    log("info", "通信已关闭");
    event("connection", Json::array({false}));
    return ok();
  });

  methods_.bind("Raw", [this](std::string text) -> Status {
    auto bytes = parseRawHex(text);
    if (!bytes) return fail(bytes.error());
    std::lock_guard lock(mu_);
    if (!link_ || link_->isUdp()) return fail(kRawNeedsSerial);
    if (cancel_) return fail(kStopTaskFirst);
    if (Status sent = link_->send(*bytes); !sent) return sent;
    log("info", formatMessage("自定义 TX：%d 字节，串口写入完成，设备是否执行需看回复", bytes->size()));
    return ok();
  });
}
