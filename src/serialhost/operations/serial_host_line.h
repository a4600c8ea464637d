// One serial host operation's hold on the link: the sequence numbers it takes (continuing the
// App's `sn`), the command exchange and the register read it supplies to its actions and to the
// register field procedure, and the switch to the application baud rate.
//
// Not thread-safe: used by the one thread that runs the operation, which holds the link
// exclusively through the App's task slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/sinks.h"
#include "link/link.h"
#include "serialhost/register_access.h"

class SerialHostLine {
 public:
  // `sn` is the last sequence number used before this operation; every exchange waits at most
  // `timeout` for its reply; `log` is the link's log, for the lines of the operation itself.
  SerialHostLine(std::stop_token ctx, std::shared_ptr<Link> link, LogSink& log, uint8_t sn,
                 std::chrono::milliseconds timeout);

  // The last sequence number used, handed back to the App at the end.
  uint8_t sn() const { return sn_; }
  LogSink& log() const { return log_; }
  const std::stop_token& ctx() const { return ctx_; }

  // Takes the next sequence number: (previous + 1) mod 16.
  uint8_t nextSequence();

  // Puts the port at the link's application rate (logging "串口波特率：%d → %d" when it changes);
  // "恢复 APP 波特率失败：%w" when that fails. The rate is not switched back.
  Status switchToAppBaud();

  // One command exchange with the next sequence number; the reply carries it plus one for the
  // model commands. Returns exactly `replyLength` bytes of reply data.
  Result<Bytes> exchange(uint8_t command, ByteView data, size_t replyLength, bool protectedFlag);

  // Reads up to 10 registers (command 0x05) and returns them in request order. (The link keeps
  // replies that carry credential registers out of its log, whoever asked.)
  // Errors: the exchange's, "RCU 返回的寄存器数量不匹配", "RCU 返回的寄存器偏移与请求不匹配
  // （预期 0x%04X）".
  Result<std::vector<SerialHostRegister>> readRegisters(const std::vector<uint32_t>& offsets);

  // Writes registers (command 0x06, N pairs) and returns the host's status byte.
  Result<uint8_t> writeRegisters(const std::vector<SerialHostRegister>& pairs, bool protectedFlag);

  // Switches the host's debug output to `mask` and waits for its echo.
  Status setDebug(uint8_t mask);

  // Sends one command frame with the next sequence number and awaits nothing.
  Status sendCommand(uint8_t command, ByteView data);

 private:
  const std::stop_token ctx_;
  const std::shared_ptr<Link> link_;
  LogSink& log_;
  const std::chrono::milliseconds timeout_;
  uint8_t sn_;
};
