// The request/reply primitive of the RCU host's maintenance protocol on the serial tool's link:
// one frame out, and the host's answer collected from the raw byte stream by a matcher. The
// frames and matchers are those of host_frame.h; the link's exchange discipline (waiting count,
// drain, send, receiveUntil) is followed here once for every caller.
//
// Thread rules: an exchange runs on the thread of the operation that holds the link exclusively
// (the App's task slot); the link's receive task feeds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>

#include "base/bytes.h"
#include "base/error.h"
#include "link/link.h"

// Sends `frame` and hands every received chunk to `matcher` until it returns true or `timeout`
// passes; both end without error, so the caller asks its matcher whether the reply came. With
// `protectedWrite` the link logs only that a protected write went out, not its bytes. Errors:
// the cancellation error (before or while waiting), the link's write error, kLinkInterrupted.
Status requestSerialHost(std::stop_token ctx, Link& link, ByteView frame, std::chrono::milliseconds timeout,
                         bool protectedWrite, const Link::Accept& matcher);

// One command exchange: the request frame with `sequence`, the reply expected with
// `replySequence` and exactly `replyLength` bytes of data, which are returned. A request error
// is returned as it is; no matching reply within `timeout` gives
// "未收到 RCU 命令 0x%02X 的有效回复" (code NoReply).
Result<Bytes> exchangeSerialHost(std::stop_token ctx, Link& link, uint8_t sequence, uint8_t replySequence,
                                 uint8_t command, ByteView data, size_t replyLength,
                                 std::chrono::milliseconds timeout, bool protectedWrite);

// Switches the host's debug output categories to `mask` (command 0x09, one data byte). The only
// confirmation is the echo line "Dbg_Switch:%08X\r\n" the host prints. Errors:
// "调试输出设置结果未确认：%w" when the request failed, "已发送 0x%02X，未收到匹配的调试串口回显，
// 设置结果未确认" (code NoReply) when no echo came within `timeout`.
Status setSerialHostDebug(std::stop_token ctx, Link& link, uint8_t sequence, uint8_t mask,
                          std::chrono::milliseconds timeout);
