/*
 * Uploads a file to a host by TFTP with one packet in flight at a time. sendRCUTFTP drives the
 * transfer: it sends the data-port byte if a port is set, passes the write request to
 * rcuTFTPExchange, keeps the address that acknowledged it, and sends each block there through the
 * same exchange. The exchange handles resending, time-outs, stop requests and the choice of
 * replies, which parseTFTPReply classifies. Nothing is kept between calls; within a transfer only
 * the peer address and the count of acknowledged bytes carry over from one exchange to the next.
 */
#include "rcuupgrade/tftp.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/cancel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kOpWriteRequest = 2;
constexpr uint16_t kOpData = 3;
constexpr uint16_t kOpAck = 4;
constexpr uint16_t kOpError = 5;
constexpr size_t kReceiveBuffer = 1024;
constexpr std::string_view kMode = "octet";

// High byte first, as TFTP numbers travel: 258 is appended as 01 02.
void putBe16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// The inverse of putBe16. It reads two bytes unchecked, so the caller must have tested the length.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The zero after each string tells the receiver where it ends. The default name gives 2 + 11 + 1 +
// 5 + 1 = 20 bytes.
Bytes writeRequest(std::string_view fileName) {
  Bytes out;
  putBe16(out, kOpWriteRequest);
  out.insert(out.end(), fileName.begin(), fileName.end());
  out.push_back(0);
  out.insert(out.end(), kMode.begin(), kMode.end());
  out.push_back(0);
  return out;
}

Bytes dataPacket(uint16_t block, ByteView data) {
  Bytes out;
  out.reserve(4 + data.size());
  putBe16(out, kOpData);
  putBe16(out, block);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void logLine(LogSink* log, std::string_view kind, const std::string& text) {
  if (log != nullptr) log->log(kind, text);
}

}  // namespace

// The length test must come before both reads. An ERROR may be longer than four bytes because a
// message text can follow its code.
TFTPReply parseTFTPReply(ByteView datagram) {
  if (datagram.size() < 4) return {};
  const uint16_t op = be16(datagram.data());
  const uint16_t number = be16(datagram.data() + 2);
  if (op == kOpError) return {TFTPReply::Kind::Error, number};
  if (op == kOpAck && datagram.size() == 4) return {TFTPReply::Kind::Ack, number};
  return {};
}

Result<UdpAddress> rcuTFTPExchange(std::stop_token stop, UdpSocket& socket, UdpAddress destination, ByteView packet,
                                   uint16_t block, std::chrono::milliseconds timeout, int retries, bool acceptAnyPort,
                                   LogSink* log) {
  const std::string local = socket.localAddress().text();
  // A negative `retries` counts as 0, so the packet is tried at least once; 3 gives four attempts.
  const int attempts = std::max(retries, 0) + 1;
  std::array<uint8_t, kReceiveBuffer> buffer;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (stop.stop_requested()) return fail(cancelledError());
    // One deadline covers the send and the wait. Ignored datagrams do not move it, so they can
    // neither lengthen an attempt nor cause an early resend.
    const Clock::time_point deadline = Clock::now() + timeout;
    if (Status sent = socket.sendTo(destination, packet, deadline); !sent) return fail(sent.error());
    logLine(log, "tx",
            formatMessage("TFTP %s -> %s block=%d attempt=%d/%d %s", local, destination.text(), block, attempt,
                          attempts, hexBytes(packet)));
    for (;;) {
      if (stop.stop_requested()) return fail(cancelledError());
      const Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      // Short slices keep a stop request from waiting out the whole attempt.
      UdpReceived got = socket.receive(buffer, std::min(deadline, now + kTFTPReadSlice));
      if (got.status == UdpReceiveStatus::Timeout) continue;
      if (got.status == UdpReceiveStatus::Transient) {
        logLine(log, "info", "TFTP 忽略暂时性 UDP 错误：" + got.error->message());
        continue;
      }
      if (got.status == UdpReceiveStatus::Closed) return fail(systemError("receive " + local, EBADF));
      if (got.status == UdpReceiveStatus::Failed) return fail(*got.error);

      const ByteView datagram(buffer.data(), got.size);
      logLine(log, "rx", formatMessage("TFTP %s -> %s %s", got.sender.text(), local, hexBytes(datagram)));
      // This test comes before the parsing, so an ERROR from a wrong address does not end the
      // exchange either.
      if (got.sender.ip != destination.ip || (!acceptAnyPort && got.sender.port != destination.port)) continue;
      const TFTPReply reply = parseTFTPReply(datagram);
      if (reply.kind == TFTPReply::Kind::Error) return fail(errorf("主机 TFTP 错误码 %d", reply.number));
      // A repeated ACK of an earlier block has another number and only continues the wait: while
      // block 2 is pending, a second ACK 1 triggers nothing.
      if (reply.kind == TFTPReply::Kind::Ack && reply.number == block) return got.sender;
    }
    logLine(log, "info", formatMessage("TFTP 等待 ACK%d 超时，尝试 %d/%d", block, attempt, attempts));
  }
  return fail(errorf("等待块 %d 应答超时", block));
}

Status sendRCUTFTP(std::stop_token stop, UdpSocket& socket, UdpAddress host, ByteView data,
                   std::chrono::milliseconds timeout, int retries, const TFTPProgress& progress,
                   const TFTPOptions& options) {
  const std::string local = socket.localAddress().text();
  if (options.dataPort > 0) {
    if (stop.stop_requested()) return fail(cancelledError());
    const UdpAddress dataAddress{host.ip, uint16_t(options.dataPort)};
    constexpr uint8_t kOpener[1] = {0x00};
    if (Status sent = socket.sendTo(dataAddress, kOpener, Clock::now() + timeout); !sent) {
      return fail(wrapf(sent.error(), "建立 TFTP 数据端口通信失败：%w", sent.error()));
    }
    logLine(options.log, "tx", formatMessage("TFTP 数据端口短包 %s -> %s：00", local, dataAddress.text()));
  }

  const Bytes request = writeRequest(options.fileName.empty() ? kRCUAppFileName : options.fileName);
  // The ACK of a write request carries block number 0. Any port is accepted here because a TFTP
  // server may answer from a port chosen for the transfer.
  auto ack0 = rcuTFTPExchange(stop, socket, host, request, 0, timeout, retries, true, options.log);
  if (!ack0) {
    return fail(wrapf(ack0.error(), "TFTP 写请求失败（本地 %s，主机 %s，ACK0 数据端口 %d）：%w", local, host.text(),
                      options.dataPort, ack0.error()));
  }
  const UdpAddress peer = *ack0;
  logLine(options.log, "info", "TFTP ACK0 已确认，后续数据发送到 " + peer.text());

  // No empty closing block after a last full one: the host counts the bytes it was announced.
  size_t sent = 0;
  // 1025 bytes go out as pieces of 512, 512 and 1. The counter is an int, cut to 16 bits for the
  // packet, so the two agree only up to block 65535.
  for (int block = 1; sent < data.size(); ++block) {
    const ByteView piece = data.subspan(sent, std::min(kTFTPBlockSize, data.size() - sent));
    auto acked = rcuTFTPExchange(stop, socket, peer, dataPacket(uint16_t(block), piece), uint16_t(block), timeout,
                                 retries, false, options.log);
    if (!acked) return fail(wrapf(acked.error(), "TFTP 第 %d 块失败：%w", block, acked.error()));
    // Counted only after the ACK, so progress never includes a block still in doubt. The callback
    // runs on this thread, and the next block waits for it to return.
    sent += piece.size();
    if (progress) progress(int64_t(sent));
  }
  return ok();
}
