#include "link/register_rx_filter.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr uint8_t kMaxSequence = 0x0F;
constexpr uint8_t kHostAddress = 0xF2;
constexpr uint8_t kReadReplyCmd = 0x15;  // read registers (0x05) + 0x10
constexpr size_t kReplyHeaderBytes = 9;  // 8-byte frame header and the record count
constexpr size_t kRecordBytes = 8;       // offset and value, 32 bits each
constexpr size_t kMaxRecords = 10;
constexpr uint8_t kFrameSum = 0xFF;

// Whether a record whose offset has arrived names a credential register. `reply` begins with
// a register read reply's header and may end inside it.
bool namesCredential(ByteView reply) {
  for (size_t at = kReplyHeaderBytes; at + 4 <= reply.size(); at += kRecordBytes) {
    if (isCredentialRegister(le32(reply.data() + at))) return true;
  }
  return false;
}

}  // namespace

RegisterReplyShape registerReplySize(ByteView b) {
  using Shape = RegisterReplyShape;
  if (b.size() < 2) return {Shape::NeedsMore};
  if (b[1] > kMaxSequence) return {Shape::NotAReply};
  if (b.size() < 3) return {Shape::NeedsMore};
  if (b[2] != kHostAddress) return {Shape::NotAReply};
  if (b.size() < 4) return {Shape::NeedsMore};
  if (b[3] != 0x00) return {Shape::NotAReply};
  if (b.size() >= 6 && b[5] != 0x00) return {Shape::NotAReply};
  if (b.size() >= 8 && b[7] != kReadReplyCmd) return {Shape::NotAReply};
  if (b.size() < 5) return {Shape::NeedsMore};
  const size_t length = b[4];
  // Lengths below the header give no records (and the division must not wrap).
  const size_t records = length < kReplyHeaderBytes ? 0 : (length - kReplyHeaderBytes) / kRecordBytes;
  if (records < 1 || records > kMaxRecords || length != kRecordBytes * records + kReplyHeaderBytes) {
    return {Shape::NotAReply};
  }
  if (b.size() >= 9 && b[8] != records) return {Shape::NotAReply};
  return {Shape::Reply, length};
}

void RegisterRXFilter::push(ByteView chunk, const Show& show, const Hidden& hidden) {
  Bytes data = std::move(held_);
  held_.clear();
  data.insert(data.end(), chunk.begin(), chunk.end());
  const ByteView all(data);
  size_t pos = 0;
  size_t start = 0;  // first byte not yet shown
  auto showUpTo = [&](size_t end) {
    if (end > start) show(all.subspan(start, end - start));
  };

  while (pos < all.size()) {
    if (all[pos] != 0x00) {
      auto zero = std::find(all.begin() + pos, all.end(), uint8_t{0});
      if (zero == all.end()) break;
      pos = size_t(zero - all.begin());
    }
    const RegisterReplyShape shape = registerReplySize(all.subspan(pos));
    if (shape.kind == RegisterReplyShape::NeedsMore ||
        (shape.kind == RegisterReplyShape::Reply && shape.length > all.size() - pos)) {
      showUpTo(pos);
      held_.assign(all.begin() + pos, all.end());
      return;
    }
    if (shape.kind == RegisterReplyShape::NotAReply) {
      ++pos;
      continue;
    }
    const ByteView reply = all.subspan(pos, shape.length);
    if (namesCredential(reply)) {
      showUpTo(pos);
      hidden();
      pos += shape.length;
      start = pos;
      continue;
    }
    const unsigned sum = std::accumulate(reply.begin(), reply.end(), 0u);
    pos += (sum & 0xFF) == kFrameSum ? shape.length : 1;
  }
  showUpTo(all.size());
}

void RegisterRXFilter::flush(const Show& show, const Hidden& hidden) {
  const Bytes held = std::move(held_);
  held_.clear();
  if (held.empty()) return;
  // The held bytes begin with the candidate that was waiting for more.
  if (registerReplySize(held).kind == RegisterReplyShape::Reply && namesCredential(held)) {
    hidden();
  } else {
    show(held);
  }
}
