// RCULogRecords: the records of a session, in stream order.
//
// A 64 MiB log holds over two million records, whose texts and detail members would take ten
// times the raw size. Records parsed from a session's raw bytes are therefore kept as the
// places of their frames in those bytes (LogFrame, 16 bytes each) and decoded again whenever
// they are read; reading gives the record the parser made of the frame. Records that have no
// raw bytes behind them (an imported JSON export) are kept whole. A merged session holds the
// records of several files, each with its own raw bytes.
//
// Not thread-safe while it is changed; const methods may be called from several threads at
// once otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "rculog/log_parser.h"
#include "rculog/log_record.h"

class RCULogRecords {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Appends records whose frames lie in `raw`, the bytes fed to the scanner that found them.
  // `raw` may grow at its end while records are added and read (a read in progress), but what
  // it holds must never change.
  void appendFrames(const std::shared_ptr<const Bytes>& raw, std::span<const LogFrame> frames);
  // Makes room for `count` more frames in `raw` without moving those already kept.
  void reserveFrames(const std::shared_ptr<const Bytes>& raw, size_t count);
  // Appends records kept whole.
  void append(std::vector<RCULogRecord> records);
  // Appends the records of `other`, sharing its raw bytes.
  void append(const RCULogRecords& other);

  // The record at `index` (< size()), decoded.
  RCULogRecord operator[](size_t index) const;
  // Calls visit(const RCULogRecord&) for each record from `first` up to `end` (or the last),
  // in order. The record lives for the call only.
  template <typename Visit>
  void forEach(Visit&& visit, size_t first = 0, size_t end = SIZE_MAX) const;
  // Every record, decoded.
  std::vector<RCULogRecord> decoded() const;

  // Equal when the records read are equal, however they are kept.
  bool operator==(const RCULogRecords& other) const;

 private:
  // A run of records kept alike: frames in `raw` when it is set, else whole records.
  struct Part {
    std::shared_ptr<const Bytes> raw;
    std::vector<LogFrame> frames;
    std::vector<RCULogRecord> records;

    size_t size() const { return raw ? frames.size() : records.size(); }
  };

  // The part of frames in `raw` at the end, made when the last part is another.
  Part& framesPart(const std::shared_ptr<const Bytes>& raw);

  std::vector<Part> parts_;
  size_t size_ = 0;
};

template <typename Visit>
void RCULogRecords::forEach(Visit&& visit, size_t first, size_t end) const {
  end = std::min(end, size_);
  for (const Part& part : parts_) {
    if (first >= end) return;
    const size_t n = part.size();
    if (first < n) {
      for (size_t i = first, stop = std::min(n, end); i < stop; ++i) {
        if (part.raw) {
          visit(decodeLogFrame(*part.raw, part.frames[i]));
        } else {
          visit(part.records[i]);
        }
      }
      first = 0;
    } else {
      first -= n;
    }
    end -= std::min(end, n);
  }
}
