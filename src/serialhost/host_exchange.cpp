/*
 * Runs one request and its answer over a serial link. Both public exchanges build a frame, set up
 * a matcher and hand it as a callback to requestSerialHost, which feeds it the arriving chunks. A
 * wait that runs out still returns success there, so each exchange checks its match result before
 * reporting an answer.
 */
#include "serialhost/host_exchange.h"

#include "base/cancel.h"
#include "link/rcu_commands.h"
#include "serialhost/host_frame.h"

Status requestSerialHost(std::stop_token ctx, Link& link, ByteView frame, std::chrono::milliseconds timeout,
                         bool protectedWrite, const Link::Accept& matcher) {
  if (Status s = checkStop(ctx); !s) return s;
  // Held until return, so the link counts a waiter through drain, send and receive. Draining comes
  // before sending because a drain afterwards could discard a fast reply.
  auto waiting = link.waitForReplies();
  link.drain();
  if (Status s = link.sendPacket(frame, protectedWrite); !s) return s;
  return link.receiveUntil(ctx, timeout, matcher);
}

Result<Bytes> exchangeSerialHost(std::stop_token ctx, Link& link, uint8_t sequence, uint8_t replySequence,
                                 uint8_t command, ByteView data, size_t replyLength,
                                 std::chrono::milliseconds timeout, bool protectedWrite) {
  const Bytes frame = buildHostFrame(sequence, command, data);
  HostReplyMatcher matcher(replySequence, command, replyLength);
  const Status requested = requestSerialHost(std::move(ctx), link, frame, timeout, protectedWrite,
                                             [&matcher](ByteView chunk) { return matcher.feed(chunk); });
  if (!requested) return fail(requested.error());
  if (!matcher.found()) return fail(errorf(ErrorCode::NoReply, "未收到 RCU 命令 0x%02X 的有效回复", command));
  return matcher.reply();
}

Status setSerialHostDebug(std::stop_token ctx, Link& link, uint8_t sequence, uint8_t mask,
                          std::chrono::milliseconds timeout) {
  const Bytes frame = buildHostFrame(sequence, rcucmd::kSerialDebugSwitch, Bytes{mask});
  HostDebugEchoMatcher matcher(mask);
  bool seen = false;
  const Status requested = requestSerialHost(std::move(ctx), link, frame, timeout, false, [&](ByteView chunk) {
    // Kept outside the callback because this matcher has no accessor for its result; it stays true
    // after a match.
    seen = matcher.feed(chunk);
    return seen;
  });
  if (!requested) return fail(wrapf(requested.error(), "调试输出设置结果未确认：%w", requested.error()));
  if (!seen) {
    return fail(errorf(ErrorCode::NoReply, "已发送 0x%02X，未收到匹配的调试串口回显，设置结果未确认", mask));
  }
  return ok();
}
