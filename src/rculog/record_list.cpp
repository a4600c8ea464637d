/*
 * Stores the records as consecutive parts, each holding either frame places in one raw buffer or
 * whole records. Appending extends the last part when its kind (and buffer) matches and otherwise
 * starts a new one, with size_ kept equal to the sum of the parts. Reading walks the parts in
 * order and decodes frames on the way.
 */
#include "rculog/record_list.h"

#include <iterator>
#include <utility>

RCULogRecords::Part& RCULogRecords::framesPart(const std::shared_ptr<const Bytes>& raw) {
  // Buffers are compared by pointer, not by content.
  if (parts_.empty() || parts_.back().raw != raw) parts_.push_back(Part{.raw = raw});
  return parts_.back();
}

void RCULogRecords::appendFrames(const std::shared_ptr<const Bytes>& raw, std::span<const LogFrame> frames) {
  if (frames.empty()) return;
  std::vector<LogFrame>& kept = framesPart(raw).frames;
  kept.insert(kept.end(), frames.begin(), frames.end());
  size_ += frames.size();
}

void RCULogRecords::reserveFrames(const std::shared_ptr<const Bytes>& raw, size_t count) {
  std::vector<LogFrame>& kept = framesPart(raw).frames;
  kept.reserve(kept.size() + count);
}

void RCULogRecords::append(std::vector<RCULogRecord> records) {
  if (records.empty()) return;
  size_ += records.size();
  if (!parts_.empty() && !parts_.back().raw) {
    std::vector<RCULogRecord>& kept = parts_.back().records;
    kept.insert(kept.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  } else {
    parts_.push_back(Part{.records = std::move(records)});
  }
}

void RCULogRecords::append(const RCULogRecords& other) {
  for (const Part& part : other.parts_) {
    if (part.raw) {
      appendFrames(part.raw, part.frames);
    } else {
      append(part.records);
    }
  }
}

RCULogRecord RCULogRecords::operator[](size_t index) const {
  for (const Part& part : parts_) {
    if (index < part.size()) return part.raw ? decodeLogFrame(*part.raw, part.frames[index]) : part.records[index];
    // With parts of 30 and 20 records, index 35 passes the first part and becomes 5 in the second.
    index -= part.size();
  }
  return {};
}

std::vector<RCULogRecord> RCULogRecords::decoded() const {
  std::vector<RCULogRecord> all;
  all.reserve(size_);
  forEach([&](const RCULogRecord& r) { all.push_back(r); });
  return all;
}

bool RCULogRecords::operator==(const RCULogRecords& other) const {
  // Differing sizes settle the answer without decoding either list.
  return size_ == other.size_ && decoded() == other.decoded();
}
