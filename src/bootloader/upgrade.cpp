// The firmware upgrade of one device or one group: into the bootloader at the Boot rate,
// parameters, the upgrade rate, erase, writes, verify, jump to the application and back to the
// application rate, with progress throughout.
#include <string>

#include "base/cancel.h"
#include "bootloader/job.h"

namespace {

// A verify reply's data after its status: the count of failed blocks, then their addresses.
constexpr size_t kFailedCountAt = 0;
// A count of 2 puts the addresses at offsets 1 and 5, so such a reply carries 9 bytes after its
// status.
constexpr size_t kFailedAddressesAt = 1;
constexpr size_t kFailedAddressBytes = 4;
constexpr uint8_t kEraseMode = 0x02;
// Must match the offsets writeImage() fills: four address bytes at 0 and two length bytes at 4.
constexpr size_t kWriteHeaderBytes = 6;  // block address and data length before the data

// The phases share one scale: writing starts at 20 and spans 70, so it ends at the 90 where
// verifying begins. Changing one value means adjusting its neighbours, or the percentage jumps or
// runs backwards.
constexpr int kPercentHandshake = 0;
constexpr int kPercentParameters = 10;
constexpr int kPercentErase = 20;
constexpr int kPercentWriteSpan = 70;
constexpr int kPercentVerify = 90;
constexpr int kPercentDone = 100;

// Covers the commands that go through step(). Handshakes call exchange() directly and need no name
// here.
std::string_view stepName(uint8_t command) {
  switch (command) {
    case kJump: return "跳转区域";
    case kSetParameters: return "设置升级波特率";
    case kEraseFlash: return "擦除 Flash";
    case kWriteFlash: return "写入 Flash";
    case kVerify: return "校验固件";
    default: return {};
  }
}

// The failed block addresses of a verify reply (most significant byte first), joined by ", ".
std::string failedAddresses(BootFrameView reply) {
  std::string out;
  const ByteView data = reply.replyData();
  // Without a count byte the list is empty, and step() then reports the plain status error
  // instead.
  if (data.size() <= kFailedCountAt) return out;
  const size_t count = data[kFailedCountAt];
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kFailedAddressesAt + i * kFailedAddressBytes;
    // The count comes from the device and may promise more than arrived: a count of 3 with 9 data
    // bytes yields the two whole addresses.
    if (at + kFailedAddressBytes > data.size()) break;
    const uint32_t address = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                             uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]);
    if (!out.empty()) out += ", ";
    out += formatMessage("%08X", address);
  }
  return out;
}

// Packs two values into four bytes, `a` first. Handshakes send the Boot time-out and the valid
// time this way, the parameters frame the baud code and the Boot time-out.
Bytes le16Bytes(uint16_t a, uint16_t b) {
  Bytes out(4);
  putLe16(&out[0], a);
  putLe16(&out[2], b);
  return out;
}

}  // namespace

// The reporter gets each step, while the log gets a line only for the first report, a new phase,
// another ten or 100 and above. The comparison is with the last logged percentage: after 20, a 29
// in the same phase stays silent and 30 is logged.
void Job::reportProgress(const Device& device, int percent, std::string_view phase) {
  reporter_.progress(device, percent, phase);
  if (!progressLogged_ || phase != progressPhase_ || percent >= kPercentDone ||
      percent / 10 != progressPercent_ / 10) {
    log_.log("info", formatMessage("设备 0x%02X [类型 0x%02X] %s：%d%%", device.Address, device.Kind, phase, percent));
    progressLogged_ = true;
    progressPhase_ = std::string(phase);
    progressPercent_ = percent;
  }
}

// The command's name is logged only when it differs from the previous step, so a long run of write
// frames produces one line.
Status Job::step(std::stop_token stop, uint8_t command, ByteView data, bool noAck, Milliseconds wait) {
  if (command != lastStep_) log_.log("info", std::string(stepName(command)));
  lastStep_ = command;
  auto replies = exchange(stop, command, data,
                          {.group = group_, .noAck = noAck, .attempts = repeat(), .wait = wait});
  if (!replies) return fail(wrapf(replies.error(), "命令 %02X：%w", command, replies.error()));
  // Must come before front(): a no-ack exchange returns no replies, and the vector would be empty.
  if (noAck) return ok();
  const BootFrameView reply(replies->front());
  const uint8_t status = reply.status();
  if (status == 0) return ok();
  // A failed verify can name the blocks, which says more than the status number. If it names none,
  // the general error below is used.
  if (command == kVerify) {
    if (std::string failed = failedAddresses(reply); !failed.empty()) return fail(errorf("校验失败地址：%s", failed));
  }
  return fail(errorf("命令 %02X 返回错误 %d", command, status));
}

// In a handshake reply the status byte is the area the device runs in, not an error code. That is
// why this does not use step(), which takes every value but 0 as a failure.
Result<uint8_t> Job::handshake(std::stop_token stop, int attempts) {
  const Bytes data = le16Bytes(addressing_.boot, addressing_.valid);
  auto replies = exchange(stop, kHandshake, data, {.attempts = attempts, .wait = timeout()});
  if (!replies) return fail(replies.error());
  return BootFrameView(replies->front()).status();
}

Result<std::optional<uint8_t>> Job::handshakeIfAnswered(std::stop_token stop) {
  auto area = handshake(stop, 1);
  if (area) return std::optional<uint8_t>(*area);
  // Only silence becomes nullopt. Cancellation and link errors are passed on, so a stopped task
  // does not go on to try the next rate.
  if (!area.error().is(ErrorCode::NoReply)) return fail(area.error());
  return std::optional<uint8_t>();
}

// Each round sends one handshake per rate, Boot first, so a Repeat of 3 sends six frames. The line
// is left at the application rate, and callers set the rate they need next.
Status Job::groupHandshakeRounds(std::stop_token stop) {
  const Bytes data = le16Bytes(addressing_.boot, addressing_.valid);
  for (int round = 0; round < repeat(); ++round) {
    for (int64_t baud : {task_.BootBaud, task_.AppBaud}) {
      if (Status s = setBaudFor(stop, int(baud), duration()); !s) return s;
      auto sent = exchange(stop, kHandshake, data, {.group = true, .noAck = true, .attempts = 1, .wait = timeout()});
      if (!sent) return fail(sent.error());
    }
  }
  return ok();
}

Status Job::upgrade(std::stop_token stop, const UpgradeTarget& target, bool group) {
  Status done = runUpgrade(stop, target, group);
  if (!done) {
    log_.log("error", formatMessage("设备 0x%02X 升级未完成：%v", target.device.Address, done.error()));
    // Nothing restores the rate after a failure: the serial port stays where the failing stage
    // left it, so the log states the current value.
    if (!link_->isUdp()) {
      log_.log("info", formatMessage("串口仍保持连接，当前波特率=%d；设备可能仍在 Boot，未标记为升级成功",
                                     link_->baud()));
    }
  }
  return done;
}

// The first stage to fail ends the upgrade, so nothing is erased before the target was handled at
// the upgrade rate, and 100% is reported only after the line is back at the application rate.
Status Job::runUpgrade(std::stop_token stop, const UpgradeTarget& target, bool group) {
  const Device& device = target.device;
  beginUpgrade(target, group);
  reportProgress(device, kPercentHandshake, "握手");
  if (Status s = enterBootloader(stop); !s) return s;
  reportProgress(device, kPercentParameters, "设置参数");
  if (Status s = switchToUpgradeRate(stop); !s) return s;
  reportProgress(device, kPercentErase, "擦除 Flash");
  if (Status s = eraseFlash(stop, target.image); !s) return s;
  if (Status s = writeImage(stop, target); !s) return s;
  reportProgress(device, kPercentVerify, "校验");
  if (Status s = verifyImage(stop, target); !s) return s;
  if (Status s = returnToApplication(stop); !s) return s;
  reportProgress(device, kPercentDone, group ? "群发完成" : "升级完成");
  return ok();
}

void Job::beginUpgrade(const UpgradeTarget& target, bool group) {
  const Device& device = target.device;
  const Image& image = target.image;
  group_ = group;
  // One upgrade ends with a jump and the next may begin with one; without this reset the second
  // jump would not be logged.
  lastStep_ = -1;
  progressLogged_ = false;
  log_.log("info", formatMessage("%s开始：设备=0x%02X 类型=0x%02X 固件=%s 地址=0x%08X 数据=%d 字节 分包=%d", title(),
                                 device.Address, device.Kind, image.Path, image.Start, image.Size,
                                 image.Chunks.size()));
  if (group) {
    log_.log("info", "群组升级不依赖单台 ACK；群发完成不代表所有设备已烧录成功，需重新搜索核对版本");
  }
  // Requests are addressed from these two fields, so they must be set before the first handshake.
  addressing_.address = uint8_t(device.Address);
  addressing_.kind = uint8_t(device.Kind);
}

Status Job::enterBootloader(std::stop_token stop) {
  auto area = locateTarget(stop);
  if (!area) return fail(area.error());
  // An empty area compares unequal to Boot, so a silent target and a group are both sent the jump.
  if (*area == kRegionBoot) return ok();
  return jumpToBoot(stop);
}

Result<std::optional<uint8_t>> Job::locateTarget(std::stop_token stop) {
  if (Status s = setBaudFor(stop, bootBaud(), duration()); !s) return fail(s.error());
  if (group_) {
    if (Status s = groupHandshakeRounds(stop); !s) return fail(s.error());
    if (Status s = setBaudFor(stop, appBaud(), duration()); !s) return fail(s.error());
    return std::optional<uint8_t>();
  }
  auto area = handshakeIfAnswered(stop);
  // A false `area` is an error, whereas a device that did not answer is a success holding nullopt
  // and goes on to the application rate.
  if (!area || *area == kRegionBoot) return area;
  if (Status s = setBaudFor(stop, appBaud(), duration()); !s) return fail(s.error());
  if (*area) return area;  // answered from the application at the Boot rate: no need to ask again
  area = handshakeIfAnswered(stop);
  if (area && *area == kRegionBoot) {
    if (Status s = setBaudFor(stop, bootBaud(), duration()); !s) return fail(s.error());
  }
  return area;
}

Status Job::jumpToBoot(std::stop_token stop) {
  if (Status s = step(stop, kJump, Bytes{kRegionBoot}, group_, timeout()); !s) return s;
  // The device gets 100 ms to restart before the line changes rate and the handshake asks for its
  // area.
  if (Status s = pause(stop, kJumpSettle); !s) return s;
  if (Status s = setBaudFor(stop, bootBaud(), duration()); !s) return s;
  if (group_) {
    if (Status s = groupHandshakeRounds(stop); !s) return s;
    // The rounds end at the application rate, but the parameters frame that follows goes out at
    // the Boot rate.
    return setBaudFor(stop, bootBaud(), duration());
  }
  auto area = handshake(stop, repeat());
  if (!area) return fail(area.error());
  if (*area != kRegionBoot) return fail("设备未进入 Boot 区域");
  return ok();
}

Status Job::switchToUpgradeRate(std::stop_token stop) {
  // The rate travels as its code in 16 bits, for example 1152 for 115200.
  const Bytes parameters = le16Bytes(uint16_t(baudCode(task_.UpgradeBaud)), addressing_.boot);
  if (Status s = step(stop, kSetParameters, parameters, group_, timeout()); !s) return s;
  // The line moves only after the command went out at the old rate, where the target was still
  // listening.
  if (Status s = setBaudFor(stop, int(task_.UpgradeBaud), duration()); !s) return s;
  if (group_) {
    const Bytes data = le16Bytes(addressing_.boot, addressing_.valid);
    auto sent =
        exchange(stop, kHandshake, data, {.group = true, .noAck = true, .attempts = repeat(), .wait = timeout()});
    return sent ? ok() : fail(sent.error());
  }
  auto area = handshake(stop, repeat());
  if (!area) return fail(area.error());
  if (*area != kRegionBoot) return fail("升级波特率下未进入 Boot 区域");
  return ok();
}

Status Job::eraseFlash(std::stop_token stop, const Image& image) {
  // Seven bytes: the mode, the start address in bytes 1 to 4, and two that stay 0.
  Bytes erase{kEraseMode, 0, 0, 0, 0, 0, 0};
  putLe32(&erase[1], image.Start);
  return step(stop, kEraseFlash, erase, group_, timeout());
}

Status Job::writeImage(std::stop_token stop, const UpgradeTarget& target) {
  const std::vector<Chunk>& chunks = target.image.Chunks;
  // A group answers no write: each frame waits only for the line.
  const Milliseconds writeWait = group_ ? kGroupWriteWait : timeout();
  Bytes write;
  // Counting from 1 lets the last chunk reach the full span: four chunks report 37, 55, 72 and 90.
  // An image without chunks skips the loop, and with it the division.
  for (size_t k = 1; k <= chunks.size(); ++k) {
    const Chunk& chunk = chunks[k - 1];
    // The buffer is reused, so it is resized for each chunk; a shorter one must not carry bytes of
    // its predecessor. The length field below has 16 bits, which limits a chunk to 65535 bytes.
    write.resize(kWriteHeaderBytes + chunk.Data.size());
    putLe32(&write[0], chunk.Address);
    putLe16(&write[4], uint16_t(chunk.Data.size()));
    std::copy(chunk.Data.begin(), chunk.Data.end(), write.begin() + kWriteHeaderBytes);
    if (Status s = step(stop, kWriteFlash, write, group_, writeWait); !s) return s;
    reportProgress(target.device, kPercentErase + int(kPercentWriteSpan * k / chunks.size()), "写入 Flash");
  }
  return ok();
}

Status Job::verifyImage(std::stop_token stop, const UpgradeTarget& target) {
  return step(stop, kVerify, verification(uint16_t(target.blockLength), target.image), group_, timeout());
}

Status Job::returnToApplication(std::stop_token stop) {
  if (Status s = step(stop, kJump, Bytes{kRegionApp}, group_, timeout()); !s) return s;
  const int appRate = appBaud();
  if (Status s = setBaudFor(stop, appRate, duration()); !s) {
    // The jump was already sent when this fails, so the text says so, yet the upgrade still counts
    // as failed.
    return fail(wrapf(s.error(), "烧录流程已发送至 APP 跳转，但恢复 APP 调试波特率 %d 失败：%w", appRate, s.error()));
  }
  log_.log("info", formatMessage("已切回 APP 波特率 %d，保持连接并持续接收设备调试输出", appRate));
  return ok();
}
