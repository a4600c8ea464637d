#include "serialhost/host_frame.h"

#include <algorithm>
#include <numeric>

#include "base/error.h"

namespace {

constexpr uint8_t kHostAddress = 0x00;
constexpr uint8_t kHostFrameType = 0xF2;
constexpr uint8_t kHostTarget = 0x00;
constexpr size_t kCheckByte = 6;
constexpr size_t kCommandByte = 7;
constexpr uint8_t kValidSum = 0xFF;

uint8_t byteSum(ByteView b) { return std::accumulate(b.begin(), b.end(), uint8_t(0)); }

}  // namespace

uint8_t nextHostSequence(uint8_t previous) { return uint8_t((previous + 1) % kHostSequenceModulus); }

uint8_t hostReplySequence(uint8_t command, uint8_t sequence) {
  bool modelCommand = command == kHostWriteModels || command == kHostReadModels;
  return modelCommand ? uint8_t(sequence + 1) : sequence;
}

Bytes buildHostFrame(uint8_t sequence, uint8_t command, ByteView data) {
  Bytes frame(kHostFrameHeaderBytes + data.size());
  frame[0] = kHostAddress;
  frame[1] = sequence;
  frame[2] = kHostFrameType;
  frame[3] = kHostTarget;
  putLe16(&frame[4], uint16_t(frame.size()));
  frame[kCommandByte] = command;
  std::copy(data.begin(), data.end(), frame.begin() + kHostFrameHeaderBytes);
  frame[kCheckByte] = uint8_t(~byteSum(frame));
  return frame;
}

HostReplyMatcher::HostReplyMatcher(uint8_t replySequence, uint8_t command, size_t replyLength)
    : frameBytes_(kHostFrameHeaderBytes + replyLength) {
  header_[0] = kHostAddress;
  header_[1] = replySequence;
  header_[2] = kHostFrameType;
  header_[3] = kHostTarget;
  putLe16(&header_[4], uint16_t(frameBytes_));
  header_[kCheckByte] = 0;
  header_[kCommandByte] = uint8_t(command + kHostReplyCommandOffset);
}

bool HostReplyMatcher::feed(ByteView chunk) {
  if (found_) return true;
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  size_t start = 0;  // bytes before it are dropped
  while (buffer_.size() - start > kHostFrameHeaderBytes - 1) {
    const uint8_t* b = buffer_.data() + start;
    bool header = std::equal(b, b + kCheckByte, header_) && b[kCommandByte] == header_[kCommandByte];
    if (header) {
      if (buffer_.size() - start < frameBytes_) break;
      if (byteSum(ByteView(b, frameBytes_)) == kValidSum) {
        reply_.assign(b + kHostFrameHeaderBytes, b + frameBytes_);
        found_ = true;
        buffer_.clear();
        return true;
      }
    }
    ++start;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + start);
  return false;
}

std::string hostDebugEcho(uint32_t mask) { return formatMessage("Dbg_Switch:%08X\r\n", mask); }

HostDebugEchoMatcher::HostDebugEchoMatcher(uint32_t mask) : echo_(hostDebugEcho(mask)) {}

bool HostDebugEchoMatcher::feed(ByteView chunk) {
  if (found_) return true;
  buffer_ += asText(chunk);
  found_ = buffer_.find(echo_) != std::string::npos;
  size_t keep = echo_.size() - 1;
  if (buffer_.size() > keep) buffer_.erase(0, buffer_.size() - keep);
  return found_;
}
