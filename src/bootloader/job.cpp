/*
 * Holds the parts of a burn job that talk to the device, plus the text and number helpers for its
 * log and settings. request numbers and builds a frame, and exchange passes it on to
 * exchangeFrame. setBaudFor sets a serial link's rate directly; over UDP it asks the host to enter
 * pass-through mode, using passThroughRequest for each question and answer. Stop requests and link
 * errors travel back as failed results, whereas an unanswered UDP request is an empty success.
 */
#include "bootloader/job.h"

#include <utility>

#include "base/cancel.h"
#include "base/chan.h"
#include "link/rcu_commands.h"
#include "link/rcu_packet.h"

namespace {

constexpr uint8_t kConfigureTrailer = 0x02;

// The fraction digits of `value` / `unit` without trailing zeros ("5" for 1500 / 1000).
std::string fraction(int64_t value, int64_t unit, int digits) {
  std::string out;
  // A remainder of 250 gives "2", then "5", then stops at zero. Leading zeros are kept, so 3 of
  // 1000 gives "003". The value must not be negative.
  int64_t rest = value % unit;
  for (int i = 0; i < digits && rest != 0; ++i) {
    unit /= 10;
    out += char('0' + rest / unit);
    rest %= unit;
  }
  return out;
}

}  // namespace

void to_json(Json& j, const SearchStep& step) {
  j = Json{{"Address", step.Address}, {"Baud", step.Baud},         {"Count", step.Count},
           {"ElapsedMs", step.ElapsedMs}, {"Index", step.Index}, {"WindowMs", step.WindowMs}};
}


std::string durationText(Milliseconds d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string sign;
  if (ms < 0) {
    sign = "-";
    ms = -ms;
  }
  if (ms < 1000) return sign + std::to_string(ms) + "ms";
  std::string out = sign;
  if (ms >= 3600000) {
    out += std::to_string(ms / 3600000) + "h";
    ms %= 3600000;
  }
  // Once hours are written the minutes must follow even when zero, so 3600000 ms reads "1h0m0s".
  if (!(out.size() == sign.size()) || ms >= 60000) {
    out += std::to_string(ms / 60000) + "m";
    ms %= 60000;
  }
  out += std::to_string(ms / 1000);
  if (std::string f = fraction(ms % 1000, 1000, 3); !f.empty()) out += "." + f;
  return out + "s";
}

uint32_t baudCode(int64_t baud) {
  int64_t code = baud / 100;
  const int64_t rest = baud % 100;
  // Rounds to the nearest hundred, a tie going to the even code: 115250 stays at 1152 while 115350
  // becomes 1154.
  if (rest > 50 || (rest == 50 && code % 2 == 1)) ++code;
  return uint32_t(code);
}

Job::Job(Task task, Addressing addressing, std::shared_ptr<Link> link, LogSink& log, BurnReporter& reporter,
         uint8_t sn)
    : task_(std::move(task)),
      link_(std::move(link)),
      log_(log),
      reporter_(reporter),
      addressing_(addressing),
      sn_(sn) {}

Result<Bytes> Job::request(uint8_t command, ByteView data, bool group) {
  // Checked before the number advances, so a refused request uses none up.
  if (data.size() > maxCommandData()) return fail(kFrameTooLong);
  // sn_ is the last number used, not the next one. It has to wrap below the flag bits, because the
  // group flag is merged into the same byte.
  sn_ = uint8_t((sn_ + 1) % kSequenceModulus);
  return buildFrame(addressing_.from, uint8_t(sn_ | (group ? kGroupBit : 0)), addressing_.kind,
                    addressing_.address, command, data);
}

Result<std::vector<Bytes>> Job::exchange(std::stop_token stop, uint8_t command, ByteView data,
                                         const ExchangeOptions& options) {
  auto frame = request(command, data, options.group);
  if (!frame) return fail(frame.error());
  return exchangeFrame(std::move(stop), std::move(*frame), options);
}

Status Job::pause(std::stop_token stop, Milliseconds d) const {
  if (!sleepFor(d, stop)) return fail(cancelledError());
  return ok();
}

Result<std::optional<uint8_t>> Job::passThroughRequest(std::stop_token stop, Bytes data) {
  // Data must not be empty: its first byte is the sub-command by which the answer is recognised.
  const uint8_t sub = data.front();
  // Must come before the send, or the drain could take the new answer as well.
  link_->drain();
  if (Status s = link_->send(udpFrame(rcucmd::kPassThrough, data)); !s) return fail(s.error());
  std::optional<uint8_t> answer;
  // Keeps the first matching answer and reads a missing return value as 0. A chunk that cannot be
  // parsed is logged and the wait goes on.
  auto accept = [&](ByteView chunk) {
    // An answer's data: the sub-command, then its return value.
    if (Status s = udpFrames(chunk,
                             [&](uint8_t cmd, ByteView reply) {
                               if (!answer && cmd == rcucmd::kPassThrough && !reply.empty() && reply.front() == sub) {
                                 answer = reply.size() > 1 ? reply[1] : uint8_t(0);
                               }
                             });
        !s) {
      log_.log("error", s.error().message());
    }
    return answer.has_value();
  };
  // A timeout is not a failure here; it shows as an empty answer below.
  if (Status s = link_->receiveUntil(stop, timeout(), accept); !s) return fail(s.error());
  if (answer) {
    log_.log("info", formatMessage("UDP 透传 RX：子命令=0x%02X 返回值=0x%02X", sub, *answer));
  } else {
    log_.log("info", formatMessage("UDP 透传子命令 0x%02X 超时（%s 未收到匹配回复）", sub, durationText(timeout())));
  }
  return answer;
}

Status Job::setBaudFor(std::stop_token stop, int baud, int duration) {
  if (Status s = checkStop(stop); !s) return s;
  // On a serial link the duration plays no part.
  if (!link_->isUdp()) {
    const int old = link_->baud();
    if (baud == old) return ok();
    if (Status s = link_->setBaud(baud); !s) return s;
    log_.log("info", formatMessage("串口波特率：%d → %d", old, baud));
    return ok();
  }

  // Kept in scope until the function returns, so it spans every attempt.
  auto waiting = link_->waitForReplies();
  const auto channel = uint8_t(task_.Channel);
  log_.log("info", formatMessage("配置 UDP 透传：CH%d 波特率=%d 持续=%d", channel, baud, duration));
  const std::optional<uint8_t> code = passThroughBaudCode(baud);
  // An unsupported rate such as 4800 fails before anything is sent.
  if (!code) return fail(errorf("UDP 透传不支持波特率 %d", baud));
  // At least one attempt is made even when the repeat setting is zero.
  const int attempts = std::max(repeat(), 1);
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (Status s = checkStop(stop); !s) return s;
    if (attempt > 1) log_.log("info", formatMessage("UDP 透传配置重试 %d/%d", attempt, attempts));
    auto configured =
        passThroughRequest(stop, Bytes{rcucmd::kPassThroughConfigure, channel, *code, uint8_t(duration), kConfigureTrailer});
    // Only a failed call ends the attempt here. A missing answer or any return value still leads
    // to the query, whose reply alone decides.
    if (!configured) return fail(configured.error());
    if (Status s = checkStop(stop); !s) return s;
    auto mode = passThroughRequest(stop, Bytes{rcucmd::kPassThroughQuery, channel});
    if (!mode) return fail(mode.error());
    // An empty answer compares unequal, so a query that timed out counts as a failed attempt and
    // is retried.
    if (*mode == kChannelInPassThrough) {
      log_.log("info", formatMessage("UDP 透传已确认：CH%d 模式=%d", channel, kChannelInPassThrough));
      return ok();
    }
  }
  return fail("主机进入 UDP 透传模式失败");
}
