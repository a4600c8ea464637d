/*
 * Runs command exchanges on one link under a single sequence counter. Whatever sends takes its
 * number from nextSequence, which stores it in sn_, so sn() can hand the last one back afterwards.
 * Register reads and writes pack their data low byte first, pass through exchange and unpack the
 * reply. switchToAppBaud has to succeed before the first exchange if the port may be at another
 * rate.
 */
#include "serialhost/operations/serial_host_line.h"

#include <utility>

#include "bootloader/job.h"
#include "link/rcu_commands.h"
#include "serialhost/host_exchange.h"
#include "serialhost/host_frame.h"

namespace {

constexpr size_t kRegisterRecordBytes = 8;  // offset and value, 32 bits each

// A burning job's reporter for a job that only switches the baud rate: it never reports.
class SilentReporter : public BurnReporter {
 public:
  void deviceFound(const Device&) override {}
  void progress(const Device&, int, std::string_view) override {}
};

void appendLe32(Bytes& out, uint32_t v) {
  // The vector grows first, so putLe32 writes into bytes that exist.
  out.resize(out.size() + 4);
  putLe32(&out[out.size() - 4], v);
}

}  // namespace

SerialHostLine::SerialHostLine(std::stop_token ctx, std::shared_ptr<Link> link, LogSink& log, uint8_t sn,
                               std::chrono::milliseconds timeout)
    : ctx_(std::move(ctx)), link_(std::move(link)), log_(log), timeout_(timeout), sn_(sn) {}

uint8_t SerialHostLine::nextSequence() {
  sn_ = nextHostSequence(sn_);
  return sn_;
}

Status SerialHostLine::switchToAppBaud() {
  // The burning side's baud switch, with a job that carries only the link and its log.
  SilentReporter reporter;
  Job job(Task{}, Addressing{}, link_, log_, reporter, sn_);
  if (Status s = job.setBaudFor(ctx_, link_->appBaud(), 0); !s) {
    return fail(wrapf(s.error(), "恢复 APP 波特率失败：%w", s.error()));
  }
  return ok();
}

Result<Bytes> SerialHostLine::exchange(uint8_t command, ByteView data, size_t replyLength, bool protectedFlag) {
  // Kept in a local because the same number goes into the request and decides the number expected
  // in the reply, which for a model command is one higher.
  const uint8_t sequence = nextSequence();
  return exchangeSerialHost(ctx_, *link_, sequence, hostReplySequence(command, sequence), command, data, replyLength,
                            timeout_, protectedFlag);
}

Result<std::vector<SerialHostRegister>> SerialHostLine::readRegisters(const std::vector<uint32_t>& offsets) {
  Bytes data{uint8_t(offsets.size())};
  for (uint32_t offset : offsets) appendLe32(data, offset);
  // The reply is a count byte and one 8-byte record per offset, so two registers need 1 + 2 * 8 =
  // 17 bytes.
  auto reply = exchange(rcucmd::kSerialReadRegisters, data, 1 + kRegisterRecordBytes * offsets.size(), false);
  if (!reply) return fail(reply.error());
  if (size_t((*reply)[0]) != offsets.size()) return fail("RCU 返回的寄存器数量不匹配");
  std::vector<SerialHostRegister> registers;
  for (size_t k = 0; k < offsets.size(); ++k) {
    const uint8_t* record = reply->data() + 1 + kRegisterRecordBytes * k;
    // Records are matched by position, so the host has to answer in request order; the same
    // registers in another order are refused.
    if (le32(record) != offsets[k]) return fail(errorf("RCU 返回的寄存器偏移与请求不匹配（预期 0x%04X）", offsets[k]));
    registers.push_back({offsets[k], le32(record + 4)});
  }
  return registers;
}

Result<uint8_t> SerialHostLine::writeRegisters(const std::vector<SerialHostRegister>& pairs, bool protectedFlag) {
  Bytes data{uint8_t(pairs.size())};
  for (const SerialHostRegister& pair : pairs) {
    appendLe32(data, pair.Offset);
    appendLe32(data, pair.Value);
  }
  auto reply = exchange(rcucmd::kSerialWriteRegisters, data, 1, protectedFlag);
  if (!reply) return fail(reply.error());
  // The status byte is returned unjudged; a value here means that the host answered, not that it
  // accepted the write.
  return (*reply)[0];
}

Status SerialHostLine::setDebug(uint8_t mask) {
  const uint8_t sequence = nextSequence();
  return setSerialHostDebug(ctx_, *link_, sequence, mask, timeout_);
}

Status SerialHostLine::sendCommand(uint8_t command, ByteView data) {
  return link_->send(buildHostFrame(nextSequence(), command, data));
}
