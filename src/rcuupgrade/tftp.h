// TFTP write of a file to an RCU host (RFC 1350 write request, octet mode, 512-byte blocks,
// stop and wait), as the host's upgrade and configuration download expect it: a one-byte
// datagram opens the host's data port first, the write request may be acknowledged from any
// port of the host, and a file whose size is a multiple of 512 ends with its last full block.
//
// Both functions run on the caller's thread and use the caller's socket, which no other
// thread may receive on meanwhile. A stop request ends them within one read slice (100 ms).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/sinks.h"
#include "platform/ipv4.h"
#include "platform/udp_socket.h"

inline constexpr int kRCUTFTPDataPort = 65500;  // the host's data ("ACK0 data") port
inline constexpr std::string_view kRCUAppFileName = "rcu-app.bin";
inline constexpr size_t kTFTPBlockSize = 512;
inline constexpr std::chrono::milliseconds kTFTPReadSlice{100};

struct TFTPOptions {
  // Greater than 0: the host's data port, which gets one 0x00 byte before the write request.
  int dataPort = 0;
  // Receives every packet ("tx", "rx") and every time-out or ignored error ("info"); may be null.
  LogSink* log = nullptr;
  // The name in the write request; empty means kRCUAppFileName.
  std::string fileName;
};

// Called after each acknowledged block with the number of bytes sent so far.
using TFTPProgress = std::function<void(int64_t sent)>;

// Sends `data` to the TFTP service at `host`: the data-port datagram, the write request
// (acknowledged from any port of the host's IP), then the blocks to the address that
// acknowledged the request, each acknowledged by that address alone. `data` must not be empty
// and holds at most 65535 blocks (block numbers are 16 bits). Each packet is tried `retries` + 1
// times with `timeout` per attempt. Errors: "建立 TFTP 数据端口通信失败：%w",
// "TFTP 写请求失败（本地 %s，主机 %s，ACK0 数据端口 %d）：%w", "TFTP 第 %d 块失败：%w", wrapping
// the exchange's error; a stop request gives the cancellation error (base/cancel.h), wrapped
// the same way once the request is under way.
Status sendRCUTFTP(std::stop_token stop, UdpSocket& socket, UdpAddress host, ByteView data,
                   std::chrono::milliseconds timeout, int retries, const TFTPProgress& progress,
                   const TFTPOptions& options);

// Sends `packet` to `destination` and waits for the ACK of `block` from the destination's IP
// and port (any port of that IP when `acceptAnyPort`), resending after each `timeout` up to
// `retries` times. Returns the address that acknowledged. Other datagrams are logged and
// ignored; ICMP errors left by earlier datagrams are logged and ignored. Errors: a send or
// receive failure as the socket reports it, "主机 TFTP 错误码 %d" for an ERROR packet from the
// host, "等待块 %d 应答超时" after the last attempt, and the cancellation error.
Result<UdpAddress> rcuTFTPExchange(std::stop_token stop, UdpSocket& socket, UdpAddress destination, ByteView packet,
                                   uint16_t block, std::chrono::milliseconds timeout, int retries, bool acceptAnyPort,
                                   LogSink* log);

// What a datagram from the host says: an ACK (exactly 4 bytes) of a block, an ERROR with its
// code, or nothing of interest.
struct TFTPReply {
  enum class Kind { Other, Ack, Error };
  Kind kind = Kind::Other;
  uint16_t number = 0;  // the acknowledged block or the error code
};
TFTPReply parseTFTPReply(ByteView datagram);
