// Withholds the RCU host's credential registers from what the serial link shows. A register
// read reply of the serial host protocol (00 0x F2 00 L 00 xx 15 N, N records of offset and
// value, all bytes summing to 0xFF) that covers any of the register bytes 536 to 583 is cut out
// of the received stream; the bytes around it are shown as they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/bytes.h"

// The credential registers: bytes 536 to 583 (0x218 to 0x247) of the register space.
inline constexpr uint32_t kCredentialFirst = 536;
inline constexpr uint32_t kCredentialEnd = 584;  // one past the last

// The log lines that stand in for traffic whose bytes carry credential registers, on the serial
// link and on the RCU network alike.
inline constexpr char kProtectedWriteSent[] = "TX 已发送 RCU 受保护寄存器写入命令";
inline constexpr char kCredentialReplyHidden[] = "RX 已收到 RCU 凭据寄存器应答，省略原始报文";

// True when the 4-byte register at `offset` overlaps the credential range (unsigned 32-bit
// arithmetic, as the host computes it).
inline bool isCredentialRegister(uint32_t offset) {
  return offset < kCredentialEnd && uint32_t(offset + 4) > kCredentialFirst;
}

// The longest register read reply: header, count and ten records.
inline constexpr size_t kLongestRegisterReply = 89;

// The answer of registerReplySize.
struct RegisterReplyShape {
  enum Kind { NeedsMore, NotAReply, Reply };
  Kind kind;
  size_t length = 0;  // Reply: the reply's total length (17, 25, … 89)
};

// Whether `bytes`, which begin with a 0x00 byte, begin with a register read reply: NeedsMore
// when they end before the shape can be decided. The sum is not checked here.
RegisterReplyShape registerReplySize(ByteView bytes);

// The receive task's filter. Not thread-safe: one per receive task.
class RegisterRXFilter {
 public:
  // Gets one span of bytes to show as one "rx" line (and to record).
  using Show = std::function<void(ByteView)>;
  // Told that a credential reply was withheld.
  using Hidden = std::function<void()>;

  // Filters the next chunk. Bytes that may begin a reply are held back until the chunk that
  // decides them, or until flush().
  void push(ByteView chunk, const Show& show, const Hidden& hidden);

  // Whether bytes are held back.
  bool holding() const { return !held_.empty(); }

  // Decides the held bytes without waiting for more, once the line has gone quiet: a reply
  // whose records received so far name a credential register is withheld, anything else is
  // shown. The reply's rest, should it still come, is then taken as plain bytes: the caller
  // waits longer than any reply takes on the line.
  void flush(const Show& show, const Hidden& hidden);

 private:
  Bytes held_;  // at most one reply's length
};
