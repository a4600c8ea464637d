// Job::exchangeFrame: one request frame sent up to its attempts, its replies picked out of what
// the line brings, and the outcome judged and logged.
#include <utility>

#include "base/cancel.h"
#include "bootloader/job.h"
#include "link/rcu_commands.h"
#include "link/rcu_packet.h"

// The state of one exchangeFrame call. Lives on the task's thread for the length of the call.
class Job::FrameExchange {
 public:
  FrameExchange(Job& job, Bytes frame, const ExchangeOptions& options);

  Result<std::vector<Bytes>> run(std::stop_token stop);

 private:
  BootFrameView request() const { return BootFrameView(frame_); }

  // Marks the frame as repeated, under a fresh sequence number of the job.
  void prepareRetry(int attempt);
  // Sends the frame (inside a pass-through packet on UDP) and logs the send.
  Status send(int attempt);
  void logSent(size_t bytes, int attempt) const;
  // Listens for the attempt's wait, keeping the replies to the frame; ends early on the first
  // kept reply when the exchange awaits one reply.
  Status collectReplies(std::stop_token stop);
  // Cuts the frames out of a received chunk (serial bytes, or the host's forwarded packets).
  void feed(FrameStream& stream, ByteView chunk);
  // Whether `reply` answers the frame: it echoes command, sequence and sender, and (unless all
  // replies are collected) comes from the addressed device and kind.
  bool answersRequest(BootFrameView reply) const;
  // Keeps a frame that answers the request; a search logs it, and collecting all reports the
  // device it describes.
  void keep(ByteView frame);
  // Whether the first kept reply accepts the frame (a handshake reply always does: its status
  // is the area); logs the reply or the rejection.
  bool accepted();
  // The result once every attempt has run.
  Result<std::vector<Bytes>> afterLastAttempt();

  Job& job_;
  Bytes frame_;
  const ExchangeOptions& options_;
  const uint8_t command_;
  const std::string name_;
  const bool udp_;
  const int attempts_;
  const Milliseconds wait_;
  const bool searchFrame_;  // a search's handshake: logs every frame and reply in full
  const bool bulk_;         // a write: quiet on its first attempt

  std::vector<Bytes> kept_;  // the current attempt's replies
  std::optional<std::vector<Bytes>> rejected_;
};

namespace {

// Repeated frames wait the Interval each; a serial search keeps its long listen.
Milliseconds attemptWait(const Task& task, const ExchangeOptions& options, uint8_t command, bool udp) {
  if (options.attempts > 1 && task.Interval > 0 && (command != kHandshake || udp)) return Milliseconds(task.Interval);
  return options.wait;
}

// The pass-through packet that has the RCU host forward `frame` on its bus channel.
Bytes forwardPacket(const Task& task, ByteView frame) {
  Bytes data{rcucmd::kPassThroughForward, uint8_t(task.Channel), uint8_t(task.ForwardTimeout)};
  data.insert(data.end(), frame.begin(), frame.end());
  return udpFrame(rcucmd::kPassThrough, data);
}

}  // namespace

Result<std::vector<Bytes>> Job::exchangeFrame(std::stop_token stop, Bytes frame, const ExchangeOptions& options) {
  return FrameExchange(*this, std::move(frame), options).run(std::move(stop));
}

Job::FrameExchange::FrameExchange(Job& job, Bytes frame, const ExchangeOptions& options)
    : job_(job),
      frame_(std::move(frame)),
      options_(options),
      command_(request().command()),
      name_(commandName(command_)),
      udp_(job.link_->isUdp()),
      attempts_(std::max(options.attempts, 1)),
      wait_(attemptWait(job.task_, options, command_, udp_)),
      searchFrame_(command_ == kHandshake && isSearchAction(job.task_.Action)),
      bulk_(command_ == kWriteFlash || command_ == kWriteEEPROM) {}

Result<std::vector<Bytes>> Job::FrameExchange::run(std::stop_token stop) {
  auto waiting = job_.link_->waitForReplies();
  for (int attempt = 1; attempt <= attempts_; ++attempt) {
    if (Status s = checkStop(stop); !s) return fail(s.error());
    if (attempt > 1) prepareRetry(attempt);
    if (Status s = send(attempt); !s) return fail(s.error());
    if (Status s = collectReplies(stop); !s) return fail(s.error());
    if (options_.noAck) continue;
    if (kept_.empty()) {
      job_.log_.log("info", formatMessage("%s 等待结束：%s内未收到匹配回复（目标=0x%02X，序号=%d）", name_,
                                          durationText(wait_), request().address(), request().sequence()));
      continue;
    }
    if (accepted()) return std::move(kept_);
    rejected_ = kept_;
  }
  return afterLastAttempt();
}

void Job::FrameExchange::prepareRetry(int attempt) {
  job_.log_.log("info", formatMessage("%s 重试 %d/%d，目标=0x%02X", name_, attempt, attempts_, request().address()));
  markRepeated(frame_);
  job_.sn_ = uint8_t((job_.sn_ + 1) % kSequenceModulus);
}

Status Job::FrameExchange::send(int attempt) {
  const Bytes packet = udp_ ? forwardPacket(job_.task_, frame_) : Bytes{};
  const ByteView bytes = udp_ ? ByteView(packet) : ByteView(frame_);
  job_.link_->drain();
  if (Status s = job_.link_->send(bytes); !s) return s;
  logSent(bytes.size(), attempt);
  return ok();
}

void Job::FrameExchange::logSent(size_t bytes, int attempt) const {
  const BootFrameView sent = request();
  if (searchFrame_) {
    const std::string via = udp_ ? formatMessage("UDP 透传 CH%d", job_.task_.Channel)
                                 : formatMessage("串口 %d baud", job_.link_->baud());
    job_.log_.log("info", formatMessage("搜索 TX [%s] 地址=0x%02X 类型=0x%02X 命令=0x%02X 序号=%d 长度=%d 字节", via,
                                        sent.address(), sent.kind(), command_, sent.sequence(), bytes));
  } else if (!(bulk_ && attempt == 1)) {
    job_.log_.log("info", formatMessage("%s TX：目标=0x%02X 类型=0x%02X 序号=%d 等待=%s", name_, sent.address(),
                                        sent.kind(), sent.sequence(), durationText(wait_)));
  }
}

Status Job::FrameExchange::collectReplies(std::stop_token stop) {
  kept_.clear();
  FrameStream stream;
  const bool endOnReply = !options_.collectAll && !options_.noAck;
  return job_.link_->receiveUntil(stop, wait_, [&](ByteView chunk) {
    feed(stream, chunk);
    return endOnReply && !kept_.empty();
  });
}

void Job::FrameExchange::feed(FrameStream& stream, ByteView chunk) {
  auto take = [this](ByteView frame) { keep(frame); };
  if (!udp_) {
    stream.feed(chunk, take);
    return;
  }
  // The host forwards what its bus carried inside its own packets.
  Status s = udpFrames(chunk, [&](uint8_t cmd, ByteView data) {
    if (cmd == rcucmd::kForwarded && data.size() >= kForwardedBytesOffset) {
      stream.feed(data.subspan(kForwardedBytesOffset), take);
    }
  });
  if (!s) job_.log_.log("error", s.error().message());
}

bool Job::FrameExchange::answersRequest(BootFrameView reply) const {
  const BootFrameView sent = request();
  if (reply.command() != command_ || reply.sequence() != sent.sequence() || reply.address() != sent.from()) {
    return false;
  }
  if (options_.collectAll) return true;
  if (sent.address() != kAnyAddress && !sent.group() && reply.from() != sent.address()) return false;
  return sent.kind() == kAnyKind || reply.kind() == sent.kind();
}

void Job::FrameExchange::keep(ByteView frame) {
  if (frame.size() < kMinReplyBytes) return;
  const BootFrameView reply(frame);
  if (!answersRequest(reply)) return;
  kept_.emplace_back(frame.begin(), frame.end());
  if (searchFrame_) {
    job_.log_.log("info", formatMessage("搜索 RX：设备=0x%02X 类型=0x%02X 命令=0x%02X 序号=%d 长度=%d 字节", reply.from(),
                                        reply.kind(), reply.command(), reply.sequence(), frame.size()));
  }
  if (!options_.collectAll) return;
  if (auto device = decodeDevice(frame)) {
    if (searchFrame_) {
      job_.log_.log("info", formatMessage("发现设备：地址=0x%02X 类型=0x%02X 区域=%s Boot=%d APP=%d 名称=%s GUID=%s",
                                          device->Address, device->Kind, device->Area, device->Boot, device->App,
                                          device->Name, device->GUID));
    }
    job_.reporter_.deviceFound(*device);
  }
}

bool Job::FrameExchange::accepted() {
  const BootFrameView reply(kept_.front());
  if (command_ == kHandshake || reply.status() == 0) {
    if (!searchFrame_ && !bulk_) {
      job_.log_.log("info", formatMessage("%s RX：设备=0x%02X 序号=%d 返回值=0x%02X", name_, reply.from(),
                                          reply.sequence(), reply.status()));
    }
    return true;
  }
  job_.log_.log("error", formatMessage("%s 被设备 0x%02X 拒绝：状态=0x%02X", name_, reply.from(), reply.status()));
  return false;
}

Result<std::vector<Bytes>> Job::FrameExchange::afterLastAttempt() {
  if (options_.noAck && !bulk_) {
    job_.log_.log("info", formatMessage("%s 已发送（无确认模式，不代表设备执行成功）", name_));
  }
  if (options_.noAck || options_.collectAll) return std::vector<Bytes>{};
  if (rejected_) return std::move(*rejected_);
  return fail(ErrorCode::NoReply, kNoReply);
}
