/*
 * Collects small writes into full blocks for the file and sends whole blocks of a large write
 * straight through, without copying them into the buffer.
 */
#include "platform/buffered_writer.h"

BufferedWriter::BufferedWriter(WritableFile& file, size_t capacity) : file_(file), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

Status BufferedWriter::write(ByteView data) {
  if (err_) return fail(*err_);
  // Strictly less, so a buffer that would become exactly full is written out now. With capacity 4
  // and 3 bytes buffered, writing 6 tops up 1, flushes 4, passes 4 directly and keeps 1.
  if (buffer_.size() + data.size() < capacity_) {
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return ok();
  }
  // Top up the buffer to a full block first, so the file sees whole blocks.
  size_t room = capacity_ - buffer_.size();
  buffer_.insert(buffer_.end(), data.begin(), data.begin() + room);
  data = data.subspan(room);
  if (Status s = flush(); !s) return s;
  while (data.size() >= capacity_) {
    if (Status s = file_.write(data.first(capacity_)); !s) {
      err_ = s.error();
      return s;
    }
    data = data.subspan(capacity_);
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return ok();
}

Status BufferedWriter::flush() {
  if (err_) return fail(*err_);
  if (buffer_.empty()) return ok();
  Status s = file_.write(buffer_);
  buffer_.clear();
  if (!s) err_ = s.error();
  return s;
}

void BufferedWriter::discard() {
  buffer_.clear();
  err_.reset();
}
