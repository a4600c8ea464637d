/*
 * Builds request frames and recognises the host's answers in a byte stream. The builder and the
 * reply matcher share the fixed header values and the byte sum, so both sides of the format change
 * together. Each matcher collects chunks in its own buffer, holds back the tail that may begin an
 * answer, and stays matched after its first success, so a new exchange needs a new matcher.
 */
#include "serialhost/host_frame.h"

#include <algorithm>
#include <numeric>

#include "base/error.h"

namespace {

constexpr uint8_t kHostAddress = 0x00;
constexpr uint8_t kHostFrameType = 0xF2;
constexpr uint8_t kHostTarget = 0x00;
constexpr uint8_t kValidSum = 0xFF;

uint8_t byteSum(ByteView b) { return std::accumulate(b.begin(), b.end(), uint8_t(0)); }

}  // namespace

uint8_t nextHostSequence(uint8_t previous) { return uint8_t((previous + 1) % kHostSequenceModulus); }

uint8_t hostReplySequence(uint8_t command, uint8_t sequence) {
  bool modelCommand = command == rcucmd::kSerialWriteModels || command == rcucmd::kSerialReadModels;
  return modelCommand ? uint8_t(sequence + 1) : sequence;
}

Bytes buildHostFrame(uint8_t sequence, uint8_t command, ByteView data) {
  Bytes frame(kHostFrameHeaderBytes + data.size());
  frame[HostFrameView::kAddressAt] = kHostAddress;
  frame[HostFrameView::kSequenceAt] = sequence;
  frame[HostFrameView::kTypeAt] = kHostFrameType;
  frame[HostFrameView::kTargetAt] = kHostTarget;
  putLe16(&frame[HostFrameView::kLengthAt], uint16_t(frame.size()));
  frame[HostFrameView::kCommandAt] = command;
  std::copy(data.begin(), data.end(), frame.begin() + kHostFrameHeaderBytes);
  // The check byte is still zero while the sum is taken, so its complement brings the total to
  // 0xFF. For sequence 9, command 0x09 and data 0x7F the other bytes sum to 0x8C, the check byte
  // becomes 0x73, and 0x8C + 0x73 = 0xFF.
  frame[HostFrameView::kCheckAt] = uint8_t(~byteSum(frame));
  return frame;
}

HostReplyMatcher::HostReplyMatcher(uint8_t replySequence, uint8_t command, size_t replyLength)
    : replySequence_(replySequence),
      replyCommand_(uint8_t(command + kHostReplyCommandOffset)),
      frameBytes_(kHostFrameHeaderBytes + replyLength) {}

bool HostReplyMatcher::headerAt(HostFrameView candidate) const {
  return candidate.address() == kHostAddress && candidate.sequence() == replySequence_ &&
         candidate.type() == kHostFrameType && candidate.target() == kHostTarget &&
         candidate.length() == uint16_t(frameBytes_) && candidate.command() == replyCommand_;
}

bool HostReplyMatcher::feed(ByteView chunk) {
  if (found_) return true;
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  size_t start = 0;  // bytes before it are dropped
  while (buffer_.size() - start > kHostFrameHeaderBytes - 1) {
    const ByteView candidate = ByteView(buffer_).subspan(start);
    if (headerAt(HostFrameView(candidate))) {
      // The header fits but the end has not arrived; stopping here keeps the candidate at the
      // buffer's front for the next chunk.
      if (candidate.size() < frameBytes_) break;
      if (const ByteView frame = candidate.first(frameBytes_); byteSum(frame) == kValidSum) {
        const ByteView data = HostFrameView(frame).data();
        reply_.assign(data.begin(), data.end());
        found_ = true;
        buffer_.clear();
        return true;
      }
    }
    // Moves on by one byte, not a frame length, because the real reply may start inside a false
    // candidate.
    ++start;
  }
  // Without a pending candidate at most 7 bytes remain, too few to judge but possibly the start of
  // a header.
  buffer_.erase(buffer_.begin(), buffer_.begin() + start);
  return false;
}

std::string hostDebugEcho(uint32_t mask) { return formatMessage("Dbg_Switch:%08X\r\n", mask); }

HostDebugEchoMatcher::HostDebugEchoMatcher(uint32_t mask) : echo_(hostDebugEcho(mask)) {}

bool HostDebugEchoMatcher::feed(ByteView chunk) {
  if (found_) return true;
  buffer_ += asText(chunk);
  found_ = buffer_.find(echo_) != std::string::npos;
  // The echo is 21 characters, so 20 are kept: enough for any unfinished echo. Trimming must
  // follow the search, or a long chunk could lose a complete one.
  size_t keep = echo_.size() - 1;
  if (buffer_.size() > keep) buffer_.erase(0, buffer_.size() - keep);
  return found_;
}
